/*
 * Gives scripts a way to make StatusResult values. Successes are built here, while failures and
 * message texts come from ErrorProvider::Helper(). Script values are converted first: the cause by
 * StatusResultFromScriptValue, the message arguments by ScriptValueToVariantList, which drops what
 * it cannot convert instead of failing the call.
 */
#include "bindings/scripterrorprovider.h"

#include "core/errorprovider.h"

#include <QScriptEngine>
#include <QtDebug>

ScriptErrorProvider::ScriptErrorProvider(QObject *parent) : QObject(parent) { }

StatusResult ScriptErrorProvider::Success()
{
    return Success(QScriptValue(), QScriptValue());
}

StatusResult ScriptErrorProvider::Success(QScriptValue result, QScriptValue innerResult)
{
    const StatusResult inner = StatusResultFromScriptValue(innerResult);
    StatusResult success;
    success.setIsSuccessful(true);
    success.setInnerResult(inner);
    // A variant becomes the value payload and a wrapped QObject the object payload; a plain script
    // number or text matches neither branch and sets none.
    if (result.isVariant())
        success.setResultValue(result.toVariant());
    else if (result.isQObject())
        success.setResultObject(result.toQObject());
    return success;
}

StatusResult ScriptErrorProvider::Warning(QString logPrefix, QString code, QScriptValue args, QScriptValue innerResult)
{
    const StatusResult inner = StatusResultFromScriptValue(innerResult);
    // Scripts give the log prefix first and the code second; the helper takes them the other way
    // round.
    return ErrorProvider::Helper().Warning(code, logPrefix, ScriptValueToVariantList(args), inner);
}

StatusResult ScriptErrorProvider::Critical(QString logPrefix, QString code, QScriptValue args, QScriptValue innerResult)
{
    const StatusResult inner = StatusResultFromScriptValue(innerResult);
    return ErrorProvider::Helper().Critical(code, logPrefix, ScriptValueToVariantList(args), inner);
}

QString ScriptErrorProvider::getError(QString errorCode, QScriptValue args)
{
    QList<QVariant> list;
    // Arrays are read as Warning reads them: scripts pass their arguments one way everywhere.
    if (args.isArray())
        list = ScriptValueToVariantList(args);
    // A variant is the argument list itself (a list variant fills the placeholders in order);
    // anything else is no list, which only leaves the placeholders unfilled.
    else if (args.isVariant())
        list = args.toVariant().toList();
    return ErrorProvider::Helper().getError(errorCode, list);
}

QList<QVariant> ScriptErrorProvider::ScriptValueToVariantList(const QScriptValue &args)
{
    QList<QVariant> list;
    if (args.isArray()) {
        const qint32 length = args.property(QStringLiteral("length")).toInt32();
        for (qint32 i = 0; i < length; ++i) {
            // Dropping an element shifts the later ones: ["COM3", null, 5] gives "COM3" and 5.0,
            // so 5 fills the second placeholder. Enum values made by EnumToScript are variants, so
            // the first test catches them and keeps their int.
            const QScriptValue element = args.property(static_cast<quint32>(i));
            if (element.isVariant())
                list.append(element.toVariant());
            else if (element.isString())
                list.append(QVariant(element.toString()));
            else if (element.isNumber())
                list.append(QVariant(element.toNumber()));
            else if (element.isBool())
                list.append(QVariant(element.toBool()));
            else
                qWarning() << "ScriptErrorProvider: args array contains a value was not converted.";
        }
    } else if (args.isVariant()) {
        // A variant counts as one argument even when it holds a list, while getError spreads such
        // a list: two texts in a list variant are one argument here and two there.
        list.append(args.toVariant());
    } else {
        qWarning() << "ScriptErrorProvider: args array contains something that is not a variant";
    }
    return list;
}

StatusResult ScriptErrorProvider::StatusResultFromScriptValue(const QScriptValue &value)
{
    // Left to statusResultFromScript, a script null would have no isNull key and come back as a
    // failure instead of a null result.
    if (!value.isValid() || value.isNull() || value.isUndefined())
        return StatusResult();
    return qscriptvalue_cast<StatusResult>(value);
}
