#pragma once

#include "core/serviceresponse.h"
#include "core/statusresult.h"

// The answer to a URL: finished 1 ms after handledUrl, with the result as its error when that
// is a failure.
class UrlSchemeResponse : public ServiceResponse
{
    Q_OBJECT

public:
    explicit UrlSchemeResponse(ServiceRequest *request, QObject *parent = nullptr);

    void handledUrl(const StatusResult &result);
};
