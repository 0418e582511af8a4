/*
 * Sits between the script engine and an optional second agent. Engine events arrive in the
 * overrides and go on unchanged to the proxy target, or end here when there is none. Thrown
 * exceptions are also written to the log first, by announceException, which ScriptEngine calls
 * directly for exceptions from signal handlers.
 */
#include "scripting/scriptagent.h"

#include <QDebug>
#include <QScopedValueRollback>
#include <QScriptContext>
#include <QScriptEngine>

ScriptAgent::ScriptAgent(QScriptEngine *engine, ScriptEngine *owner) : QScriptEngineAgent(engine), m_owner(owner) { }

ScriptAgent::~ScriptAgent() = default;

void ScriptAgent::scriptLoad(qint64 id, const QString &program, const QString &fileName, int baseLineNumber)
{
    // The target is a plain pointer that is not owned here. ScriptEngine clears it before it
    // detaches or deletes the debugger, because a later event could otherwise reach a freed agent.
    if (m_proxyTarget)
        m_proxyTarget->scriptLoad(id, program, fileName, baseLineNumber);
}

void ScriptAgent::scriptUnload(qint64 id)
{
    if (m_proxyTarget)
        m_proxyTarget->scriptUnload(id);
}

void ScriptAgent::contextPush()
{
    if (m_proxyTarget)
        m_proxyTarget->contextPush();
}

void ScriptAgent::contextPop()
{
    if (m_proxyTarget)
        m_proxyTarget->contextPop();
}

void ScriptAgent::functionEntry(qint64 scriptId)
{
    if (m_proxyTarget)
        m_proxyTarget->functionEntry(scriptId);
}

void ScriptAgent::functionExit(qint64 scriptId, const QScriptValue &returnValue)
{
    if (m_proxyTarget)
        m_proxyTarget->functionExit(scriptId, returnValue);
}

void ScriptAgent::positionChange(qint64 scriptId, int lineNumber, int columnNumber)
{
    if (m_proxyTarget)
        m_proxyTarget->positionChange(scriptId, lineNumber, columnNumber);
}

void ScriptAgent::exceptionThrow(qint64 scriptId, const QScriptValue &exception, bool hasHandler)
{
    // Logging comes first, so the report does not wait for whatever the target does with the
    // event.
    announceException(exception, hasHandler ? QStringLiteral("handled script") : QStringLiteral("unhandled script"));
    if (m_proxyTarget)
        m_proxyTarget->exceptionThrow(scriptId, exception, hasHandler);
}

void ScriptAgent::exceptionCatch(qint64 scriptId, const QScriptValue &exception)
{
    if (m_proxyTarget)
        m_proxyTarget->exceptionCatch(scriptId, exception);
}

bool ScriptAgent::supportsExtension(Extension extension) const
{
    // This and extension() must pick the same agent, or a capability reported by one would be
    // asked of the other.
    if (m_proxyTarget)
        return m_proxyTarget->supportsExtension(extension);
    return QScriptEngineAgent::supportsExtension(extension);
}

QVariant ScriptAgent::extension(Extension extension, const QVariant &argument)
{
    if (m_proxyTarget)
        return m_proxyTarget->extension(extension, argument);
    return QScriptEngineAgent::extension(extension, argument);
}

void ScriptAgent::announceException(const QScriptValue &exception, const QString &kind)
{
    // Only the nested report is dropped: exceptionThrow still forwards that event to the target.
    if (m_announcing)
        return;
    // Restores the flag on every way out, including the early return after the backtrace; a flag
    // left set would silence all later reports.
    QScopedValueRollback<bool> announcing(m_announcing, true);
    // A thrown value need not be an Error object. For throw "x" these look-ups give invalid
    // values, which convert to empty strings.
    const QString fileName = exception.property(QStringLiteral("fileName"), QScriptValue::ResolvePrototype).toString();
    const QString lineNumber =
        exception.property(QStringLiteral("lineNumber"), QScriptValue::ResolvePrototype).toString();
    const QString message = exception.property(QStringLiteral("message"), QScriptValue::ResolvePrototype).toString();
    qWarning() << QStringLiteral("%1 error occurred in '%2'' on line %3 with message '%4'")
                      .arg(kind, fileName, lineNumber, message);

    const QScriptValue stack = exception.property(QStringLiteral("stack"), QScriptValue::ResolvePrototype);
    // A missing stack yields an invalid length, which converts to 0 and so leads to the backtrace
    // below.
    const qint32 length = stack.property(QStringLiteral("length"), QScriptValue::ResolvePrototype).toInt32();
    if (length < 1) {
        qWarning() << "no stack was available, using current back trace:";
        // This shows where the engine is now, which need not be where the exception was created.
        const QStringList backtrace = engine()->currentContext()->backtrace();
        for (const QString &line : backtrace)
            qWarning() << line;
        return;
    }
    for (qint32 index = 0; index < length; ++index) {
        const QScriptValue element = stack.property(quint32(index));
        const QString functionName =
            element.property(QStringLiteral("functionName"), QScriptValue::ResolvePrototype).toString();
        const QString elementFile =
            element.property(QStringLiteral("fileName"), QScriptValue::ResolvePrototype).toString();
        const QString elementLine =
            element.property(QStringLiteral("lineNumber"), QScriptValue::ResolvePrototype).toString();
        qWarning() << QStringLiteral("in function '%1' in '%2' on line %3").arg(functionName, elementFile, elementLine);
    }
}
