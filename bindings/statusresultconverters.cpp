/*
 * Converts StatusResult to a plain script object and back, with inner results nested under
 * "innerResult". Both ways recurse through the engine's conversion for StatusResult rather than by
 * calling themselves, so these two functions must be registered as that conversion for a chain to
 * be followed. The payload goes out as "result", and the way back does not read it.
 */
#include "bindings/statusresultconverters.h"

#include "scripting/scriptproxy.h"

#include <QtDebug>

namespace {
// A script can hand over an object that is its own inner result; reading such a chain would
// never end.
constexpr int MaxInnerDepth = 64;
// The recursion passes through qscriptvalue_cast, whose signature has no room for a depth, so the
// count is kept outside the calls, one per thread.
thread_local int innerDepth = 0;

// An object takes precedence when a result has both an object and a value; the invalid value
// returned for neither keeps the "result" key from being set.
QScriptValue payloadToScript(QScriptEngine *engine, const StatusResult &result)
{
    if (result.hasResultObject()) {
        QObject *object = result.resultObject();
        // A proxy stands for a script object: the scripts get their own object back.
        if (object->metaObject()->inherits(&ScriptProxy::staticMetaObject))
            return static_cast<ScriptProxy *>(object)->scriptObject();
        return engine->newQObject(object, QScriptEngine::QtOwnership);
    }
    if (result.hasResultValue())
        return engine->newVariant(result.resultValue());
    return QScriptValue();
}
} // namespace

QScriptValue statusResultToScript(QScriptEngine *engine, const StatusResult &result)
{
    QScriptValue object = engine->newObject();
    object.setProperty(QStringLiteral("isNull"), result.isNull());
    object.setProperty(QStringLiteral("isSuccessful"), result.isSuccessful());
    object.setProperty(QStringLiteral("errorString"), result.errorString());
    object.setProperty(QStringLiteral("errorCode"), result.errorCode());
    const QScriptValue payload = payloadToScript(engine, result);
    if (payload.isValid())
        object.setProperty(QStringLiteral("result"), payload);
    if (!result.hasInnerResult()) {
        object.setProperty(QStringLiteral("hasInnerResult"), false);
        return object;
    }
    const QScriptValue inner = engine->toScriptValue(result.innerResult());
    object.setProperty(QStringLiteral("hasInnerResult"), true);
    object.setProperty(QStringLiteral("innerResult"), inner);
    return object;
}

void statusResultFromScript(const QScriptValue &value, StatusResult &result)
{
    // A missing key reads as false, so an object without isNull is taken as a real result, and one
    // without isSuccessful as a failure.
    if (value.property(QStringLiteral("isNull")).toBool()) {
        result.nullify();
        return;
    }
    const bool successful = value.property(QStringLiteral("isSuccessful")).toBool();
    const QScriptValue errorString = value.property(QStringLiteral("errorString"));
    const QScriptValue errorCode = value.property(QStringLiteral("errorCode"));
    result.setIsSuccessful(successful);
    result.setErrorString(errorString.isValid() ? errorString.toString() : QString());
    result.setErrorCode(errorCode.isValid() ? errorCode.toString() : QString());
    const QScriptValue inner = value.property(QStringLiteral("innerResult"));
    if (!inner.isValid() || inner.isNull())
        return;
    // The outermost result is read at depth 0 and its first inner one at 1, so 64 inner results
    // are kept and the 65th is dropped, while the levels above it stay intact.
    if (innerDepth >= MaxInnerDepth) {
        qWarning() << "statusResultFromScript: inner results nested deeper than" << MaxInnerDepth << "are dropped";
        return;
    }
    ++innerDepth;
    const StatusResult innerResult = qscriptvalue_cast<StatusResult>(inner);
    --innerDepth;
    result.setInnerResult(innerResult);
}
