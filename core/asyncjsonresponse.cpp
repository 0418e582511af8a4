/*
 * Turns the end of an HTTP request into the end of a service response. The constructor subscribes
 * to the HTTP response, whose progress is passed straight on and whose finished signal runs
 * readJson() and then the virtual parsedVariant(). Either step can fail the response; only when
 * both succeed does it finish without an error.
 */
#include "core/asyncjsonresponse.h"

#include "core/errorprovider.h"
#include "core/jsonhelper.h"

#include <QtDebug>

namespace {
const char JsonContentType[] = "application/json";
const char NotJsonWarning[] =
    "AsyncJsonResponse response was not application/json. Proceeding as though we do have a json response. Actual:";
}

AsyncJsonResponse::AsyncJsonResponse(HttpResultResponse *httpResponse, ServiceRequest *request, QObject *parent)
    : ServiceResponse(request, parent), m_httpResponse(httpResponse)
{
    // Without an HTTP response nothing is connected, so no signal will ever finish this response
    // from here.
    if (!httpResponse)
        return;
    connect(httpResponse, &ServiceResponse::finished, this, &AsyncJsonResponse::httpFinished);
    connect(httpResponse, &ServiceResponse::progress, this, &AsyncJsonResponse::httpProgress);
}

bool AsyncJsonResponse::isJsonContentType(const QString &contentType)
{
    // "application/json;charset=utf-8" splits into two parts and matches; "text/plain;
    // application/json" does not, because its second part keeps the leading blank.
    return contentType.split(QLatin1Char(';')).contains(QLatin1String(JsonContentType));
}

StatusResult AsyncJsonResponse::readJson(HttpResultResponse *http, const char *notJsonWarning, const QString &source,
                                         QVariant *value)
{
    // Checked before the body, so a failed request reports its own error and not a parse failure.
    if (http->hasError())
        return http->errorResult();
    const QString contentType = http->contentType();
    if (!isJsonContentType(contentType))
        qWarning() << notJsonWarning << contentType;
    // The HTTP client parsed a reply typed JSON when it finished; a reply of megabytes is not
    // parsed a second time.
    const QVariant parsed = http->parsedJsonBody();
    if (parsed.isValid()) {
        if (value)
            *value = parsed;
        return StatusResult();
    }
    return JsonHelper::parseReply(http->readHttpResult(), source, value);
}

bool AsyncJsonResponse::parsedVariant(const QVariant &)
{
    return true;
}

void AsyncJsonResponse::httpProgress(int value, int total)
{
    setProgress(value, total);
}

void AsyncJsonResponse::httpFinished()
{
    HttpResultResponse *http = m_httpResponse.data();
    if (!http)
        return;
    QVariant value;
    const StatusResult failure = readJson(http, NotJsonWarning, QStringLiteral("AsyncJsonResponse"), &value);
    if (!failure.isNull()) {
        finishWithError(failure, -1);
        return;
    }
    // Stored before parsedVariant() runs, so an override can already read variantResult(), and the
    // value stays readable when the override rejects it.
    m_variantResult = value;
    if (parsedVariant(value)) {
        finish(-1);
        return;
    }
    // The value parsed but is not what the response expects.
    finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CSV_008"), QStringLiteral("AsyncJsonResponse")),
                    -1);
}
