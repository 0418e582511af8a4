/*
 * Presets target and action, so a caller adds only the URL.
 */
#include "transactions/urlschemerequest.h"

UrlSchemeRequest::UrlSchemeRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("UrlSchemeService"));
    setAction(QStringLiteral("openUrl"));
}
