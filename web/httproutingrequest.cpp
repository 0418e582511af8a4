/*
 * Builds a request that asks "HttpService" to register a route, together with the receiver, slot
 * and signal to connect for it. executeForService() derives the slot from the route's name and
 * passes it to executeWithConnect(), which fills in the request and hands it to the manager.
 */
#include "web/httproutingrequest.h"

#include "core/service.h"
#include "core/servicemanager.h"

HttpRoutingRequest::HttpRoutingRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("HttpService"));
    setAction(QStringLiteral("registerRoute"));
}

void HttpRoutingRequest::shouldConnectRegistration(QObject *receiver, const char *routeSlot, const char *destroySignal)
{
    m_receiver = receiver;
    m_routeSlot = routeSlot;
    m_destroySignal = destroySignal;
}

ServiceResponse *HttpRoutingRequest::executeWithConnect(ServiceManager *manager, const QString &name,
                                                        const QString &route, QObject *receiver,
                                                        const char *routeSlot, const char *destroySignal)
{
    auto *request = new HttpRoutingRequest;
    request->setName(name);
    request->setRoute(route);
    // Set before the request is handed over, so whoever handles it finds the receiver and both
    // signatures in place.
    request->shouldConnectRegistration(receiver, routeSlot, destroySignal);
    ServiceResponse *response = manager->request(request);
    // A handler's scope takes the request; unanswered (no HTTP service), it goes with the answer.
    if (!request->parent())
        request->setParent(response);
    return response;
}

ServiceResponse *HttpRoutingRequest::executeForService(Service *service, const QString &name, const QString &route)
{
    // The leading "1" marks a slot and the "2" below a signal, as Qt's SLOT and SIGNAL macros do.
    // "DeviceList" gives "1handleDeviceListRequest(HttpIncomingContext*)", so the service needs a
    // slot of exactly that name.
    const QByteArray slot = QByteArray("1handle") + name.left(1).toUpper().toLatin1() + name.mid(1).toLatin1()
                            + "Request(HttpIncomingContext*)";
    return executeWithConnect(service->serviceManager(), name, route, service, slot.constData(), "2stopped()");
}
