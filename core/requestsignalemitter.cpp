#include "core/requestsignalemitter.h"

#include "core/requestsignalscope.h"
#include "core/servicerequest.h"
#include "core/serviceresponse.h"

#include <QPointer>

RequestSignalEmitter::RequestSignalEmitter(const QString &serviceTarget, const QString &action,
                                           const QString &expectedType, QObject *parent)
    : QObject(parent), m_serviceTarget(serviceTarget), m_action(action), m_expectedType(expectedType)
{
}

bool RequestSignalEmitter::canHandle(ServiceRequest *request) const
{
    if (!request)
        return false;
    return m_action == request->action() && m_serviceTarget == request->serviceTarget()
        && m_expectedType == QLatin1String(request->metaObject()->className());
}

ServiceResponse *RequestSignalEmitter::handle(ServiceRequest *request)
{
    if (!canHandle(request))
        return nullptr;
    QPointer<QObject> formerParent = request->parent();
    QPointer<ServiceRequest> guardedRequest = request;
    // The scope ends itself a while after its response finished; until then it belongs to the
    // service, so scopes still waiting when the bus is torn down go with it.
    QPointer<RequestSignalScope> scope = new RequestSignalScope(request, parent());
    emit received(scope.data());
    if (!scope)
        return nullptr;
    if (ServiceResponse *response = scope->response())
        return response;
    // Declined: the caller still owns its request, and nothing is left behind holding it.
    if (guardedRequest)
        guardedRequest->setParent(formerParent.data());
    delete scope.data();
    return nullptr;
}
