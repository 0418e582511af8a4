#pragma once

#include <QObject>
#include <QString>

// Base of every request on the service bus. Each subclass names its target service and its
// action in its constructor and carries its own parameters as further properties.
class ServiceRequest : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString action READ action)
    Q_PROPERTY(QString serviceTarget READ serviceTarget)

public:
    Q_INVOKABLE explicit ServiceRequest(QObject *parent = nullptr);

    QString action() const { return m_action; }
    QString serviceTarget() const { return m_serviceTarget; }

    void setAction(const QString &action) { m_action = action; }
    void setServiceTarget(const QString &target) { m_serviceTarget = target; }

private:
    QString m_serviceTarget;
    QString m_action;
};
