#pragma once

// A script engine with a small "TransactionController" type for the transaction service's tests:
// its objects do nothing but record what reaches them, in the global "log", and answer
// "isActive" from the global "activeIds" by transaction id.

#include "scripting/scriptengine.h"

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
        evaluate(QStringLiteral(
            "var log = [];\n"
            "var activeIds = {};\n"
            "function TransactionController(transaction) {\n"
            "  this.transaction = transaction;\n"
            "  if (typeof onConstruct === 'function') onConstruct(transaction);\n"
            "}\n"
            "TransactionController.prototype.start = function () { log.push('start ' + this.transaction.TransactionID); };\n"
            "TransactionController.prototype.abort = function (reason) {\n"
            "  log.push('abort ' + this.transaction.TransactionID + ' ' + reason);\n"
            "};\n"
            "TransactionController.prototype.isActive = function () {\n"
            "  return activeIds[this.transaction.TransactionID] === true;\n"
            "};\n"
            "TransactionController.prototype.needsObserver = false;\n"
            "TransactionController.prototype.setNeedsObserver = function (flag) {\n"
            "  log.push('observer ' + this.transaction.TransactionID + ' ' + flag);\n"
            "};\n")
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
