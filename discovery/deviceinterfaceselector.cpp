/*
 * Wraps a selector script so that C++ can offer it a device record and read back a yes or no.
 */
#include "discovery/deviceinterfaceselector.h"

#include "records/deviceinfo.h"

#include <QScriptEngine>

DeviceInterfaceSelector::DeviceInterfaceSelector(ScriptType *type, QObject *parent) : ScriptProxy(type, parent)
{
    construct(QList<QScriptValue>());
}

QString DeviceInterfaceSelector::scriptTypeName()
{
    return value(QStringLiteral("scriptTypeName")).toString();
}

// Without an engine the answer is false, the same as a script that declines, so the caller simply
// tries the next selector.
bool DeviceInterfaceSelector::populateInfo(DeviceInfo *info)
{
    QScriptEngine *scriptEngine = engine();
    if (!scriptEngine)
        return false;
    const QScriptValue record = scriptEngine->newQObject(info, QScriptEngine::QtOwnership);
    return call(QStringLiteral("populateInfo"), record).toBool();
}

QStringList DeviceInterfaceSelector::expectedScriptMethods() const
{
    return {QStringLiteral("populateInfo")};
}
