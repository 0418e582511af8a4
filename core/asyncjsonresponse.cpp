#include "core/asyncjsonresponse.h"

#include "core/errorprovider.h"
#include "core/jsonhelper.h"

#include <QtDebug>

namespace {

const char JsonContentType[] = "application/json";

void reportMissingMethod(const char *method)
{
    qWarning() << "AsyncJsonResponse: the http response has no invokable method" << method;
}

QString httpContentType(QObject *http)
{
    QString value;
    if (!QMetaObject::invokeMethod(http, "contentType", Qt::DirectConnection, Q_RETURN_ARG(QString, value)))
        reportMissingMethod("contentType");
    return value;
}

QByteArray httpBody(QObject *http)
{
    QByteArray value;
    if (!QMetaObject::invokeMethod(http, "readHttpResult", Qt::DirectConnection, Q_RETURN_ARG(QByteArray, value)))
        reportMissingMethod("readHttpResult");
    return value;
}

} // namespace

AsyncJsonResponse::AsyncJsonResponse(ServiceResponse *httpResponse, ServiceRequest *request, QObject *parent)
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
    ServiceResponse *http = m_httpResponse.data();
    if (!http)
        return;
    const QString contentType = httpContentType(http);
    if (!contentType.split(QLatin1Char(';')).contains(QLatin1String(JsonContentType))) {
        qWarning() << "AsyncJsonResponse response was not application/json. Proceeding as though we do have a json "
                      "response. Actual:"
                   << contentType;
    }
    if (http->hasError()) {
        finishWithError(http->errorResult(), -1);
        return;
    }
    const QByteArray body = httpBody(http);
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
