/*
 * Calls a script function for each bus message delivered to a helper. installOn gives the bus a
 * factory that builds helpers as children of the manager; receive then runs per message until
 * stop() or the proxy's destruction clears m_active and schedules the deletion.
 */
#include "bindings/scriptproxymessagehelper.h"

#include "core/message.h"
#include "core/servicemanager.h"

#include <QScriptEngine>
#include <QtDebug>

ScriptProxyMessageHelper::ScriptProxyMessageHelper(const QScriptValue &observer, const QString &receivingMethod,
                                                   QObject *proxy, QObject *parent)
    : QObject(parent), m_observer(observer), m_receivingMethod(receivingMethod), m_proxy(proxy)
{
    if (proxy)
        connect(proxy, &QObject::destroyed, this, &ScriptProxyMessageHelper::proxyDestroyed);
}

void ScriptProxyMessageHelper::installOn(ServiceManager *manager)
{
    manager->setScriptMessageHelperFactory([](const QScriptValue &observer, const QString &receivingMethod,
                                              QObject *owner, ServiceManager *parent) -> QObject * {
        return new ScriptProxyMessageHelper(observer, receivingMethod, owner, parent);
    });
}

void ScriptProxyMessageHelper::receive(Message *message)
{
    // deleteLater leaves the helper alive until the event loop gets to it, so a message can still
    // arrive after the subscription has ended; m_active stops it here.
    if (!m_active || !m_observer.isValid() || m_receivingMethod.isNull())
        return;
    // engine() gives null once the engine has been deleted.
    QScriptEngine *engine = m_observer.engine();
    if (!engine)
        return;
    QScriptValue function = m_observer.property(m_receivingMethod, QScriptValue::ResolvePrototype);
    if (!function.isValid())
        return;
    QScriptValue arguments = engine->newArray(1);
    // call() unpacks the array into arguments, so the function gets the message as its one
    // parameter. QtOwnership keeps the script's garbage collector from deleting the message.
    arguments.setProperty(0, engine->newQObject(message, QScriptEngine::QtOwnership), QScriptValue::KeepExistingFlags);
    function.call(m_observer, arguments);
}

void ScriptProxyMessageHelper::stop()
{
    qDebug() << "ScriptProxyMessageHelper: for" << m_receivingMethod << "stopping";
    m_active = false;
    deleteLater();
}

void ScriptProxyMessageHelper::proxyDestroyed()
{
    // Inactive at once: the object the subscription served is gone, and messages already queued
    // for the helper would reach a script object that belongs to it.
    m_active = false;
    deleteLater();
}
