/*
 * Builds the claim for a route and carries along the receiver, slot and signal that the response
 * connects once the claim is granted. executeForService() derives the slot from the route's name
 * and hands over to executeWithConnect(), which fills a request and sends it through the manager.
 * The name is set before the connection details, because the check made there logs it.
 */
#include "web/server/httproutingrequest.h"

#include "core/service.h"
#include "core/servicemanager.h"

#include <QMetaObject>
#include <QtDebug>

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
    // The slot is found only by name once the route is granted: a wrong name is said now rather
    // than by a route that never answers.
    if (receiver && !hasCodedMethod(receiver, m_routeSlot)) {
        qCritical() << "HttpRoutingRequest: route" << m_name << "has no slot" << m_routeSlot.mid(1) << "on"
                    << receiver->metaObject()->className();
    }
    if (receiver && !hasCodedMethod(receiver, m_destroySignal)) {
        qCritical() << "HttpRoutingRequest: route" << m_name << "has no signal" << m_destroySignal.mid(1) << "on"
                    << receiver->metaObject()->className();
    }
}

// The first character is the code that Qt's SLOT and SIGNAL macros put before a signature. The
// rest is normalized because the meta-object looks up normalized text: "1take(const QString &)" is
// searched for as "take(QString)".
bool HttpRoutingRequest::hasCodedMethod(const QObject *object, const QByteArray &coded)
{
    if (coded.isEmpty())
        return false;
    const QByteArray method = QMetaObject::normalizedSignature(coded.constData() + 1);
    const QMetaObject *meta = object->metaObject();
    switch (coded.at(0)) {
    case '1':
        return meta->indexOfSlot(method.constData()) >= 0;
    case '2':
        return meta->indexOfSignal(method.constData()) >= 0;
    default:
        return false;
    }
}

ServiceResponse *HttpRoutingRequest::executeWithConnect(ServiceManager *manager, const QString &name,
                                                        const QString &route, QObject *receiver, const char *routeSlot,
                                                        const char *destroySignal)
{
    auto *request = new HttpRoutingRequest;
    request->setName(name);
    request->setRoute(route);
    request->shouldConnectRegistration(receiver, routeSlot, destroySignal);
    ServiceResponse *response = manager->request(request);
    // A handler's scope takes the request; unanswered (no HTTP service), it goes with the answer.
    if (!request->parent())
        request->setParent(response);
    return response;
}

ServiceResponse *HttpRoutingRequest::executeForService(Service *service, const QString &name, const QString &route)
{
    // Only the first letter is raised: "status" gives
    // "1handleStatusRequest(HttpIncomingContext*)". The array outlives the call below, and the
    // request keeps a copy of its own.
    const QByteArray slot = QByteArray("1handle") + name.left(1).toUpper().toLatin1() + name.mid(1).toLatin1()
        + "Request(HttpIncomingContext*)";
    return executeWithConnect(service->serviceManager(), name, route, service, slot.constData(), "2stopped()");
}
