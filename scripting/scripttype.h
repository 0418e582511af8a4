#pragma once

#include "scripting/scriptingglobal.h"

#include <QList>
#include <QObject>
#include <QScriptValue>
#include <QString>

class QScriptEngine;

// A type that a script registered: the role it plays (its interface), the name of its global
// constructor, and the constructor's value at registration time.
class FERROW_SCRIPTING_EXPORT ScriptType : public QObject
{
    Q_OBJECT
public:
    ScriptType(const QString &interfaceType, const QString &name, const QScriptValue &constructor,
               QObject *parent = nullptr);

    QString interfaceType() const { return m_interfaceType; }
    QString name() const { return m_name; }
    QScriptValue constructor() const { return m_constructor; }

    // Whether the registered global is a function that can be constructed. A type registered
    // under a name no script defined (a typo, a script that failed to load) has none.
    bool hasConstructor() const;
    // The constructor called with new; an invalid value, with a warning, when there is none.
    QScriptValue construct(const QList<QScriptValue> &args) const;
    // The engine of the constructor value; null when the type has no constructor.
    QScriptEngine *engine() const;
    bool hasMethod(const QString &name) const;

private:
    const QString m_interfaceType;
    const QString m_name;
    const QScriptValue m_constructor;
};
