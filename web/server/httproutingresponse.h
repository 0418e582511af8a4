#pragma once

#include "core/serviceresponse.h"
#include "web/server/httprouteregistration.h"

#include <QPointer>


// The HTTP service's answer to a route claim: the registration, or "HTTPSERV_001" when the name
// is taken. On finishing it connects the registration as its request asks.
class HttpRoutingResponse : public ServiceResponse
{
    Q_OBJECT

public:
    explicit HttpRoutingResponse(ServiceRequest *request, QObject *parent = nullptr);

    HttpRouteRegistration *registration() const { return m_registration; }
    void setRegistration(HttpRouteRegistration *registration) { m_registration = registration; }

private slots:
    void onFinish();

private:
    QPointer<HttpRouteRegistration> m_registration;
};
