/*
 * A null result counts as success; only a non-null failure ends the response with an error.
 */
#include "transactions/urlschemeresponse.h"

UrlSchemeResponse::UrlSchemeResponse(ServiceRequest *request, QObject *parent) : ServiceResponse(request, parent) { }

void UrlSchemeResponse::handledUrl(const StatusResult &result)
{
    if (!result.isNull() && result.isFailure())
        finishWithError(result, 1);
    else
        finish(1);
}
