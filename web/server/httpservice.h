#pragma once

#include "core/service.h"
#include "web/server/httpserverlimits.h"

#include <QHostAddress>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>

class HttpFileTransferResponse;
class HttpIncomingContext;
class HttpUploadFile;
class QNetworkAccessManager;
class QNetworkRequest;
class HttpRouteRegistration;
class HttpServerThread;
class RequestSignalScope;

// Everything HTTP of the program: the client actions the other services and the scripts ask for
// ("get", "post", "downloadFile", "uploadFile"), and the loopback server. Downloads and uploads
// reach only URLs that HttpTransferUrlCheck allows, and uploads send only files of a device's
// folder ("HTTP_007"). It runs the server while "isHttpServerEnabled" is on,
// keeps the routes other services claim ("registerRoute") and routes every incoming request to
// the one whose pattern matches, or answers "404 Not found".
//
// The server's port may be held by another program. The service starts anyway, so its other
// actions work, reports "HTTPSERV_002" and tries the listen again every listenRetryMs().
class HttpService : public Service
{
    Q_OBJECT

public:
    static constexpr int DefaultServerPort = 53099;
    // The port the server listens on (DefaultServerPort); tests choose 0 or a port they hold.
    static int serverPort();
    static void setServerPort(int port);
    static HttpServerLimits serverLimits();
    static void setServerLimits(const HttpServerLimits &limits);
    // Between listen attempts while the port is held (30000 ms); tests shorten it.
    static int listenRetryMs();
    static void setListenRetryMs(int milliseconds);
    // A GET or POST that receives nothing for this long fails (60000 ms), counted from when its
    // request goes out (see HttpClientNetwork); a download or upload (120000 ms), which libcurl
    // sends at once. Tests shorten both.
    static int requestTimeoutMs();
    static void setRequestTimeoutMs(int milliseconds);
    static int fileTimeoutMs();
    static void setFileTimeoutMs(int milliseconds);

    explicit HttpService(QObject *parent = nullptr);
    ~HttpService() override;

    // The port listened on now (the chosen one when serverPort() is 0); 0 when not listening.
    int listeningPort() const;
    bool isListening() const;
    // The claimed route names, in the order claimed.
    QStringList routeNames() const { return m_routeOrder; }

    // Starts or stops the server as the setting and the request say.
    StatusResult maybeManageHttpServer(bool enable);
    // Offers a complete request to the claimed routes, or answers 404.
    void routeRequest(HttpIncomingContext *context);

protected:
    StatusResult handleStart() override;
    StatusResult handleStop() override;

private slots:
    void handleGet(RequestSignalScope *scope);
    void handlePost(RequestSignalScope *scope);
    void handleDownloadFile(RequestSignalScope *scope);
    void handleUploadFile(RequestSignalScope *scope);
    void handleRegisterRoute(RequestSignalScope *scope);
    void onIncomingContextCreated(HttpIncomingContext *context);
    void onIsHttpServerEnabledChanged(bool enabled);
    void retryListen();
    void registrationRetired(HttpRouteRegistration *registration);

private:
    // The network layer neither asks for nor undoes a content encoding: the web service's own
    // "gzip" convention is handled here, and a compressed body reaches the caller as sent.
    static QNetworkRequest clientRequest(const QUrl &url, int timeoutMs);
    // The ports of the loopback server: configured and listened on.
    QList<int> ownPorts() const;
    // Runs `proceed` with the inward addresses the transfer may connect to once the URL passed the
    // transfer rules, otherwise `refuse` with the refusal.
    void checkTransferUrl(const QUrl &url, HttpFileTransferResponse *response,
                          std::function<void(const QList<QHostAddress> &)> proceed,
                          std::function<void(const StatusResult &)> refuse);
    void startDownload(const QUrl &url, const QList<QHostAddress> &inwardAllowed, const QString &fileName,
                       HttpFileTransferResponse *response);
    void startUpload(const QUrl &url, const QList<QHostAddress> &inwardAllowed, const QString &fileName,
                     HttpUploadFile *body, HttpFileTransferResponse *response);

    QNetworkAccessManager *m_network;
    QPointer<HttpServerThread> m_serverThread;
    QHash<QString, HttpRouteRegistration *> m_registry;
    QStringList m_routeOrder;
    QTimer m_retryTimer;
};
