#pragma once

#include "web/server/httprequesthandler.h"
#include "web/server/httproute.h"

#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

class HttpConnectionLink;
class HttpServerRequest;
class HttpServerResponse;

// One complete request of the loopback server with its reply, handed to the routes on the GUI
// thread. Answered once, with respondWithJson or respondWithText. It deletes itself once the
// reply has reached the client, or once the client is gone unanswered (a route that answers
// later keeps a QPointer); with autoDestroy off it emits finished() instead and stays.
// When nobody waits for that moment (autoDestroy on, nothing connected to responseFinished()
// or finished()), the reply counts as sent once it is handed to the server thread: the context
// goes at once, and the server thread sends nothing back.
class HttpIncomingContext : public HttpRequestHandler
{
    Q_OBJECT
    Q_PROPERTY(HttpServerRequest *request READ request)
    Q_PROPERTY(HttpServerResponse *response READ response)
    Q_PROPERTY(bool autoDestroy READ autoDestroy WRITE setAutoDestroy)
    Q_PROPERTY(bool isFinished READ isFinished)

public:
    // Takes the request, complete, as its child.
    HttpIncomingContext(HttpServerRequest *request, const QSharedPointer<HttpConnectionLink> &link,
                        QObject *parent = nullptr);
    ~HttpIncomingContext() override;

    // A JSONP callback must be a plain script name, or any page text would be served as script.
    static bool isValidCallback(const QString &callback);

    HttpServerRequest *request() const { return m_request; }
    HttpServerResponse *response() const { return m_response; }
    bool autoDestroy() const { return m_autoDestroy; }
    void setAutoDestroy(bool autoDestroy) { m_autoDestroy = autoDestroy; }
    bool canRoute() const { return m_canRoute; }
    bool isRouteAssigned() const { return m_route != nullptr; }
    bool isFinished() const;
    // False once the client is gone: a reply then does nothing.
    bool isConnected() const { return m_connected; }
    QStringList routeTokens() const { return m_routeTokens; }

    // The path token at the position of the route's variable; a null text when unrouted (with a
    // warning) or when the route has no such variable.
    QString routeData(const QString &name) const;
    // Assigns the route only when it matches this request.
    bool maybeAssignRoute(HttpRoute *route);

    void respondWithText(const QString &text, const QString &responseCode, const QString &contentType);
    // JSON, or JSONP when the request has a "callback" query item: callback + "(" + JSON + ");".
    // A callback that is no plain script name gets "400 Bad Request" without it.
    void respondWithJson(const QVariant &value, const QString &responseCode = QStringLiteral("200 OK"));
    void respondWithJson(QObject *object, const QStringList &ignoredProperties,
                         const QString &responseCode = QStringLiteral("200 OK"));
    // The refusal of a request with a callback that is no plain script name.
    void refuseCallback();
    // The "callback" query item, empty when none.
    QString callback() const;
    bool hasCallback() const;

signals:
    void requestFinished();
    void responseFinished();
    void finished();

private:
    // From the server thread, through the link.
    void replyWritten(qint64 total) override;
    void connectionClosed() override;
    void onResponseFinished();
    void handleFinish();
    void prepareWrite();

    QSharedPointer<HttpConnectionLink> m_link;
    HttpServerRequest *m_request;
    HttpServerResponse *m_response;
    QPointer<HttpRoute> m_route;
    QStringList m_routeTokens;
    bool m_canRoute = true;
    bool m_autoDestroy = true;
    bool m_connected = true;
    bool m_done = false;
};
