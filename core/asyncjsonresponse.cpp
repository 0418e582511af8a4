#include "core/asyncjsonresponse.h"

#include "core/errorprovider.h"
#include "core/jsonhelper.h"

#include <QtDebug>

namespace {
const char JsonContentType[] = "application/json";
}

AsyncJsonResponse::AsyncJsonResponse(HttpResultResponse *httpResponse, ServiceRequest *request, QObject *parent)
    : ServiceResponse(request, parent), m_httpResponse(httpResponse)
{
    if (!httpResponse)
        return;
    connect(httpResponse, &ServiceResponse::finished, this, &AsyncJsonResponse::httpFinished);
    connect(httpResponse, &ServiceResponse::progress, this, &AsyncJsonResponse::httpProgress);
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
    const QString contentType = http->contentType();
    if (!contentType.split(QLatin1Char(';')).contains(QLatin1String(JsonContentType))) {
        qWarning() << "AsyncJsonResponse response was not application/json. Proceeding as though we do have a json "
                      "response. Actual:"
                   << contentType;
    }
    if (http->hasError()) {
        finishWithError(http->errorResult(), -1);
        return;
    }
    const QByteArray body = http->readHttpResult();
    bool ok = false;
    QString errorText;
    const QVariant value = JsonHelper::parse(body, &ok, &errorText);
    parserFinished(value, ok, errorText);
}

void AsyncJsonResponse::parserFinished(const QVariant &value, bool ok, const QString &errorText)
{
    if (!ok) {
        finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CSV_007"), QStringLiteral("AsyncJsonResponse"),
                                                        {errorText}),
                        -1);
        return;
    }
    m_variantResult = value;
    if (parsedVariant(value)) {
        finish(-1);
        return;
    }
    // The value parsed but is not what the response expects.
    finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CSV_008"), QStringLiteral("AsyncJsonResponse")), -1);
}
