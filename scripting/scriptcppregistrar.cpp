/*
 * Puts C++ objects, maps and constructors into the script engine's global object. registerTypes
 * stores the engine and then calls the subclass's handleRegistration, which is expected to use the
 * register methods; until an engine is stored, those only warn and return. Objects and maps go
 * through addToGlobal, constructors through exposeConstructor.
 */
#include "scripting/scriptcppregistrar.h"

#include <QDebug>

void exposeConstructor(QScriptEngine *engine, const QString &name, QScriptEngine::FunctionSignature function,
                       int length)
{
    // The engine is used unchecked here, so direct callers must pass a valid one;
    // registerCustomConstructor tests it beforehand.
    const QScriptValue nativeFunction = engine->newFunction(function, length);
    const QScriptValue metaObject = engine->newQMetaObject(&QObject::staticMetaObject, nativeFunction);
    engine->globalObject().setProperty(name, metaObject, QScriptValue::KeepExistingFlags);
}

ScriptCppRegistrar::ScriptCppRegistrar(QObject *parent) : QObject(parent) { }

void ScriptCppRegistrar::registerTypes(QScriptEngine *scriptEngine)
{
    if (engine) {
        qWarning() << "ScriptCppRegistrar::registerTypes: types are already registered";
        return;
    }
    // Must be set before handleRegistration runs, because the register methods refuse to work
    // while it is null.
    engine = scriptEngine;
    handleRegistration();
}

void ScriptCppRegistrar::registerSingletonInstance(QObject *object, const QString &name, const QStringList &aliases)
{
    if (!engine) {
        qWarning() << "ScriptCppRegistrar::registerSingletonInstance: no engine yet for" << name;
        return;
    }
    // With QtOwnership the script garbage collector never deletes the object; its lifetime stays
    // with the C++ side.
    addToGlobal(engine->newQObject(object, QScriptEngine::QtOwnership), name, aliases);
}

void ScriptCppRegistrar::registerSingletonInstance(const QMap<QString, QVariant> &map, const QString &name,
                                                   const QStringList &aliases)
{
    if (!engine) {
        qWarning() << "ScriptCppRegistrar::registerSingletonInstance: no engine yet for" << name;
        return;
    }
    // The variant holds its own copy of the map, so later changes to the caller's map do not reach
    // scripts.
    addToGlobal(engine->newVariant(QVariant(map)), name, aliases);
}

void ScriptCppRegistrar::registerCustomConstructor(const QString &name, QScriptEngine::FunctionSignature function,
                                                   int length)
{
    if (!engine) {
        qWarning() << "ScriptCppRegistrar::registerCustomConstructor: no engine yet for" << name;
        return;
    }
    exposeConstructor(engine, name, function, length);
}

void ScriptCppRegistrar::addToGlobal(const QScriptValue &value, const QString &name, const QStringList &aliases)
{
    if (!engine) {
        qWarning() << "ScriptCppRegistrar::addToGlobal: no engine yet for" << name;
        return;
    }
    QScriptValue global = engine->globalObject();
    global.setProperty(name, value, QScriptValue::KeepExistingFlags);
    // Aliases receive the same value, not a copy: an object named "a" with alias "b" is one object
    // under two globals.
    for (const QString &alias : aliases)
        global.setProperty(alias, value, QScriptValue::KeepExistingFlags);
}
