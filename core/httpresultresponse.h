#pragma once

#include "core/serviceresponse.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// What the core needs of an HTTP client's response: the HTTP client service lives above the core,
// and responses that turn HTTP bodies into values (AsyncJsonResponse) read it through this.
class HttpResultResponse : public ServiceResponse
{
    Q_OBJECT
public:
    using ServiceResponse::ServiceResponse;

    // The raw "Content-Type" header of the reply.
    Q_INVOKABLE virtual QString contentType() const = 0;
    // The whole body, once the response has finished; empty before.
    Q_INVOKABLE virtual QByteArray readHttpResult() = 0;
    // The body as the client parsed it when the response finished (a reply typed JSON), so a
    // reply is parsed once; invalid when the client did not parse it.
    virtual QVariant parsedJsonBody() const { return QVariant(); }
};
