#pragma once

#include "core/httpresultresponse.h"
#include "core/statusresult.h"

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

    // The parse step of every response that turns a finished HTTP response into a JSON value.
    // Returns a null result and fills *value when the body parsed; otherwise the failure that
    // ends the caller's response: the HTTP response's own error, "CSV_011" from `source` for a
    // body that would expand past JsonBounds, or "CSV_007" for one that does not parse (an empty
    // one included). A reply not typed application/json
    // is logged with `notJsonWarning` followed by its content type, and parsed all the same.
    static StatusResult readJson(HttpResultResponse *http, const char *notJsonWarning, const QString &source,
                                 QVariant *value);
    // Whether a "Content-Type" value names JSON: one of its ";"-separated parts is exactly
    // "application/json" (no blanks trimmed, case-sensitive).
    static bool isJsonContentType(const QString &contentType);

protected:
    // Takes the parsed value; false when it does not fit, which fails the response.
    virtual bool parsedVariant(const QVariant &value);

private slots:
    void httpFinished();
    void httpProgress(int value, int total);

private:
    QPointer<HttpResultResponse> m_httpResponse;
    QVariant m_variantResult;
};
