#pragma once

#include "core/servicerequest.h"

#include <QByteArray>
#include <QString>

class Service;
class ServiceManager;
class ServiceResponse;

// Claims a route of the loopback server from the HTTP service ("registerRoute"). With a
// receiver set, the granted registration is connected to the receiver's slot and retired by the
// receiver's signal.
class HttpRoutingRequest : public ServiceRequest
{
    Q_OBJECT
    Q_PROPERTY(QString route READ route WRITE setRoute)
    Q_PROPERTY(QString name READ name WRITE setName)

public:
    Q_INVOKABLE explicit HttpRoutingRequest(QObject *parent = nullptr);

    QString route() const { return m_route; }
    void setRoute(const QString &route) { m_route = route; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    // Slot and signal in the text form of name-based connections ("1handleXRequest(HttpIncomingContext*)",
    // "2stopped()"); both are copied. A receiver without that slot or signal is logged as a critical
    // error naming the route (set the name first); the route is claimed all the same.
    void shouldConnectRegistration(QObject *receiver, const char *routeSlot, const char *destroySignal);
    bool shouldConnect() const { return m_receiver != nullptr; }
    QObject *receiver() const { return m_receiver; }
    QByteArray routeSlot() const { return m_routeSlot; }
    QByteArray destroySignal() const { return m_destroySignal; }

    static ServiceResponse *executeWithConnect(ServiceManager *manager, const QString &name, const QString &route,
                                               QObject *receiver, const char *routeSlot, const char *destroySignal);
    // Claims the route for the service's slot "handle" + name + "Request(HttpIncomingContext*)",
    // until the service stops.
    static ServiceResponse *executeForService(Service *service, const QString &name, const QString &route);

private:
    // Whether the object has the slot ('1') or signal ('2') of a name-based connection's text.
    static bool hasCodedMethod(const QObject *object, const QByteArray &coded);

    QString m_route;
    QString m_name;
    QObject *m_receiver = nullptr;
    QByteArray m_routeSlot;
    QByteArray m_destroySignal;
};
