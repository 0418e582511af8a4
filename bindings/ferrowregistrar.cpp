#include "bindings/ferrowregistrar.h"

#include "bindings/scriptenumconverter.h"
#include "bindings/typeconverter.h"
#include "core/serviceresponse.h"
#include "core/servicemanager.h"
#include "records/bootmoderequest.h"
#include "records/bootmoderesponse.h"
#include "records/devicefile.h"
#include "records/devicefileset.h"
#include "records/deviceinfo.h"
#include "records/deviceport.h"
#include "records/manualscanrequest.h"
#include "records/recordmetatypes.h"

#include <QtDebug>

namespace {

template <typename T>
void exposeNewable(QScriptEngine *engine)
{
    exposeNewableQObjectType<T>(engine, QString::fromLatin1(T::staticMetaObject.className()), 0);
}

} // namespace

FerrowRegistrar::FerrowRegistrar(QObject *parent) : ScriptCppRegistrar(parent)
{
}

void FerrowRegistrar::handleRegistration()
{
    registerRecordMetaTypes();

    exposeNewable<DeviceInfo>(engine);
    exposeQObjectType<DeviceFileSet>(engine);
    exposeNewable<DeviceFile>(engine);
    exposeQObjectType<DevicePort>(engine);

    if (m_serviceManager)
        registerSingletonInstance(m_serviceManager.data(), QStringLiteral("serviceManager"));
    else
        qWarning() << "FerrowRegistrar: no service manager to publish as" << QStringLiteral("serviceManager");

    exposeQObjectType<ServiceResponse>(engine);

    exposeNewable<ManualScanRequest>(engine);
    exposeNewable<BootModeRequest>(engine);

    exposeQObjectType<BootModeResponse>(engine);

    registerEnumConverters<DevicePort::PortType>(engine, "PortType");
}
