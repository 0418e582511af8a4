#pragma once

#include "scripting/scriptingglobal.h"

#include <QScriptEngineAgent>
#include <QScriptValue>
#include <QString>

class QScriptEngine;
class ScriptEngine;

// The script engine's agent: logs every exception a script throws (also one that the script
// catches) and hands every engine event on to one proxy target, the debugger's own agent while
// the debugger is attached. The script engine owns it.
class FERROW_SCRIPTING_EXPORT ScriptAgent : public QScriptEngineAgent
{
public:
    ScriptAgent(QScriptEngine *engine, ScriptEngine *owner);
    ~ScriptAgent() override;

    void scriptLoad(qint64 id, const QString &program, const QString &fileName, int baseLineNumber) override;
    void scriptUnload(qint64 id) override;
    void contextPush() override;
    void contextPop() override;
    void functionEntry(qint64 scriptId) override;
    void functionExit(qint64 scriptId, const QScriptValue &returnValue) override;
    void positionChange(qint64 scriptId, int lineNumber, int columnNumber) override;
    void exceptionThrow(qint64 scriptId, const QScriptValue &exception, bool hasHandler) override;
    void exceptionCatch(qint64 scriptId, const QScriptValue &exception) override;
    bool supportsExtension(Extension extension) const override;
    QVariant extension(Extension extension, const QVariant &argument = QVariant()) override;

    void attachProxyTarget(QScriptEngineAgent *target) { m_proxyTarget = target; }
    void clearProxyTarget() { m_proxyTarget = nullptr; }
    QScriptEngineAgent *proxyTarget() const { return m_proxyTarget; }

    // Logs one exception with its stack, or the engine's current backtrace when it has none.
    void announceException(const QScriptValue &exception, const QString &kind);

private:
    ScriptEngine *m_owner;
    QScriptEngineAgent *m_proxyTarget = nullptr;
    // Reading an exception's properties runs script getters, which may throw in turn; those are
    // part of the first report, not reports of their own (a getter that rethrows would otherwise
    // recurse without end).
    bool m_announcing = false;
};
