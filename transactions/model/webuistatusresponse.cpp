/*
 * Reads the reply as one int and ends the response with it.
 */
#include "transactions/model/webuistatusresponse.h"

WebUIStatusResponse::WebUIStatusResponse(ServiceRequest *request, QObject *parent) : TMSResponse(request, parent) { }

WebUIStatusResponse::WebUIStatusResponse(ServiceResponse *webAnswer, ServiceRequest *request, QObject *parent)
    : TMSResponse(webAnswer, request, parent)
{
}

void WebUIStatusResponse::setResult(int status, int delay)
{
    // Stored first, so that result() already gives the new number when finish ends the response.
    m_result = status;
    finish(delay);
}

void WebUIStatusResponse::finishWithVariantResult(const QVariant &value)
{
    setResult(value.toInt(), -1);
}
