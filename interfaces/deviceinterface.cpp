/*
 * Ties a script object to one device record and forwards C++ calls to the script's own methods.
 * The constructor runs the script constructor first and then installs the accessor; the record is
 * bound later through setInfo, so it is still null while the script constructs itself. Script
 * access to the property and C++ callers share the same guarded pointer.
 */
#include "interfaces/deviceinterface.h"

#include <QScriptContext>
#include <QScriptEngine>
#include <QtDebug>

DeviceInterface::DeviceInterface(ScriptType *type, QObject *parent) : ScriptProxy(type, parent)
{
    // The script constructor runs before "deviceInfo" exists: it receives only the proxy.
    construct(QList<QScriptValue>());

    QScriptEngine *scriptEngine = engine();
    QScriptValue object = scriptObject();
    if (scriptEngine && object.isObject()) {
        QScriptValue accessor = scriptEngine->newFunction(getOrSetInfo, this);
        // The accessor finds its interface through a guarded wrapper, so a script that keeps the
        // object after the interface is gone gets a warning instead of a dangling pointer.
        accessor.setData(scriptEngine->newQObject(this, QScriptEngine::QtOwnership));
        // One function serves both roles: the engine calls it without an argument to read and with
        // one to write.
        object.setProperty(QStringLiteral("deviceInfo"), accessor,
                           QScriptValue::PropertyGetter | QScriptValue::PropertySetter);
    }
    qDebug() << "Created DeviceInterface";
}

DeviceInterface::~DeviceInterface()
{
    // The record may already be gone here, because its destruction is what schedules this object's
    // deletion.
    const DeviceInfo *record = m_info.data();
    qDebug() << "Destroyed DeviceInterface:" << (record ? record->uuid().toString() : QStringLiteral("none"));
}

void DeviceInterface::setInfo(DeviceInfo *info)
{
    m_info = info;
    emit infoChanged(info);
}

QString DeviceInterface::typeIdentifier()
{
    return call(QStringLiteral("typeIdentifier")).toString();
}

void DeviceInterface::close()
{
    call(QStringLiteral("close"));
}

QStringList DeviceInterface::expectedScriptMethods() const
{
    return {QStringLiteral("typeIdentifier"), QStringLiteral("close")};
}

QScriptValue getOrSetInfo(QScriptContext *context, QScriptEngine *engine, void *data)
{
    DeviceInterface *owner = qobject_cast<DeviceInterface *>(context->callee().data().toQObject());
    if (!owner || static_cast<void *>(owner) != data) {
        qWarning() << "DeviceInterface(scriptProxy): failed to get __publicProxy as DeviceInterface*";
        return QScriptValue();
    }
    if (context->argumentCount() == 1)
        owner->setInfo(qobject_cast<DeviceInfo *>(context->argument(0).toQObject()));

    // Read back after a write too, so an assignment yields the record now bound, or null.
    DeviceInfo *record = owner->info();
    if (!record)
        return QScriptValue(QScriptValue::NullValue);
    // Qt ownership keeps the script's garbage collector from deleting a record that the registry
    // owns.
    return engine->newQObject(record, QScriptEngine::QtOwnership);
}
