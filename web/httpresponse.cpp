/*
 * Collects the reply to a request, checks it once it is complete, and keeps its body and parsed
 * JSON for later readers. replyFinished() decides the outcome and fills the caches for a JSON
 * body. For other types the read methods fill them on first use, and they return empty values
 * until the response is finished.
 */
#include "web/httpresponse.h"

#include "core/errorprovider.h"
#include "core/jsonhelper.h"

#include <QNetworkReply>

HttpResponse::HttpResponse(QNetworkReply *reply, ServiceRequest *request, QObject *parent)
    : HttpResultResponse(request, parent), m_reply(reply)
{
    reply->setParent(this);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpResponse::replyProgress);
    connect(reply, &QNetworkReply::finished, this, &HttpResponse::replyFinished);
}

QString HttpResponse::contentType() const
{
    if (!m_reply)
        return QString();
    const QByteArray raw = m_reply->rawHeader("Content-Type");
    // Cuts the header at the first NUL byte, if there is one.
    return QString::fromLatin1(raw.left(raw.indexOf('\0') < 0 ? raw.size() : raw.indexOf('\0')));
}

QByteArray HttpResponse::readHttpResult()
{
    if (!isFinished())
        return QByteArray();
    // A reply hands out its bytes once, so they are kept here and repeated calls return the same
    // body.
    if (!m_bodyRead && m_reply) {
        m_body = m_reply->readAll();
        m_bodyRead = true;
    }
    return m_body;
}

QVariant HttpResponse::readJsonResponse()
{
    if (!isFinished())
        return QVariant();
    if (m_json.isNull())
        m_json = JsonHelper::parse(readHttpResult());
    return m_json;
}

void HttpResponse::replyFinished()
{
    // The body is left unread in the reply, where readHttpResult() can still fetch it.
    if (m_reply->error() != QNetworkReply::NoError) {
        finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CGN_007"), QStringLiteral("HttpResponse"),
                                                        {int(m_reply->error()), m_reply->errorString()}));
        return;
    }
    // Parameters are split off first: "application/json; charset=utf-8" matches by its first part,
    // while "text/html" finishes without being parsed.
    if (!contentType().split(QLatin1Char(';')).contains(QStringLiteral("application/json"))) {
        finish();
        return;
    }
    bool ok = false;
    QString errorText;
    // Read once the response counts as finished, as its readers do.
    const QByteArray body = m_reply->readAll();
    // Stored before parsing, so the raw text remains readable when the JSON is invalid.
    m_body = body;
    m_bodyRead = true;
    const QVariant value = JsonHelper::parse(body, &ok, &errorText);
    if (!ok) {
        finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CSV_007"), QStringLiteral("HttpResponse"),
                                                        {errorText}));
        return;
    }
    m_json = value;
    m_hasJson = true;
    finish();
}

void HttpResponse::replyProgress(qint64 received, qint64 total)
{
    setProgress(int(received), int(total));
}
