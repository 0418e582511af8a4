#pragma once

#include <QObject>

class HttpIncomingContext;
class HttpRoute;

// One claimed route of the HTTP service: offered every incoming request, it takes those whose
// path matches and emits routed() to the claimant's slot. Retired when its claimant stops or
// goes, which frees the route's name for the next claim.
class HttpRouteRegistration : public QObject
{
    Q_OBJECT

public:
    // Takes the route as its child.
    explicit HttpRouteRegistration(HttpRoute *route, QObject *parent = nullptr);

    HttpRoute *route() const { return m_route; }
    bool isActive() const { return m_isActive; }
    void setIsActive(bool isActive) { m_isActive = isActive; }

    // Assigns the route to the context and emits routed() when the path matches.
    bool maybeRoute(HttpIncomingContext *context);

public slots:
    // Takes no more requests, tells its keeper at once, and deletes itself later.
    void retire();

signals:
    void routed(HttpIncomingContext *context);
    void retired(HttpRouteRegistration *registration);

private:
    HttpRoute *m_route;
    bool m_isActive = true;
    bool m_retired = false;
};
