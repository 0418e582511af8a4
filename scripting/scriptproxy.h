#pragma once

#include "scripting/scriptingglobal.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QScriptValue>
#include <QStringList>

class QScriptEngine;
class ScriptType;

// The program-side half of an object whose behaviour is written in a script. A subclass names the
// methods it needs, constructs the script object through a ScriptType and calls those methods
// synchronously. The script object reaches its proxy through its property "__publicProxy" and its
// last constructor argument; the proxy keeps Qt ownership, the script engine never deletes it.
class FERROW_SCRIPTING_EXPORT ScriptProxy : public QObject
{
    Q_OBJECT
public:
    explicit ScriptProxy(QObject *parent = nullptr);
    ScriptProxy(ScriptType *type, QObject *parent = nullptr);

    // The method names the script object must have.
    virtual QStringList expectedScriptMethods() const = 0;
    // An extra object handed to the script constructor after the public proxy; none by default.
    virtual QScriptValue createPrivateProxy(QScriptEngine *engine);

    void assignType(ScriptType *type);
    ScriptType *scriptType() const;
    // The type's engine; null while no type with a constructor is assigned.
    QScriptEngine *engine() const;

    // Builds the script object once. Refused, with a warning, when there is no type or the type has
    // no constructor function (its global did not exist when it was registered): the proxy then
    // stays not constructed and not valid.
    void construct(const QList<QScriptValue> &args = QList<QScriptValue>());

    QScriptValue scriptObject() const { return m_scriptObject; }
    QScriptValue privateProxy() const { return m_privateProxy; }
    bool isConstructed() const;
    bool hasPrivateProxy() const;

    void validateType();
    bool isValid();

    bool hasValue(const QString &name) const;
    QScriptValue getValue(const QString &name) const;
    QScriptValue value(const QString &name) const;
    void value(const QString &name, const QScriptValue &value);

    QScriptValue call(const QString &name);
    QScriptValue call(const QString &name, const QScriptValue &arg);
    QScriptValue call(const QString &name, const QList<QScriptValue> &args);
    QScriptValue callWithResult(const QString &name);
    QScriptValue callWithResult(const QString &name, const QScriptValue &arg);
    QScriptValue callWithResult(const QString &name, const QList<QScriptValue> &args);

private:
    QString typeName() const;
    QString typeInterface() const;
    QScriptValue invoke(const QScriptValue &method, const QList<QScriptValue> &args);

    // Guarded: the types go with the script engine, and a proxy may outlive it while the program
    // shuts down.
    QPointer<ScriptType> m_type;
    QScriptValue m_scriptObject;
    QScriptValue m_privateProxy;
    bool m_valid = false;
    bool m_validated = false;
};
