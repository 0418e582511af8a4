/*
 * Answers questions about a registered script constructor and calls it, all through the one
 * QScriptValue taken at registration. construct() asks hasConstructor() first, while engine() and
 * hasMethod() read the value directly.
 */
#include "scripting/scripttype.h"

#include <QDebug>
#include <QScriptEngine>

ScriptType::ScriptType(const QString &interfaceType, const QString &name, const QScriptValue &constructor,
                       QObject *parent)
    : QObject(parent), m_interfaceType(interfaceType), m_name(name), m_constructor(constructor)
{
}

bool ScriptType::hasConstructor() const
{
    // QtScript detaches a value when its engine is destroyed, so a type that outlives its engine
    // reports no constructor.
    return m_constructor.isValid() && m_constructor.isFunction() && m_constructor.engine();
}

QScriptValue ScriptType::construct(const QList<QScriptValue> &args) const
{
    if (!hasConstructor()) {
        qWarning() << "ScriptType::construct: no constructor function" << m_name << "for interface" << m_interfaceType;
        return QScriptValue();
    }
    // QScriptValue::construct() is not const, so it is called on a copy, which refers to the same
    // script function.
    return QScriptValue(m_constructor).construct(args);
}

QScriptEngine *ScriptType::engine() const
{
    return m_constructor.engine();
}

bool ScriptType::hasMethod(const QString &name) const
{
    const QScriptValue prototype = m_constructor.property(QStringLiteral("prototype"));
    QScriptValue method = prototype.property(name, QScriptValue::ResolvePrototype);
    // A name missing from the prototype chain is looked up on the constructor itself, so
    // `Type.name = ...` counts too.
    if (!method.isValid())
        method = m_constructor.property(name, QScriptValue::ResolvePrototype);
    qDebug() << prototype.property(name, QScriptValue::ResolvePrototype).toString();
    qDebug() << prototype.property(name, QScriptValue::ResolvePrototype).toString();
    qDebug() << m_constructor.toString();
    qDebug() << prototype.toString();
    return method.isValid();
}
