#include "interfaces/deviceinterfacefactory.h"

#include "core/errorprovider.h"
#include "interfaces/deviceinterface.h"
#include "records/deviceinfo.h"
#include "scripting/scriptengine.h"
#include "scripting/scripttype.h"

DeviceInterfaceFactory::DeviceInterfaceFactory(ScriptEngine *engine, QObject *parent)
    : QObject(parent), m_engine(engine)
{
}

TStatusResult<DeviceInterface *> DeviceInterfaceFactory::getInterface(DeviceInfo *info)
{
    const QString source = QStringLiteral("DeviceInterfaceFactory:getInterface");
    const QString interfaceClass = info ? info->interfaceClass() : QString();
    const QString esn = info ? info->esn() : QString();

    ScriptEngine *engine = scriptEngine();
    ScriptType *type = info && engine ? engine->typeByName(interfaceClass) : nullptr;
    if (!type) {
        return ErrorProvider::Helper().TWarning<DeviceInterface *>(QStringLiteral("DIF_002"), source,
                                                                   {interfaceClass, esn});
    }

    DeviceInterface *current = m_interfaces.value(info).data();
    if (current && current->scriptType() != type)
        current = nullptr; // the record now names another class; the old one goes with the record
    if (!current) {
        current = new DeviceInterface(type, this);
        if (!m_interfaces.contains(info))
            connect(info, &QObject::destroyed, this, &DeviceInterfaceFactory::recordDestroyed);
        m_interfaces.insert(info, current);
        // Every interface made for the record ends with it, also one replaced by a newer class.
        connect(info, &QObject::destroyed, current, &QObject::deleteLater);
    }
    // A script may have rebound the interface to another record; the caller asked for this one.
    if (current->info() != info)
        current->setInfo(info);

    TStatusResult<DeviceInterface *> result(ErrorProvider::Helper().Success(), current);
    result.setResultObject(current);
    return result;
}

void DeviceInterfaceFactory::recordDestroyed(QObject *record)
{
    m_interfaces.remove(record);
}
