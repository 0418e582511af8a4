/*
 * Every GET request is addressed to the "get" action of HttpService.
 */
#include "web/client/httpgetrequest.h"

HttpGetRequest::HttpGetRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("HttpService"));
    setAction(QStringLiteral("get"));
}
