/*
 * Waits for its own finished signal, then wires a granted registration to the claimant held by the
 * request: routed() goes to its slot, and its stop signal or destruction leads to retire().
 */
#include "web/server/httproutingresponse.h"

#include "web/server/httprouteregistration.h"
#include "web/server/httproutingrequest.h"

#include <QtDebug>

HttpRoutingResponse::HttpRoutingResponse(ServiceRequest *request, QObject *parent) : ServiceResponse(request, parent)
{
    connect(this, &ServiceResponse::finished, this, &HttpRoutingResponse::onFinish);
}

void HttpRoutingResponse::onFinish()
{
    auto *request = qobject_cast<HttpRoutingRequest *>(this->request());
    // Nothing is connected after an error, without a receiver, or when the registration was not
    // set or is already deleted, which the QPointer shows as null.
    if (hasError() || !request || !request->shouldConnect() || !m_registration)
        return;
    QObject *receiver = request->receiver();
    if (!connect(m_registration.data(), SIGNAL(routed(HttpIncomingContext *)), receiver,
                 request->routeSlot().constData()))
        qWarning() << "HttpRoutingResponse: no route slot" << request->routeSlot() << "for route" << request->name();
    connect(receiver, request->destroySignal().constData(), m_registration.data(), SLOT(retire()));
    // A claimant deleted without its signal must not keep the name.
    connect(receiver, &QObject::destroyed, m_registration.data(), &HttpRouteRegistration::retire);
}
