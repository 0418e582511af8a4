/*
 * Records script types and finds them by name or interface. Registration looks up the constructor
 * in the engine's global object at that moment, so the script defining it must have run before.
 * Both searches go through the list in registration order and warn when nothing matches.
 */
#include "scripting/scriptregistrar.h"

#include "scripting/scripttype.h"

#include <QDebug>
#include <QScriptEngine>

ScriptRegistrar::ScriptRegistrar(QScriptEngine *engine, QObject *parent) : QObject(parent), m_engine(engine) { }

void ScriptRegistrar::registerType(const QString &interfaceType, const QString &name)
{
    // The value is recorded even when no such global exists: the type then has no constructor,
    // and constructing it is refused (ScriptType::construct, ScriptProxy::construct).
    const QScriptValue constructor = m_engine->globalObject().property(name, QScriptValue::ResolvePrototype);
    // The registrar owns the type. Names are not checked for duplicates.
    m_types.append(new ScriptType(interfaceType, name, constructor, this));
    qDebug() << "ScriptRegistrar:registerType:" << name << "with interface:" << interfaceType;
}

// The first match wins: of two types registered as "Clock", the earlier is returned. Callers must
// handle null.
ScriptType *ScriptRegistrar::typeByName(const QString &name) const
{
    for (ScriptType *type : m_types) {
        if (type->name() == name)
            return type;
    }
    qWarning() << "ScriptRegistrar::typeByName: no type" << name << "could be found";
    return nullptr;
}

// Several types may share an interface; without a match the list is empty.
QList<ScriptType *> ScriptRegistrar::typesByInterface(const QString &interfaceType) const
{
    QList<ScriptType *> found;
    for (ScriptType *type : m_types) {
        if (type->interfaceType() == interfaceType)
            found.append(type);
    }
    if (found.isEmpty())
        qWarning() << "ScriptRegistrar::typesByInterface: found no script types for interface:" << interfaceType;
    return found;
}
