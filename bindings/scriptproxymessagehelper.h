#pragma once

#include <QObject>
#include <QPointer>
#include <QScriptValue>
#include <QString>

class Message;
class ServiceManager;

// One script subscription to the service bus: the bus's router delivers each matching message
// to receive() (queued, from the event loop), which calls the observer's function of that name
// with the message. The function is looked up for every message, so a script may replace or
// delete it. The subscription ends with stop(), with the destruction of the proxy object given,
// or with the service manager, the helper's parent.
class ScriptProxyMessageHelper : public QObject
{
    Q_OBJECT
public:
    ScriptProxyMessageHelper(const QScriptValue &observer, const QString &receivingMethod, QObject *proxy,
                             QObject *parent = nullptr);

    QScriptValue observer() const { return m_observer; }
    QString receivingMethod() const { return m_receivingMethod; }
    bool isActive() const { return m_active; }

    // Makes the bus build this helper for every script subscription.
    static void installOn(ServiceManager *manager);

public slots:
    void receive(Message *message);
    void stop();

private:
    void proxyDestroyed();

    QScriptValue m_observer;
    QString m_receivingMethod;
    QPointer<QObject> m_proxy;
    bool m_active = true;
};
