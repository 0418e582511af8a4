/*
 * Carries one request from the link to a route and its reply back. The constructor takes the
 * request, cuts its path into tokens and registers with the link; maybeAssignRoute() ties it to a
 * route, and a respond call fills the response and writes it. The end comes from the response's
 * finished signal or from connectionClosed(); both lead to handleFinish(), which acts once and
 * either schedules the deletion or emits finished().
 */
#include "web/server/httpincomingcontext.h"

#include "core/jsonhelper.h"
#include "core/logbudget.h"
#include "web/server/httpconnectionlink.h"
#include "web/server/httproute.h"
#include "web/server/httpserverrequest.h"
#include "web/server/httpserverresponse.h"

#include <QMetaMethod>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QtDebug>

HttpIncomingContext::HttpIncomingContext(HttpServerRequest *request, const QSharedPointer<HttpConnectionLink> &link,
                                         QObject *parent)
    : HttpRequestHandler(parent), m_link(link), m_request(request), m_response(new HttpServerResponse(link, this))
{
    m_request->setParent(this);
    m_routeTokens = HttpRoute::getTokens(m_request->requestUrl().path());
    m_response->setHttpVersion(QString::fromLatin1(m_request->replyVersion()));
    connect(m_response, &HttpServerResponse::finished, this, &HttpIncomingContext::onResponseFinished);
    // Last, when request, tokens and response are set: from here on the link can queue calls to
    // this object.
    m_link->setHandler(this);
}

HttpIncomingContext::~HttpIncomingContext()
{
    m_link->setHandler(nullptr);
}

bool HttpIncomingContext::isValidCallback(const QString &callback)
{
    // \A and \z: "$" would also match before a final line feed.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z_$][A-Za-z0-9_$.]{0,127}\\z"));
    return pattern.match(callback).hasMatch();
}

bool HttpIncomingContext::isFinished() const
{
    return m_request->isFinished() && m_response->isFinished();
}

QString HttpIncomingContext::routeData(const QString &name) const
{
    // With the route "transaction/{transactionId}/start" and the path "/transaction/42/start",
    // transactionId has index 1 and the result is "42".
    const int index = m_route ? m_route->routeVariableIndex(name) : -1;
    if (index >= 0 && index < m_routeTokens.size())
        return m_routeTokens.at(index);
    // A handler serving several routes asks each for what only some of them carry (the
    // transaction list has no id): that is no fault. Asking before routing is.
    if (!m_route) {
        qWarning() << "HttpIncomingContext::routeData: context has not been routed or route does not contain the "
                      "requested data.";
    }
    return QString();
}

bool HttpIncomingContext::maybeAssignRoute(HttpRoute *route)
{
    if (m_route || !m_canRoute || !route) {
        qWarning() << "HttpIncomingContext: could not assign route because either the route has already been set or "
                      "the request has not finished.";
        return false;
    }
    // A mismatch is silent and leaves the context unrouted, so another route can be offered; after
    // a match, further offers are refused with a warning.
    if (!route->matches(m_routeTokens))
        return false;
    m_route = route;
    return true;
}

void HttpIncomingContext::respondWithText(const QString &text, const QString &responseCode, const QString &contentType)
{
    m_response->finishWhenComplete();
    m_response->setResponseCode(responseCode);
    m_response->setContentType(contentType);
    // Decided before write(), because the reply may count as sent as soon as its bytes are handed
    // over.
    prepareWrite();
    m_response->write(text.toUtf8());
}

void HttpIncomingContext::prepareWrite()
{
    static const QMetaMethod responseFinishedSignal = QMetaMethod::fromSignal(&HttpIncomingContext::responseFinished);
    static const QMetaMethod finishedSignal = QMetaMethod::fromSignal(&HttpIncomingContext::finished);
    // Checked anew for each reply, so a listener must connect, and autoDestroy be switched off,
    // before the respond call. By default, with no listener, this passes false.
    m_response->setWaitsForWritten(!m_autoDestroy || isSignalConnected(responseFinishedSignal)
                                   || isSignalConnected(finishedSignal));
}

QString HttpIncomingContext::callback() const
{
    return QUrlQuery(m_request->requestUrl()).queryItemValue(QStringLiteral("callback"), QUrl::FullyDecoded);
}

bool HttpIncomingContext::hasCallback() const
{
    return QUrlQuery(m_request->requestUrl()).hasQueryItem(QStringLiteral("callback"));
}

void HttpIncomingContext::refuseCallback()
{
    // The budget limits only the log lines per source; the reply below goes out in any case.
    if (HttpServerRequest::logBudget().allows(m_request->logSource()))
        qWarning() << "HttpIncomingContext: refusing the JSONP callback" << HttpServerRequest::loggable(callback());
    respondWithText(QStringLiteral("Bad Request"), QStringLiteral("400 Bad Request"), QStringLiteral("text/plain"));
}

void HttpIncomingContext::respondWithJson(const QVariant &value, const QString &responseCode)
{
    // Checked before the response is touched, so that a refusal starts from a clean one. An item
    // present but empty ("?callback=") is refused too, as the pattern needs at least one
    // character.
    if (hasCallback() && !isValidCallback(callback())) {
        refuseCallback();
        return;
    }
    const QByteArray json = JsonHelper::serialize(value);
    m_response->finishWhenComplete();
    m_response->setResponseCode(responseCode);
    prepareWrite();
    if (hasCallback()) {
        m_response->setContentType(QStringLiteral("application/javascript"));
        // The pattern lets only ASCII through, so toLatin1() loses nothing. The callback
        // "app.show" with the JSON [1] gives "app.show([1]);".
        m_response->write(callback().toLatin1() + '(' + json + ");");
    } else {
        m_response->setContentType(QStringLiteral("application/json"));
        m_response->write(json);
    }
}

void HttpIncomingContext::respondWithJson(QObject *object, const QStringList &ignoredProperties,
                                          const QString &responseCode)
{
    respondWithJson(QVariant(JsonHelper::qobject2qvariant(object, ignoredProperties)), responseCode);
}

void HttpIncomingContext::replyWritten(qint64 total)
{
    // The total counts from the start of the reply, not from the last report.
    m_response->written(total);
}

void HttpIncomingContext::connectionClosed()
{
    m_connected = false;
    // An unanswered request ends here without responseFinished(); a finished response has already
    // gone through handleFinish().
    if (!m_response->isFinished())
        handleFinish();
}

void HttpIncomingContext::onResponseFinished()
{
    // Emitted before handleFinish(), so listeners hear of the response before finished() or the
    // deletion.
    emit responseFinished();
    handleFinish();
}

void HttpIncomingContext::handleFinish()
{
    if (m_done)
        return;
    // Set before the signal below: a response that finishes after the client has left, or a
    // listener that calls back in, cannot end the context twice.
    m_done = true;
    if (m_autoDestroy) {
        // Nothing the connection says from now on matters: it need not be sent.
        m_link->setHandler(nullptr);
        // Not deleted at once, since this can run inside a signal of m_response, which was created
        // with this context as its parent.
        deleteLater();
    } else {
        emit finished();
    }
}
