/*
 * Connects a C++ object to a script object and forwards calls to it. A type must be assigned
 * first; construct then builds the script object, passes it the proxy and checks it against
 * expectedScriptMethods. After that, the call methods look a function up by name with getValue and
 * run it through invoke. Failures are reported by a warning or an invalid QScriptValue, so callers
 * must check results. Until construct has succeeded, lookups find nothing.
 */
#include "scripting/scriptproxy.h"

#include "scripting/scripttype.h"

#include <QDebug>
#include <QScriptEngine>

namespace {
const QString PublicProxyProperty = QStringLiteral("__publicProxy");
// Set on the private proxy, to lead from it back to the public one.
const QString PrivateProxyProperty = QStringLiteral("privateProxy");
} // namespace

ScriptProxy::ScriptProxy(QObject *parent) : QObject(parent) { }

ScriptProxy::ScriptProxy(ScriptType *type, QObject *parent) : QObject(parent)
{
    assignType(type);
}

void ScriptProxy::assignType(ScriptType *type)
{
    m_type = type;
}

ScriptType *ScriptProxy::scriptType() const
{
    return m_type;
}

// The invalid value makes hasPrivateProxy false, so construct passes no extra argument.
QScriptValue ScriptProxy::createPrivateProxy(QScriptEngine *)
{
    return QScriptValue();
}

QScriptEngine *ScriptProxy::engine() const
{
    return m_type ? m_type->engine() : nullptr;
}

QString ScriptProxy::typeName() const
{
    return m_type ? m_type->name() : QString();
}

QString ScriptProxy::typeInterface() const
{
    return m_type ? m_type->interfaceType() : QString();
}

void ScriptProxy::construct(const QList<QScriptValue> &args)
{
    if (!m_type || !m_type->hasConstructor()) {
        // Without a constructor there is no engine to wrap the proxy with; a mistyped name in a
        // script must cost that one object, not the program.
        qWarning() << "ScriptProxy::construct: refused for" << typeName() << ":" << typeInterface()
                   << (m_type ? "which has no constructor function" : "because no script type is assigned");
        // Marked as validated so that isValid returns this refusal. Otherwise it would run
        // validateType, which would accept a subclass that expects no methods.
        m_valid = false;
        m_validated = true;
        return;
    }

    QScriptEngine *scriptEngine = engine();
    const QScriptValue publicProxy = scriptEngine->newQObject(this, QScriptEngine::QtOwnership);
    QList<QScriptValue> arguments = args;
    // The proxies follow the caller's arguments: args (a, b) reach the script as (a, b,
    // publicProxy), or (a, b, publicProxy, privateProxy) when there is a private one.
    arguments.append(publicProxy);

    m_privateProxy = createPrivateProxy(scriptEngine);
    if (hasPrivateProxy()) {
        m_privateProxy.setProperty(PrivateProxyProperty, publicProxy, QScriptValue::KeepExistingFlags);
        arguments.append(m_privateProxy);
    }

    // While the constructor runs, the object has no "__publicProxy" property yet; a script that
    // needs the proxy there must take it from the arguments. Validation comes afterwards, so
    // methods that the constructor itself assigns are counted.
    m_scriptObject = m_type->construct(arguments);
    validateType();
    if (m_scriptObject.isObject())
        m_scriptObject.setProperty(PublicProxyProperty, publicProxy, QScriptValue::KeepExistingFlags);
    if (!isValid())
        qWarning() << "ScriptProxy constructed object " << typeName() << ":" << typeInterface() << "that is not valid";
}

bool ScriptProxy::isConstructed() const
{
    return !m_scriptObject.isNull() && m_scriptObject.isValid();
}

bool ScriptProxy::hasPrivateProxy() const
{
    return !m_privateProxy.isNull() && m_privateProxy.isValid();
}

// Collects all missing names for a single warning. If "init" and "run" are expected and only "run"
// exists, the warning lists "init" and the proxy is invalid. Before construction, every expected
// name counts as missing.
void ScriptProxy::validateType()
{
    m_valid = true;
    QStringList missing;
    const QStringList expected = expectedScriptMethods();
    for (const QString &name : expected) {
        if (!hasValue(name))
            missing << name;
    }
    if (!missing.isEmpty()) {
        qWarning() << typeName() << ":" << typeInterface()
                   << "is missing the following methods:" << missing.join(QLatin1Char(','));
        m_valid = false;
    }
    m_validated = true;
}

bool ScriptProxy::isValid()
{
    // The result is cached: methods added to the script object later count only after another
    // validateType.
    if (!m_validated)
        validateType();
    return m_valid;
}

bool ScriptProxy::hasValue(const QString &name) const
{
    // Following the prototype chain finds methods defined on the constructor's prototype. Only
    // presence is tested, not that the property is a function.
    return isConstructed() && m_scriptObject.property(name, QScriptValue::ResolvePrototype).isValid();
}

QScriptValue ScriptProxy::getValue(const QString &name) const
{
    if (!isConstructed()) {
        qWarning() << "ScriptProxy attempted to get a method from " << typeName() << ":" << typeInterface()
                   << "but the object has not been constructed yet";
        return QScriptValue();
    }
    const QScriptValue property = m_scriptObject.property(name, QScriptValue::ResolvePrototype);
    // A property holding null is treated as absent.
    if (!property.isValid() || property.isNull()) {
        qWarning() << "ScriptProxy attempted to get a method (" << name << ") from " << typeName() << ":"
                   << typeInterface() << "that does not exist";
        return QScriptValue();
    }
    return property;
}

QScriptValue ScriptProxy::value(const QString &name) const
{
    const QScriptValue property = getValue(name);
    return property.isValid() ? property : QScriptValue();
}

void ScriptProxy::value(const QString &name, const QScriptValue &value)
{
    if (!isConstructed()) {
        qWarning() << "ScriptProxy attempted to set a value from " << typeName() << ":" << typeInterface()
                   << "but the object has not been constructed yet";
        return;
    }
    m_scriptObject.setProperty(name, value, QScriptValue::KeepExistingFlags);
}

QScriptValue ScriptProxy::invoke(const QScriptValue &method, const QList<QScriptValue> &args)
{
    // Anything but a function gives an invalid value without a warning. The script object is
    // passed as "this"; the method is copied because QScriptValue::call is not const.
    if (!method.isFunction())
        return QScriptValue();
    // A script exception comes back as the returned error value; the engine's agent has logged it.
    return QScriptValue(method).call(m_scriptObject, args);
}

QScriptValue ScriptProxy::call(const QString &name)
{
    return call(name, QList<QScriptValue>());
}

QScriptValue ScriptProxy::call(const QString &name, const QScriptValue &arg)
{
    return call(name, QList<QScriptValue>{arg});
}

QScriptValue ScriptProxy::call(const QString &name, const QList<QScriptValue> &args)
{
    const QScriptValue method = getValue(name);
    // No warning here, since getValue has already logged the reason.
    if (!method.isValid())
        return QScriptValue();
    return invoke(method, args);
}

QScriptValue ScriptProxy::callWithResult(const QString &name)
{
    return callWithResult(name, QList<QScriptValue>());
}

QScriptValue ScriptProxy::callWithResult(const QString &name, const QScriptValue &arg)
{
    return callWithResult(name, QList<QScriptValue>{arg});
}

// Returns the same as call; it differs in logging a further warning when the lookup fails.
QScriptValue ScriptProxy::callWithResult(const QString &name, const QList<QScriptValue> &args)
{
    const QScriptValue method = getValue(name);
    if (!method.isValid()) {
        qWarning() << "ScriptProxy::callWithResult: method not found:" << name;
        return QScriptValue();
    }
    return invoke(method, args);
}
