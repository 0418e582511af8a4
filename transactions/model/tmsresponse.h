#pragma once

#include "core/httpresultresponse.h"
#include "core/serviceresponse.h"

#include <QPointer>
#include <QVariant>

// Common base of the transaction management services' answers. The local service fills a
// response directly (setResult of the subclass). The remote service hands it what the bus
// answered to its web call: normally the HTTP response, whose JSON reply the subclass turns
// into its result when it finishes; or, when the HTTP client is not running, the bus's own
// "not handled" answer, whose error this response passes on.
class TMSResponse : public ServiceResponse
{
    Q_OBJECT

public:
    // A response without a web call, for the local service.
    explicit TMSResponse(ServiceRequest *request, QObject *parent = nullptr);
    // A response over the bus's answer to a web call.
    TMSResponse(ServiceResponse *webAnswer, ServiceRequest *request, QObject *parent = nullptr);

    // The HTTP response being converted; null for the local service or a web call that the
    // bus could not hand to the HTTP client.
    HttpResultResponse *httpResponse() const { return m_httpResponse.data(); }

    // Aborts the web call, which fails this response with `reason`; a local answer runs to its end.
    void abort(const StatusResult &reason) override;

protected:
    // Turns the reply's JSON value into the result and finishes the response; a response it
    // leaves unfinished fails with "CSV_008".
    virtual void finishWithVariantResult(const QVariant &value) = 0;

private slots:
    void httpFinished();
    void httpProgress(int value, int total);

private:
    void passOnUnhandledAnswer(ServiceResponse *webAnswer);

    QPointer<HttpResultResponse> m_httpResponse;
};
