#pragma once

#include "core/httpresultresponse.h"

#include <QPointer>
#include <QVariant>

// The response of a service whose work is an HTTP request answered with JSON. It follows the
// HTTP response (progress and finishing), parses the body once the HTTP response finished and
// hands the value to parsedVariant(), which a subclass overrides to fill its own result.
class AsyncJsonResponse : public ServiceResponse
{
    Q_OBJECT
    Q_PROPERTY(QVariant variantResult READ variantResult)

public:
    AsyncJsonResponse(HttpResultResponse *httpResponse, ServiceRequest *request, QObject *parent = nullptr);

    HttpResultResponse *httpResponse() const { return m_httpResponse.data(); }
    QVariant variantResult() const { return m_variantResult; }

protected:
    // Takes the parsed value; false when it does not fit, which fails the response.
    virtual bool parsedVariant(const QVariant &value);

private slots:
    void httpFinished();
    void httpProgress(int value, int total);
    void parserFinished(const QVariant &value, bool ok, const QString &errorText);

private:
    QPointer<HttpResultResponse> m_httpResponse;
    QVariant m_variantResult;
};
