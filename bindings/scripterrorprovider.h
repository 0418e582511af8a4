#pragma once

#include "core/statusresult.h"

#include <QList>
#include <QObject>
#include <QScriptValue>
#include <QString>
#include <QVariant>

// What scripts see as "cResult" (and "errorProvider"): builds successful and failed results,
// takes messages from the program's error table and logs failures, chaining a cause under a new
// result. A value that cannot be used is dropped with a warning; nothing here throws.
class ScriptErrorProvider : public QObject
{
    Q_OBJECT
public:
    explicit ScriptErrorProvider(QObject *parent = nullptr);

    Q_INVOKABLE StatusResult Success();
    Q_INVOKABLE StatusResult Success(QScriptValue result, QScriptValue innerResult);
    Q_INVOKABLE StatusResult Warning(QString logPrefix, QString code, QScriptValue args,
                                     QScriptValue innerResult = QScriptValue());
    Q_INVOKABLE StatusResult Critical(QString logPrefix, QString code, QScriptValue args,
                                      QScriptValue innerResult = QScriptValue());
    // The table's message with its placeholders filled from args: the elements of an array, or
    // the list a variant holds; nothing is logged for any other value.
    Q_INVOKABLE QString getError(QString errorCode, QScriptValue args);

    // Message arguments: each element of an array that is a variant, text, number or boolean
    // (others are dropped with a warning, the later ones moving up); a single variant; else none.
    static QList<QVariant> ScriptValueToVariantList(const QScriptValue &args);
    // A null result for null, undefined or no value; otherwise the script form read back.
    static StatusResult StatusResultFromScriptValue(const QScriptValue &value);
};
