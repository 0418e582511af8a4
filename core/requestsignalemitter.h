#pragma once

#include "core/requestsignalscope.h"

#include <QObject>
#include <QString>


// One registered request handler of a service: the requests it accepts (action, target service
// and exact request class) and the signal that reaches the service's handler slot.
class RequestSignalEmitter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString action READ action)
    Q_PROPERTY(QString expectedType READ expectedType)
    Q_PROPERTY(QString serviceTarget READ serviceTarget)

public:
    RequestSignalEmitter(const QString &serviceTarget, const QString &action, const QString &expectedType,
                         QObject *parent = nullptr);

    QString serviceTarget() const { return m_serviceTarget; }
    QString action() const { return m_action; }
    QString expectedType() const { return m_expectedType; }

    // Exact, case-sensitive match of action, target and the class name of the request's most
    // derived class: a request of a subclass of the expected class does not match.
    bool canHandle(ServiceRequest *request) const;

    // Runs the handler for the request. Returns the response that the handler set on its scope,
    // which then owns the request and the response; or null when the request does not match or
    // the handler declined it, in which case the request is back with its former parent and the
    // scope is gone.
    ServiceResponse *handle(ServiceRequest *request);

signals:
    void received(RequestSignalScope *scope);

private:
    QString m_serviceTarget;
    QString m_action;
    QString m_expectedType;
};
