#include "web/server/httpservice.h"

#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/logbudget.h"
#include "core/logscope.h"
#include "core/requestsignalscope.h"
#include "core/httpuploadrequest.h"
#include "web/client/httpclientnetwork.h"
#include "web/client/httpdownloadfile.h"
#include "web/client/httpdownloadreply.h"
#include "web/client/httpdownloadrequest.h"
#include "web/client/httpfiletransferresponse.h"
#include "web/client/httpgetrequest.h"
#include "web/server/httpincomingcontext.h"
#include "web/client/httppostrequest.h"
#include "web/client/httpresponse.h"
#include "web/server/httproute.h"
#include "web/server/httprouteregistration.h"
#include "web/server/httproutingrequest.h"
#include "web/server/httproutingresponse.h"
#include "web/server/httpserverrequest.h"
#include "web/server/httpserverthread.h"
#include "web/client/httptransferurlcheck.h"
#include "web/client/httptrust.h"
#include "web/client/httpuploadfile.h"
#include "platform/datafolder.h"
#include "web/client/httpuploadreply.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtDebug>

namespace {
int g_serverPort = HttpService::DefaultServerPort;
HttpServerLimits g_serverLimits;
int g_listenRetryMs = 30000;
int g_requestTimeoutMs = 60000;
int g_fileTimeoutMs = 120000;
// What a download may hold in memory between the socket and the file: past it the reply takes
// nothing more from the connection until the file has taken some. libcurl's pause and resume cost
// a turn of the event loop, so 1 MiB, which stays in the caches and whose pages are soon made,
// ran 16 MiB and 256 MiB downloads faster than 8 MiB did, at a third of the memory
// (bench/RESULTS.md, the run after the move to libcurl).
constexpr qint64 DownloadReadBufferBytes = 1 * 1024 * 1024;
// A form field a script fills from a reply (a step's parameters) can be long: a post's line
// quotes this much of each, enough for any identifier or code a diagnosis needs.
constexpr int LoggedFieldChars = 500;

// The reply's response, built so that its end runs in the log scope of the request's sender:
// the failure it logs and whatever the sender does about it are the sender's lines.
HttpResponse *responseInScope(QNetworkReply *reply, ServiceRequest *request)
{
    HttpResponse *response = nullptr;
    LogScope::carryOver(reply, &QNetworkReply::finished, [&] { response = new HttpResponse(reply, request); });
    return response;
}
}

int HttpService::serverPort()
{
    return g_serverPort;
}

void HttpService::setServerPort(int port)
{
    g_serverPort = port;
}

HttpServerLimits HttpService::serverLimits()
{
    return g_serverLimits;
}

void HttpService::setServerLimits(const HttpServerLimits &limits)
{
    g_serverLimits = limits;
}

int HttpService::listenRetryMs()
{
    return g_listenRetryMs;
}

void HttpService::setListenRetryMs(int milliseconds)
{
    g_listenRetryMs = milliseconds;
}

int HttpService::requestTimeoutMs()
{
    return g_requestTimeoutMs;
}

void HttpService::setRequestTimeoutMs(int milliseconds)
{
    g_requestTimeoutMs = milliseconds;
}

int HttpService::fileTimeoutMs()
{
    return g_fileTimeoutMs;
}

void HttpService::setFileTimeoutMs(int milliseconds)
{
    g_fileTimeoutMs = milliseconds;
}

HttpService::HttpService(QObject *parent) : Service(parent)
{
    // The system's proxy and CA certificates, for the web service's requests and the transfers
    // alike.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    HttpTrust::adoptNamedStores();
    // It times a request's silence from when the request goes out, not while it waits its turn.
    m_network = new HttpClientNetwork(this);
    setDefaultIdentifier();
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &HttpService::retryListen);
    connect(FerrowSettings::Instance(), &FerrowSettings::isHttpServerEnabledChanged, this,
            &HttpService::onIsHttpServerEnabledChanged);
}

HttpService::~HttpService()
{
    for (HttpRouteRegistration *registration : qAsConst(m_registry))
        disconnect(registration, nullptr, this, nullptr);
    if (m_serverThread)
        delete m_serverThread.data();
}

int HttpService::listeningPort() const
{
    return isListening() ? m_serverThread->port() : 0;
}

bool HttpService::isListening() const
{
    return m_serverThread && m_serverThread->isListening();
}

StatusResult HttpService::handleStart()
{
    const StatusResult server = maybeManageHttpServer(true);
    if (server.isFailure())
        reportError(server);
    registerRequestHelper(QStringLiteral("get"), QStringLiteral("HttpGetRequest"));
    registerRequestHelper(QStringLiteral("post"), QStringLiteral("HttpPostRequest"));
    registerRequestHelper(QStringLiteral("downloadFile"), QStringLiteral("HttpDownloadRequest"));
    registerRequestHelper(QStringLiteral("uploadFile"), QStringLiteral("HttpUploadRequest"));
    registerRequestHelper(QStringLiteral("registerRoute"), QStringLiteral("HttpRoutingRequest"));
    return ErrorProvider::Helper().Success();
}

StatusResult HttpService::handleStop()
{
    return maybeManageHttpServer(false);
}

StatusResult HttpService::maybeManageHttpServer(bool enable)
{
    if (!enable) {
        m_retryTimer.stop();
        if (m_serverThread) {
            qDebug() << "HttpService: stopped listening";
            m_serverThread->stopAndDestroy();
            m_serverThread = nullptr;
        }
        return ErrorProvider::Helper().Success();
    }
    if (!FerrowSettings::Instance()->isHttpServerEnabled() || isListening())
        return ErrorProvider::Helper().Success();

    if (m_serverThread)
        m_serverThread->stopAndDestroy();
    m_serverThread = new HttpServerThread(this);
    m_serverThread->setLimits(g_serverLimits);
    const QHostAddress address(QHostAddress::LocalHost);
    if (m_serverThread->start(g_serverPort, address)) {
        m_retryTimer.stop();
        connect(m_serverThread.data(), &HttpServerThread::createdIncomingContext, this,
                &HttpService::onIncomingContextCreated);
        qDebug() << "HttpService: listening on" << address.toString() << m_serverThread->port();
        return ErrorProvider::Helper().Success();
    }
    const QString error = m_serverThread->errorString();
    m_serverThread->stopAndDestroy();
    m_serverThread = nullptr;
    m_retryTimer.start(g_listenRetryMs);
    return ErrorProvider::Helper().Warning(QStringLiteral("HTTPSERV_002"), QStringLiteral("HttpService"),
                                           {address.toString(), g_serverPort, error});
}

void HttpService::retryListen()
{
    if (!FerrowSettings::Instance()->isHttpServerEnabled() || isListening())
        return;
    qDebug() << "HttpService: trying the listen again";
    maybeManageHttpServer(true);
}

void HttpService::onIsHttpServerEnabledChanged(bool enabled)
{
    const StatusResult result = maybeManageHttpServer(enabled);
    if (result.isFailure())
        reportError(result);
}

QNetworkRequest HttpService::clientRequest(const QUrl &url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept-Encoding", " ");
    request.setTransferTimeout(timeoutMs);
    return request;
}

void HttpService::handleGet(RequestSignalScope *scope)
{
    auto *request = qobject_cast<HttpGetRequest *>(scope->request());
    qDebug() << "HttpService::get:" << request->url().toString();
    QNetworkReply *reply = m_network->get(clientRequest(request->url(), g_requestTimeoutMs));
    scope->setResponse(responseInScope(reply, request));
}

void HttpService::handlePost(RequestSignalScope *scope)
{
    auto *request = qobject_cast<HttpPostRequest *>(scope->request());
    const QVariantMap params = request->params();
    // One line for the call and its fields: a transaction makes several posts, and a line per
    // field wrote most of what a failing one logs.
    QStringList fields;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        fields << QStringLiteral("\"%1\" = \"%2\"")
                      .arg(it.key(), LogBudget::clipped(it.value().toString(), LoggedFieldChars));
    qDebug().noquote() << "HttpService::post:" << QStringLiteral("\"%1\"").arg(request->url().toString()) << "with"
                       << (fields.isEmpty() ? QStringLiteral("no fields") : fields.join(QStringLiteral(", ")));
    QNetworkRequest network = clientRequest(request->url(), g_requestTimeoutMs);
    network.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = m_network->post(network, HttpPostRequest::formBody(params));
    scope->setResponse(responseInScope(reply, request));
}

QList<int> HttpService::ownPorts() const
{
    return {g_serverPort, listeningPort()};
}

void HttpService::checkTransferUrl(const QUrl &url, HttpFileTransferResponse *response,
                                   std::function<void(const QList<QHostAddress> &)> proceed,
                                   std::function<void(const StatusResult &)> refuse)
{
    auto *check = new HttpTransferUrlCheck(url, ownPorts(), response);
    connect(check, &HttpTransferUrlCheck::checked, response,
            [check, response, proceed, refuse](const StatusResult &result) {
                check->deleteLater();
                if (response->isFinished())
                    return;
                if (result.isFailure())
                    refuse(result);
                else
                    proceed(check->inwardAllowed());
            });
    check->start();
}

void HttpService::handleDownloadFile(RequestSignalScope *scope)
{
    auto *request = qobject_cast<HttpDownloadRequest *>(scope->request());
    qDebug() << "HttpService::downloadFile: downloading from" << request->url().left(300);
    auto *response = new HttpFileTransferResponse(request);
    scope->setResponse(response);
    const QUrl url(request->url());
    const QString fileName = request->fileName();
    checkTransferUrl(
        url, response,
        [this, url, fileName, response](const QList<QHostAddress> &inwardAllowed) {
            startDownload(url, inwardAllowed, fileName, response);
        },
        [fileName, response](const StatusResult &refusal) { response->failDownload(fileName, refusal); });
}

void HttpService::startDownload(const QUrl &url, const QList<QHostAddress> &inwardAllowed, const QString &fileName,
                                HttpFileTransferResponse *response)
{
    // Redirects are followed by the response, each once its URL passed the same check. Each GET
    // is made by libcurl, not the network access manager: see HttpDownloadReply. It shares the
    // manager's cookies, as the GET and POST requests to the service do.
    QPointer<QNetworkAccessManager> network = m_network;
    auto fetch = [network](const QUrl &target, const QList<QHostAddress> &allowed) -> QNetworkReply * {
        if (!network)
            return nullptr;
        auto *reply = new HttpDownloadReply(clientRequest(target, g_fileTimeoutMs), network->cookieJar());
        reply->restrictInwardAddresses(allowed);
        // Without a bound the reply reads ahead of the disk into memory without limit.
        reply->setReadBufferSize(DownloadReadBufferBytes);
        return reply;
    };
    QNetworkReply *reply = fetch(url, inwardAllowed);
    auto *file = new HttpDownloadFile;
    // A failure is kept in the download file and reported by the response.
    file->open(fileName, reply, true);
    response->download(reply, fileName, file, ownPorts(), fetch);
}

void HttpService::handleUploadFile(RequestSignalScope *scope)
{
    auto *request = qobject_cast<HttpUploadRequest *>(scope->request());
    qDebug() << "HttpService::uploadFile: uploading to" << request->url().left(300);
    HttpUploadFile *body = request->data().isNull()
        ? new HttpUploadFile(request->fileName(), request->fileVariable(), request->params())
        : new HttpUploadFile(request->data(), request->fileName(), request->fileVariable(), request->params());
    auto *response = new HttpFileTransferResponse(request);
    scope->setResponse(response);
    // Only what a device left in its own folder goes out: not the log, not the settings, not
    // any other file of the user's that a step names. A missing file is refused below.
    if (request->data().isNull() && QFileInfo::exists(request->fileName())
        && !DataFolder::isInDeviceFolder(request->fileName())) {
        qWarning() << "HttpService::uploadFile: refusing a file outside the device folders:" << request->fileName();
        response->failUpload(request->fileName(), body,
                             ErrorProvider::Helper().Warning(QStringLiteral("HTTP_007"), QStringLiteral("HttpService"),
                                                             {request->fileName()}));
        return;
    }
    const QUrl url(request->url());
    const QString fileName = request->fileName();
    body->setParent(response);
    checkTransferUrl(
        url, response,
        [this, url, fileName, body, response](const QList<QHostAddress> &inwardAllowed) {
            startUpload(url, inwardAllowed, fileName, body, response);
        },
        [fileName, body, response](const StatusResult &refusal) { response->failUpload(fileName, body, refusal); });
}

void HttpService::startUpload(const QUrl &url, const QList<QHostAddress> &inwardAllowed, const QString &fileName,
                              HttpUploadFile *body, HttpFileTransferResponse *response)
{
    const StatusResult opened = body->openForUpload();
    if (opened.isFailure()) {
        response->failUpload(fileName, body, opened);
        return;
    }
    QNetworkRequest network = clientRequest(url, g_fileTimeoutMs);
    network.setRawHeader("Content-Type", "multipart/form-data; boundary=" + body->multiPartBoundary().toLatin1());
    network.setRawHeader("Accept", "text/html");
    network.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    // Made by libcurl, not the network access manager: see HttpUploadReply. It shares the
    // manager's cookies, as the GET and POST requests to the service do.
    auto *reply = new HttpUploadReply(network, body, m_network->cookieJar());
    reply->restrictInwardAddresses(inwardAllowed);
    response->upload(reply, fileName, body);
}

void HttpService::handleRegisterRoute(RequestSignalScope *scope)
{
    auto *request = qobject_cast<HttpRoutingRequest *>(scope->request());
    auto *response = new HttpRoutingResponse(request);
    scope->setResponse(response);
    if (m_registry.contains(request->name())) {
        response->finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("HTTPSERV_001"),
                                                                  QStringLiteral("HttpService"), {request->name()}));
        return;
    }
    auto *registration = new HttpRouteRegistration(new HttpRoute(request->name(), request->route()), this);
    connect(registration, &HttpRouteRegistration::retired, this, &HttpService::registrationRetired);
    m_registry.insert(request->name(), registration);
    m_routeOrder.append(request->name());
    response->setRegistration(registration);
    // At once, so the claimant's slot is connected before its request call returns.
    response->finish();
}

void HttpService::registrationRetired(HttpRouteRegistration *registration)
{
    const QString name = registration->route()->name();
    if (m_registry.value(name) != registration)
        return;
    m_registry.remove(name);
    m_routeOrder.removeOne(name);
}

void HttpService::onIncomingContextCreated(HttpIncomingContext *context)
{
    // The server hands over only contexts whose request is complete.
    routeRequest(context);
}

void HttpService::routeRequest(HttpIncomingContext *context)
{
    // Refused before any route runs, so a refused request has no effect either.
    if (context->hasCallback() && !HttpIncomingContext::isValidCallback(context->callback())) {
        context->refuseCallback();
        return;
    }
    for (const QString &name : qAsConst(m_routeOrder)) {
        if (m_registry.value(name)->maybeRoute(context))
            return;
    }
    if (HttpServerRequest::logBudget().allows(context->request()->logSource()))
        qWarning() << "HttpService: incoming request not handled."
                   << HttpServerRequest::loggable(context->request()->requestUrl().toString())
                   << HttpServerRequest::loggable(context->routeTokens());
    context->respondWithText(QStringLiteral("Unknown route"), QStringLiteral("404 Not found"),
                             QStringLiteral("plain/text"));
}
