/*
 * Offers one route to incoming requests and passes those the context accepts on through routed(),
 * until retire() withdraws the claim.
 */
#include "web/server/httprouteregistration.h"

#include "web/server/httpincomingcontext.h"
#include "web/server/httproute.h"

#include <QtDebug>

HttpRouteRegistration::HttpRouteRegistration(HttpRoute *route, QObject *parent) : QObject(parent), m_route(route)
{
    m_route->setParent(this);
}

bool HttpRouteRegistration::maybeRoute(HttpIncomingContext *context)
{
    if (!m_isActive) {
        qWarning() << "HttpRouteRegistration: registration cannot be routed because it is inactive."
                   << m_route->routeString();
        return false;
    }
    if (!context->maybeAssignRoute(m_route))
        return false;
    emit routed(context);
    return true;
}

void HttpRouteRegistration::retire()
{
    if (m_retired)
        return;
    // Set before the signal goes out: a second call, as when a claimant stops and is then
    // destroyed, returns above and emits nothing.
    m_retired = true;
    m_isActive = false;
    emit retired(this);
    deleteLater();
}
