/*
 * Collects a network reply's body in memory as it arrives and turns the reply's end into one
 * outcome. Each chunk passes through replyReadyRead(), which holds the total to the bound;
 * replyFinished() drains the rest, then picks failure, plain success or parsed JSON. Signals can
 * still arrive after the response has ended, so each handler first checks isFinished().
 */
#include "web/client/httpresponse.h"

#include "core/errorprovider.h"
#include "core/jsonhelper.h"

#include <QNetworkReply>
#include <QtDebug>

#include <climits>

namespace {
// Shared by all responses and read at each check, so a new bound also applies to replies already
// under way.
qint64 g_maximumBodyBytes = HttpResponse::DefaultMaximumBodyBytes;
}

qint64 HttpResponse::maximumBodyBytes()
{
    return g_maximumBodyBytes;
}

void HttpResponse::setMaximumBodyBytes(qint64 bytes)
{
    g_maximumBodyBytes = bytes;
}

HttpResponse::HttpResponse(QNetworkReply *reply, ServiceRequest *request, QObject *parent)
    : HttpResultResponse(request, parent), m_reply(reply)
{
    reply->setParent(this);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpResponse::replyProgress);
    connect(reply, &QNetworkReply::readyRead, this, &HttpResponse::replyReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpResponse::replyFinished);
}

void HttpResponse::replyReadyRead()
{
    // The waiting bytes are counted before they are read, so the body never grows past the bound;
    // one of exactly that size still passes.
    if (isFinished() || !m_reply)
        return;
    // Read as it comes, so that the network layer holds nothing unbounded either.
    if (m_body.size() + m_reply->bytesAvailable() > g_maximumBodyBytes) {
        failTooLong();
        return;
    }
    m_body += m_reply->readAll();
}

void HttpResponse::failTooLong()
{
    // This text goes into both the log and the error, hence no user info and at most 300
    // characters.
    const QString url = m_reply->url().toString(QUrl::RemoveUserInfo).left(300);
    qWarning() << "HttpResponse: the reply is longer than" << g_maximumBodyBytes << "bytes:" << url;
    abort(ErrorProvider::Helper().Warning(QStringLiteral("HTTP_014"), QStringLiteral("HttpResponse"),
                                          {url, g_maximumBodyBytes}));
}

void HttpResponse::abort(const StatusResult &reason)
{
    if (isFinished())
        return;
    m_body.clear();
    m_body.squeeze();
    if (m_reply) {
        // Aborted before finishing: the abort's own finished() is not this response's end.
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
    finishWithError(reason);
}

QString HttpResponse::contentType() const
{
    if (!m_reply)
        return QString();
    const QByteArray raw = m_reply->rawHeader("Content-Type");
    // The value is cut at its first NUL byte, if it has one.
    return QString::fromLatin1(raw.left(raw.indexOf('\0') < 0 ? raw.size() : raw.indexOf('\0')));
}

QByteArray HttpResponse::readHttpResult()
{
    if (!isFinished())
        return QByteArray();
    return m_body;
}

QVariant HttpResponse::readJsonResponse()
{
    if (!isFinished())
        return QVariant();
    // Parsed on the first call and kept; a null result is not remembered, so the next call parses
    // again.
    if (m_json.isNull())
        m_json = JsonHelper::parse(readHttpResult());
    return m_json;
}

StatusResult HttpResponse::replyFailure(const QNetworkReply *reply, const QString &source)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QString code = status.isValid()
        ? QStringLiteral("%1 (HTTP status %2)").arg(int(reply->error())).arg(status.toInt())
        : QString::number(int(reply->error()));
    return ErrorProvider::Helper().Warning(QStringLiteral("CGN_007"), source, {code, reply->errorString()});
}

void HttpResponse::replyFinished()
{
    if (isFinished())
        return;
    if (m_reply->error() == QNetworkReply::NoError)
        replyReadyRead();
    // That last read may have found the body too long and already finished with "HTTP_014".
    if (isFinished())
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        finishWithError(replyFailure(m_reply, QStringLiteral("HttpResponse")));
        return;
    }
    // "application/json;charset=utf-8" splits into two parts, the first of which matches. Any
    // other type succeeds unparsed, and readJsonResponse() can still parse it on request.
    if (!contentType().split(QLatin1Char(';')).contains(QStringLiteral("application/json"))) {
        finish();
        return;
    }
    QVariant value;
    const StatusResult failure = JsonHelper::parseReply(m_body, QStringLiteral("HttpResponse"), &value);
    if (!failure.isNull()) {
        finishWithError(failure);
        return;
    }
    // Set before finish(), so that a listener told of the end finds the JSON there.
    m_json = value;
    m_hasJson = true;
    finish();
}

void HttpResponse::replyProgress(qint64 received, qint64 total)
{
    if (isFinished())
        return;
    // An announced length past the bound fails before the body is read.
    if (total > g_maximumBodyBytes) {
        failTooLong();
        return;
    }
    // An unknown length arrives as -1 and passes the check above; replyReadyRead() then enforces
    // the bound alone. Larger counts are capped, as progress is kept in int.
    setProgress(int(qMin<qint64>(received, INT_MAX)), int(qMin<qint64>(total, INT_MAX)));
}
