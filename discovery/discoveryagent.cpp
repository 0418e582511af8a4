/*
 * Forwards port events and discovery requests to the script methods of the same names. Ports and
 * port lists first pass through the script engine's converters, while ESNs go as plain strings.
 * Nothing is returned to the caller: what a script finds comes back later, or during the call
 * itself, through the agent's signals.
 */
#include "discovery/discoveryagent.h"

#include "records/deviceinfo.h"
#include "records/deviceport.h"
#include "records/recordmetatypes.h"

#include <QScriptEngine>

DiscoveryAgent::DiscoveryAgent(ScriptType *type, QObject *parent) : ScriptProxy(type, parent)
{
    // Comes before construct(), since script code may handle these record types from its first
    // line on.
    registerRecordMetaTypes();
    construct(QList<QScriptValue>());
}

QStringList DiscoveryAgent::expectedScriptMethods() const
{
    // portChanged is left out of this list because portChanged() checks for it on each call.
    return {QStringLiteral("scan"),          QStringLiteral("addPort"),
            QStringLiteral("removePort"),    QStringLiteral("ensureKnownPorts"),
            QStringLiteral("catchBootMode"), QStringLiteral("clearCatchBootMode")};
}

void DiscoveryAgent::callWithPort(const QString &method, DevicePort *port)
{
    // With no engine there is nothing to convert the port with, so the event is dropped silently.
    QScriptEngine *scriptEngine = engine();
    if (!scriptEngine)
        return;
    // Through the engine's converters, so the port reaches the script as the bindings publish it.
    call(method, scriptEngine->toScriptValue(port));
}

void DiscoveryAgent::addPort(DevicePort *port)
{
    callWithPort(QStringLiteral("addPort"), port);
}

void DiscoveryAgent::removePort(DevicePort *port)
{
    callWithPort(QStringLiteral("removePort"), port);
}

void DiscoveryAgent::portChanged(DevicePort *port)
{
    // Optional: a script without it is not told, and nothing is logged for it each time.
    if (!hasValue(QStringLiteral("portChanged")))
        return;
    callWithPort(QStringLiteral("portChanged"), port);
}

void DiscoveryAgent::scan(const QList<DevicePort *> &ports)
{
    QScriptEngine *scriptEngine = engine();
    if (!scriptEngine)
        return;
    // The script gets the whole list in one call, and is called for an empty list too.
    call(QStringLiteral("scan"), scriptEngine->toScriptValue(ports));
}

void DiscoveryAgent::ensureKnownPorts()
{
    call(QStringLiteral("ensureKnownPorts"));
}

void DiscoveryAgent::catchBootMode(const QString &esn)
{
    // A string needs no engine to become a script value, so there is no engine check here as there
    // is for ports.
    call(QStringLiteral("catchBootMode"), QScriptValue(esn));
}

void DiscoveryAgent::clearCatchBootMode(const QString &esn)
{
    call(QStringLiteral("clearCatchBootMode"), QScriptValue(esn));
}
