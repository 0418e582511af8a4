#pragma once

// A script engine with the small "TransactionController" type of
// tests/transactions/scripts/loggingcontroller.js for the transaction service's tests: its objects
// do nothing but record what reaches them, in the global "log", and answer "isActive" from the
// global "activeIds" by transaction id.

#include "scripting/scriptengine.h"
#include "tests/support/fixturescript.h"

#include <QScriptEngine>
#include <QScopedPointer>
#include <QString>

class ControllerScripts
{
public:
    // `extra` runs after the type is defined and before it is registered; without registration
    // the engine has no "TransactionController" type at all.
    explicit ControllerScripts(const QString &extra = QString(), bool registered = true) : m_engine(new ScriptEngine)
    {
        // A thrown exception would open the interactive debugger.
        m_engine->setScriptDebuggerAttached(false);
        m_engine->preLoad();
        evaluate(
            QString::fromUtf8(FixtureScript::read(QStringLiteral("tests/transactions/scripts/loggingcontroller.js")))
            + extra);
        if (registered)
            evaluate(QStringLiteral("registrar.registerType('transactionController', 'TransactionController');"));
    }

    ScriptEngine *engine() const { return m_engine.data(); }

    QScriptValue evaluate(const QString &program)
    {
        const QScriptValue value = m_engine->scriptEngine()->evaluate(program);
        if (m_engine->scriptEngine()->hasUncaughtException())
            qWarning() << "ControllerScripts:" << m_engine->scriptEngine()->uncaughtException().toString();
        return value;
    }

    QString log() { return evaluate(QStringLiteral("log.join('|')")).toString(); }
    void clearLog() { evaluate(QStringLiteral("log = [];")); }
    void setActive(int id, bool active)
    {
        evaluate(QStringLiteral("activeIds[%1] = %2;").arg(id).arg(active ? "true" : "false"));
    }
    void publish(const QString &name, QObject *object)
    {
        QScriptEngine *engine = m_engine->scriptEngine();
        engine->globalObject().setProperty(name, engine->newQObject(object));
    }

private:
    QScopedPointer<ScriptEngine> m_engine;
};
