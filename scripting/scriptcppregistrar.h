#pragma once

#include "scripting/scriptingglobal.h"

#include <QMap>
#include <QObject>
#include <QScriptEngine>
#include <QScriptValue>
#include <QStringList>
#include <QVariant>

// Publishes a native function as a constructor global: scripts call `new name(...)` and get what
// the function returns.
FERROW_SCRIPTING_EXPORT void exposeConstructor(QScriptEngine *engine, const QString &name,
                                               QScriptEngine::FunctionSignature function, int length);

// Base of the program's host registrars: each publishes the program's objects, constructors and
// types into the script engine once, from handleRegistration, when the engine first runs preLoad.
class FERROW_SCRIPTING_EXPORT ScriptCppRegistrar : public QObject
{
    Q_OBJECT
public:
    explicit ScriptCppRegistrar(QObject *parent = nullptr);

    void registerSingletonInstance(QObject *object, const QString &name, const QStringList &aliases = QStringList());
    void registerSingletonInstance(const QMap<QString, QVariant> &map, const QString &name,
                                   const QStringList &aliases = QStringList());
    void registerCustomConstructor(const QString &name, QScriptEngine::FunctionSignature function, int length);
    void addToGlobal(const QScriptValue &value, const QString &name, const QStringList &aliases = QStringList());

    // Publishes the registrar's objects, constructors and types into `engine`.
    virtual void handleRegistration() = 0;

public slots:
    // The first call binds the registrar to the engine and runs handleRegistration; a registrar
    // serves one engine for its life, so later calls only warn.
    void registerTypes(QScriptEngine *engine);

protected:
    QScriptEngine *engine = nullptr;
};
