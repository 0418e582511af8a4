#include "web/client/httpcurlreply.h"

#include "web/client/curllibrary.h"
#include "web/client/httptransferurlcheck.h"
#include "web/client/httptruststore.h"

#include <QHash>
#include <QLocale>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QtDebug>

#include <algorithm>

namespace {
// What a reader takes is kept for it in one buffer: its front is cut once this much is read.
constexpr int KeptCompactBytes = 1024 * 1024;

// The Accept-Language the network layer sends: the system's language, then any.
QByteArray acceptLanguage()
{
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return "en,*";
    if (locale.startsWith(QLatin1String("en-")))
        return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

// The network layer's error number for an error status.
QNetworkReply::NetworkError statusError(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

// An address as the system reaches it: an IPv4 address written inside IPv6 is the IPv4 one.
QHostAddress plain(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4) : address;
}

// The transfers running, by number, for the TLS contexts that name them.
QHash<quint64, HttpCurlReply *> &runningBySerial()
{
    static QHash<quint64, HttpCurlReply *> running;
    return running;
}

int serialIndex()
{
    static const int index = CurlLibrary::instance()->CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr,
                                                                              nullptr, nullptr, nullptr);
    return index;
}

bool receivingFailure(CURLcode result)
{
    return result == CURLE_RECV_ERROR || result == CURLE_PARTIAL_FILE || result == CURLE_SSL_SHUTDOWN_FAILED
        || result == CURLE_HTTP2_STREAM || result == CURLE_GOT_NOTHING;
}
} // namespace

HttpCurlReply::HttpCurlReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                             QIODevice *body, QNetworkCookieJar *cookies, QObject *parent)
    : QNetworkReply(parent), m_cookies(cookies), m_body(body), m_bodyStart(body ? body->pos() : 0),
      m_bodySize(body ? body->size() - body->pos() : 0), m_post(operation == QNetworkAccessManager::PostOperation)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_silenceMs = request.transferTimeout();
    m_inactivity.setSingleShot(true);
    connect(&m_inactivity, &QTimer::timeout, this, &HttpCurlReply::silenceCheck);
    QTimer::singleShot(0, this, &HttpCurlReply::start);
    static quint64 lastSerial = 0;
    m_serial = ++lastSerial;
    runningBySerial().insert(m_serial, this);
}

HttpCurlReply::~HttpCurlReply()
{
    runningBySerial().remove(m_serial);
    releaseHandle();
}

void HttpCurlReply::restrictInwardAddresses(const QList<QHostAddress> &allowed)
{
    m_restrictInward = true;
    m_inwardAllowed.clear();
    for (const QHostAddress &address : allowed)
        m_inwardAllowed.append(plain(address));
}

QString HttpCurlReply::shownUrl() const
{
    return url().toString(QUrl::RemoveUserInfo).left(300);
}

void HttpCurlReply::start()
{
    if (m_finished)
        return;
    const QString scheme = url().scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        finishTransfer(ProtocolUnknownError, QStringLiteral("Protocol \"%1\" is unknown").arg(scheme));
        return;
    }
    if (m_post && !m_body) {
        finishTransfer(UnknownNetworkError, QStringLiteral("The upload body is gone"));
        return;
    }
    CurlMulti *multi = CurlMulti::instance();
    if (!multi) {
        finishTransfer(UnknownNetworkError, QStringLiteral("The transfer library (libcurl) cannot be loaded"));
        return;
    }
    // An HTTPS transfer goes on once the trusted certificates are read, off this thread.
    if (url().scheme().toLower() == QLatin1String("https") && !m_trustStore) {
        HttpTrustStore *trust = HttpTrustStore::instance();
        m_trustStore = trust->acquire();
        if (!m_trustStore) {
            connect(trust, &HttpTrustStore::ready, this, &HttpCurlReply::start, Qt::UniqueConnection);
            return;
        }
        disconnect(trust, &HttpTrustStore::ready, this, &HttpCurlReply::start);
    }
    m_easy = CurlLibrary::instance()->curl_easy_init();
    if (!m_easy || !configure())
        return;
    touch();
    if (!multi->add(m_easy, this, this))
        finishTransfer(UnknownNetworkError, QStringLiteral("The transfer library (libcurl) refused the transfer"));
}

bool HttpCurlReply::configure()
{
    const CurlLibrary *curl = CurlLibrary::instance();
    const auto set = [this, curl](CURLoption option, auto value) { curl->curl_easy_setopt(m_easy, option, value); };
    set(CURLOPT_PRIVATE, static_cast<void *>(this));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, m_curlError);
    // Credentials in the URL go to the server in whatever scheme it asks for.
    set(CURLOPT_URL, url().toEncoded(QUrl::RemoveFragment).constData());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));
    // Redirects are the caller's: each hop is checked before it is asked for.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HEADERFUNCTION, &HttpCurlReply::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void *>(this));
    set(CURLOPT_WRITEFUNCTION, &HttpCurlReply::onBody);
    set(CURLOPT_WRITEDATA, static_cast<void *>(this));
    set(CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
    set(CURLOPT_PREREQFUNCTION, &HttpCurlReply::onConnected);
    set(CURLOPT_PREREQDATA, static_cast<void *>(this));
    set(CURLOPT_USERAGENT, "Mozilla/5.0");

    QNetworkRequest sent = request();
    const bool loadCookies =
        sent.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic).toInt()
        == QNetworkRequest::Automatic;
    if (m_cookies && loadCookies && !sent.hasRawHeader("Cookie")) {
        const QList<QNetworkCookie> cookies = m_cookies->cookiesForUrl(url());
        if (!cookies.isEmpty())
            sent.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
    }
    for (const QByteArray &name : sent.rawHeaderList()) {
        const QByteArray value = sent.rawHeader(name).trimmed();
        // libcurl writes the Host line (with the port when it is not the scheme's) and the
        // body's length itself; an empty value only keeps the network layer from adding one.
        if (value.isEmpty() || name.compare("Host", Qt::CaseInsensitive) == 0
            || name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            continue;
        m_headersOut = curl->curl_slist_append(m_headersOut, QByteArray(name + ": " + value).constData());
    }
    if (!sent.hasRawHeader("Accept-Language"))
        m_headersOut = curl->curl_slist_append(m_headersOut, "Accept-Language: " + acceptLanguage());
    // The body goes at once: a server that ignores "Expect" would cost a second's wait.
    m_headersOut = curl->curl_slist_append(m_headersOut, "Expect:");
    set(CURLOPT_HTTPHEADER, m_headersOut);

    if (m_post) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_bodySize));
        set(CURLOPT_READFUNCTION, &HttpCurlReply::onRead);
        set(CURLOPT_READDATA, static_cast<void *>(this));
        set(CURLOPT_SEEKFUNCTION, &HttpCurlReply::onSeek);
        set(CURLOPT_SEEKDATA, static_cast<void *>(this));
        set(CURLOPT_UPLOAD_BUFFERSIZE, BodyBlockBytes);
        set(CURLOPT_XFERINFOFUNCTION, &HttpCurlReply::onProgress);
        set(CURLOPT_XFERINFODATA, static_cast<void *>(this));
        set(CURLOPT_NOPROGRESS, 0L);
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    configureProxy();
    // A plain transfer has nothing to verify (its proxies are plain or SOCKS too, and a redirect
    // is a reply of its own): the trust's set-up would only cost it time.
    if (url().scheme().toLower() == QLatin1String("https"))
        configureTrust();
    return true;
}

void HttpCurlReply::configureProxy()
{
    const CurlLibrary *curl = CurlLibrary::instance();
    const bool secure = url().scheme().toLower() == QLatin1String("https");
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url()));
    if (!proxies.isEmpty())
        proxy = proxies.first();
    QByteArray scheme;
    if (proxy.type() == QNetworkProxy::HttpProxy || (proxy.type() == QNetworkProxy::HttpCachingProxy && !secure))
        scheme = "http";
    else if (proxy.type() == QNetworkProxy::Socks5Proxy)
        scheme = "socks5h";
    if (scheme.isEmpty() || proxy.hostName().isEmpty()) {
        // Never the proxy of libcurl's own environment variables: the system configuration decides.
        curl->curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
        return;
    }
    QString host = proxy.hostName();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    m_proxyName = host.toUtf8() + ':' + QByteArray::number(proxy.port());
    m_throughProxy = true;
    curl->curl_easy_setopt(m_easy, CURLOPT_PROXY, QByteArray(scheme + "://" + m_proxyName).constData());
    // Nor the exceptions of its variables (it reads NO_PROXY too, the network layer only no_proxy):
    // the configuration gave this proxy for this URL.
    curl->curl_easy_setopt(m_easy, CURLOPT_NOPROXY, "");
    curl->curl_easy_setopt(m_easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!proxy.user().isEmpty()) {
        m_proxyCredentialsGiven = true;
        curl->curl_easy_setopt(m_easy, CURLOPT_PROXYUSERNAME, proxy.user().toUtf8().constData());
        curl->curl_easy_setopt(m_easy, CURLOPT_PROXYPASSWORD, proxy.password().toUtf8().constData());
        curl->curl_easy_setopt(m_easy, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
    }
}

void HttpCurlReply::configureTrust()
{
    const CurlLibrary *curl = CurlLibrary::instance();
    // libcurl reads no certificates of its own (NULL turns its built-in bundle and folder off, and
    // it has no fallback to the TLS library's defaults): left to look CAs up in a hashed folder,
    // the TLS library does it inside the handshake, on this thread. Every connection's context
    // gets the store HttpTrustStore built instead, and none is kept in libcurl's cache.
    curl->curl_easy_setopt(m_easy, CURLOPT_CAINFO, static_cast<const char *>(nullptr));
    curl->curl_easy_setopt(m_easy, CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    curl->curl_easy_setopt(m_easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl->curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_FUNCTION, &HttpCurlReply::onTlsContext);
    curl->curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_DATA, static_cast<void *>(this));
}

CURLcode HttpCurlReply::onTlsContext(CURL *, void *context, void *self)
{
    auto *reply = static_cast<HttpCurlReply *>(self);
    const CurlLibrary *curl = CurlLibrary::instance();
    auto *tls = static_cast<SSL_CTX *>(context);
    // Shared, counted: the context keeps the store as long as libcurl keeps the connection.
    curl->SSL_CTX_set1_cert_store(tls, reply->m_trustStore);
    // libcurl takes a TLS stream that ends without close_notify as ended; for a body that has
    // neither length nor chunks the close_notify is all there is to tell its end from a cut.
    if (!reply->m_post) {
        curl->SSL_CTX_clear_options(tls, SSL_OP_IGNORE_UNEXPECTED_EOF);
        curl->SSL_CTX_set_info_callback(tls, &HttpCurlReply::onTlsEvent);
    }
    return CURLE_OK;
}

void HttpCurlReply::nameTransferOnTlsContext()
{
    // A connection kept from an earlier transfer serves this one now: its context names this.
    const CurlLibrary *curl = CurlLibrary::instance();
    curl_tlssessioninfo *session = nullptr;
    if (curl->curl_easy_getinfo(m_easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session
        || session->backend != CURLSSLBACKEND_OPENSSL || !session->internals)
        return;
    SSL_CTX *context = curl->SSL_get_SSL_CTX(static_cast<const SSL *>(session->internals));
    curl->SSL_CTX_set_ex_data(context, serialIndex(), reinterpret_cast<void *>(quintptr(m_serial)));
}

void HttpCurlReply::onTlsEvent(const SSL *tls, int where, int value)
{
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xff) != SSL_AD_CLOSE_NOTIFY)
        return;
    const CurlLibrary *curl = CurlLibrary::instance();
    const auto serial = quint64(quintptr(curl->SSL_CTX_get_ex_data(curl->SSL_get_SSL_CTX(tls), serialIndex())));
    if (HttpCurlReply *reply = runningBySerial().value(serial))
        reply->m_closeNotifyRead = true;
}

bool HttpCurlReply::endedWithoutCloseNotify() const
{
    if (m_post || m_closeNotifyRead || url().scheme().toLower() != QLatin1String("https") || !m_headDone)
        return false;
    if (m_status == 204 || m_status == 304 || hasRawHeader("Content-Length"))
        return false;
    const QByteArray codings = rawHeader("Transfer-Encoding").toLower();
    return !codings.trimmed().endsWith("chunked");
}

int HttpCurlReply::onConnected(void *self, char *primaryIp, char *, int, int)
{
    auto *reply = static_cast<HttpCurlReply *>(self);
    if (!reply->m_post)
        reply->nameTransferOnTlsContext();
    if (!reply->m_restrictInward || reply->m_throughProxy)
        return CURL_PREREQFUNC_OK;
    const QHostAddress address = plain(QHostAddress(QString::fromLatin1(primaryIp)));
    if (!HttpTransferUrlCheck::isInwardAddress(address) || reply->m_inwardAllowed.contains(address))
        return CURL_PREREQFUNC_OK;
    qWarning().noquote() << "HttpCurlReply: refusing the connection of" << reply->shownUrl() << "to"
                         << address.toString();
    reply->m_addressRefused = true;
    reply->failInCallback(ContentAccessDenied,
                          QStringLiteral("The connection went to %1, a loopback, link-local or unspecified address "
                                         "that is not the web service's")
                              .arg(address.toString()));
    return CURL_PREREQFUNC_ABORT;
}

size_t HttpCurlReply::onHeader(char *line, size_t size, size_t count, void *self)
{
    auto *reply = static_cast<HttpCurlReply *>(self);
    const size_t bytes = size * count;
    reply->touch();
    reply->m_headBytes += int(std::min<size_t>(bytes, ReplyHeadMaxBytes + 1));
    // The status line, the fields and the empty line that ends them.
    if (++reply->m_headLines > ReplyHeadMaxLines + 2 || reply->m_headBytes > ReplyHeadMaxBytes) {
        reply->failInCallback(ProtocolFailure,
                              QStringLiteral("The answer's head passes %1 lines or %2 bytes")
                                  .arg(ReplyHeadMaxLines)
                                  .arg(ReplyHeadMaxBytes));
        return 0;
    }
    reply->headLine(QByteArray(line, int(bytes)));
    return bytes;
}

void HttpCurlReply::headLine(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new answer (after an interim one, or a demand for credentials answered), with bounds
        // of its own.
        m_headLines = 1;
        m_headBytes = line.size();
        m_headers.clear();
        m_headDone = false;
        const QList<QByteArray> parts = line.split(' ');
        m_status = parts.value(1).toInt();
        m_reason = line.mid(line.indexOf(' ', line.indexOf(' ') + 1) + 1);
        if (parts.size() < 3)
            m_reason.clear();
        return;
    }
    if (line.isEmpty()) {
        if (m_status >= 200 && !m_headDone)
            headComplete();
        return;
    }
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_headers.isEmpty()) {
        // A folded line continues the header before it.
        m_headers.last().second += ' ' + line.trimmed();
        return;
    }
    const int colon = line.indexOf(':');
    if (colon > 0)
        m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
}

void HttpCurlReply::headComplete()
{
    // An answer that demands credentials libcurl will give is not the final one.
    m_headDone = true;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, m_reason);
    // Fields given more than once are joined as the network layer joins them; one hash lookup
    // each, so that the head costs its length.
    QList<QPair<QByteArray, QByteArray>> joined;
    QHash<QByteArray, int> indexOf;
    for (const auto &header : qAsConst(m_headers)) {
        const QByteArray key = header.first.toLower();
        const auto found = indexOf.constFind(key);
        if (found == indexOf.constEnd()) {
            indexOf.insert(key, joined.size());
            joined.append(header);
            continue;
        }
        QByteArray &value = joined[found.value()].second;
        // The same length given twice is one length.
        if (key == "content-length" && value == header.second)
            continue;
        value += (key == "set-cookie" ? "\n" : ", ") + header.second;
    }
    for (const auto &header : qAsConst(joined))
        setRawHeader(header.first, header.second);
    m_metaPending = true;
}

size_t HttpCurlReply::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *reply = static_cast<HttpCurlReply *>(self);
    const size_t bytes = size * count;
    reply->touch();
    if (reply->m_callbackError != NoError)
        return 0;
    const qint64 bound = reply->m_post ? reply->answerBodyBound() : reply->readBufferSize();
    if (reply->m_post && bound > 0 && reply->m_bodyReceived + qint64(bytes) > bound) {
        qWarning().noquote() << "HttpCurlReply: the answer from" << reply->shownUrl() << "passes" << bound << "bytes";
        reply->m_answerTooLong = true;
        reply->failInCallback(ProtocolFailure, QStringLiteral("Data corrupted"));
        return 0;
    }
    // Back-pressure: libcurl keeps this piece and stops reading until the reader makes room.
    if (!reply->m_post && bound > 0 && reply->keptUnread() >= bound) {
        reply->m_paused = true;
        reply->m_pauseNoted = false;
        return CURL_WRITEFUNC_PAUSE;
    }
    // One block, made once at the bound's size and kept until the reply goes: grown piece by
    // piece and freed whenever the reader had taken all, it cost a page fault every few KiB.
    if (!reply->m_post && bound > 0 && reply->m_kept.capacity() < int(bound + ReceiveBufferBytes))
        reply->m_kept.reserve(int(bound + ReceiveBufferBytes));
    if (reply->m_keptPos >= KeptCompactBytes || reply->m_keptPos == reply->m_kept.size()) {
        reply->m_kept.remove(0, reply->m_keptPos);
        reply->m_keptPos = 0;
    }
    reply->m_kept.append(data, int(bytes));
    reply->m_bodyReceived += qint64(bytes);
    reply->m_bodyPending = true;
    return bytes;
}

size_t HttpCurlReply::onRead(char *buffer, size_t size, size_t count, void *self)
{
    auto *reply = static_cast<HttpCurlReply *>(self);
    if (!reply->m_body) {
        reply->failInCallback(UnknownNetworkError, QStringLiteral("The upload body is gone"));
        return CURL_READFUNC_ABORT;
    }
    const qint64 done = reply->m_body->pos() - reply->m_bodyStart;
    const qint64 wanted = std::min<qint64>(qint64(size * count), reply->m_bodySize - done);
    if (wanted <= 0)
        return 0;
    const qint64 got = reply->m_body->read(buffer, wanted);
    if (got <= 0) {
        // The body promised more than it gives (a file cut short while it is sent): the
        // server would wait for bytes that never come.
        reply->failInCallback(
            UnknownNetworkError,
            QStringLiteral("Could not read the upload body after %1 of %2 bytes").arg(done).arg(reply->m_bodySize));
        return CURL_READFUNC_ABORT;
    }
    reply->touch();
    return size_t(got);
}

int HttpCurlReply::onSeek(void *self, curl_off_t offset, int origin)
{
    auto *reply = static_cast<HttpCurlReply *>(self);
    if (origin != SEEK_SET || !reply->m_body || !reply->m_body->seek(reply->m_bodyStart + offset))
        return CURL_SEEKFUNC_CANTSEEK;
    return CURL_SEEKFUNC_OK;
}

int HttpCurlReply::onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    auto *reply = static_cast<HttpCurlReply *>(self);
    if (qint64(sent) != reply->m_uploaded) {
        reply->m_uploaded = qint64(sent);
        reply->touch();
    }
    return 0;
}

void HttpCurlReply::failInCallback(NetworkError code, const QString &text)
{
    if (m_callbackError != NoError)
        return;
    m_callbackError = code;
    m_callbackText = text;
}

void HttpCurlReply::afterAction()
{
    if (m_paused && !m_pauseNoted) {
        m_pauseNoted = true;
        if (CurlMulti *multi = CurlMulti::instance())
            multi->paused(m_easy);
    }
    QPointer<HttpCurlReply> self(this);
    if (m_metaPending) {
        m_metaPending = false;
        storeCookies();
        emit metaDataChanged();
        if (!self || m_finished)
            return;
    }
    if (m_post && m_uploaded >= 0 && m_uploaded != m_uploadReported) {
        m_uploadReported = m_uploaded;
        emit uploadProgress(std::min(m_uploaded, m_bodySize), m_bodySize);
        if (!self || m_finished)
            return;
    }
    if (m_bodyPending) {
        m_bodyPending = false;
        emit readyRead();
        if (!self || m_finished)
            return;
        const QVariant length = header(QNetworkRequest::ContentLengthHeader);
        emit downloadProgress(m_bodyReceived, length.isValid() ? length.toLongLong() : -1);
    }
}

void HttpCurlReply::storeCookies()
{
    const bool saveCookies =
        request().attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic).toInt()
        == QNetworkRequest::Automatic;
    if (!m_cookies || !saveCookies)
        return;
    const auto cookies = header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    if (!cookies.isEmpty())
        m_cookies->setCookiesFromUrl(cookies, url());
}

void HttpCurlReply::transferDone(CURLcode result)
{
    QPointer<HttpCurlReply> self(this);
    afterAction();
    if (!self || m_finished)
        return;
    const QPair<NetworkError, QString> failure = failureOf(result);
    finishTransfer(failure.first, failure.second);
}

QPair<QNetworkReply::NetworkError, QString> HttpCurlReply::failureOf(CURLcode result) const
{
    if (m_callbackError != NoError)
        return {m_callbackError, m_callbackText};
    const QString detail = QString::fromUtf8(m_curlError).trimmed();
    const QString host = url().host();
    const QString proxy = QString::fromUtf8(m_proxyName);
    // With credentials set, the proxy's demand came after it had them.
    const QString proxyDemand = m_proxyCredentialsGiven
        ? QStringLiteral("The proxy %1 did not take the credentials it was given").arg(proxy)
        : QStringLiteral("The proxy %1 demands credentials and none are set").arg(proxy);
    // The server took the whole body and said so: however its answer ends, the upload is done.
    const bool answered = m_headDone && m_status >= 200 && m_status <= 299;
    if (result == CURLE_OK && endedWithoutCloseNotify())
        return {RemoteHostClosedError,
                QStringLiteral("The TLS stream from %1 ended without close_notify, so the end of a body without a "
                               "length cannot be told from a cut")
                    .arg(host)};
    if (result == CURLE_OK || (m_post && answered && receivingFailure(result))) {
        if (!m_headDone || m_status < 400)
            return {NoError, QString()};
        // A challenge nobody answers: the network layer reports it as such, not as the status.
        if (m_status == 401 && hasRawHeader("WWW-Authenticate"))
            return {AuthenticationRequiredError, QStringLiteral("Host requires authentication")};
        // Through a proxy its demand is named as a tunnel's is, whichever request it answered.
        if (m_status == 407 && hasRawHeader("Proxy-Authenticate"))
            return {ProxyAuthenticationRequiredError,
                    m_throughProxy ? proxyDemand : QStringLiteral("Proxy requires authentication")};
        return {statusError(m_status),
                QStringLiteral("Error transferring %1 - server replied: %2")
                    .arg(url().toString(), QString::fromLatin1(m_reason))};
    }
    long proxyStatus = 0;
    CurlLibrary::instance()->curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (proxyStatus == 407)
        return {ProxyAuthenticationRequiredError, proxyDemand};
    // A proxy's 5xx to a tunnel is its own failure to reach the server (502, 504), not a refusal.
    if (proxyStatus >= 500)
        return {ProxyConnectionRefusedError,
                QStringLiteral("The proxy %1 could not reach %2 (HTTP status %3)").arg(proxy, host).arg(proxyStatus)};
    if (proxyStatus >= 300)
        return {ProxyConnectionRefusedError,
                QStringLiteral("The proxy %1 refused the connection to %2 (HTTP status %3)")
                    .arg(proxy, host)
                    .arg(proxyStatus)};
    // Nothing came back, not even an answer to the tunnel: the proxy ended the connection, since a
    // proxy that reached the server and lost it answers for it.
    if (m_throughProxy && proxyStatus == 0 && m_headLines == 0
        && (receivingFailure(result) || result == CURLE_SEND_ERROR))
        return {ProxyConnectionClosedError,
                QStringLiteral("The proxy %1 closed the connection without answering").arg(proxy)};
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return {HostNotFoundError, QStringLiteral("Host %1 not found").arg(host)};
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {ProxyNotFoundError, QStringLiteral("Proxy %1 not found").arg(proxy)};
    case CURLE_COULDNT_CONNECT:
        if (m_throughProxy)
            return {ProxyConnectionRefusedError, QStringLiteral("The proxy %1 refused the connection").arg(proxy)};
        return {ConnectionRefusedError, QStringLiteral("Connection refused by %1").arg(host)};
    case CURLE_PROXY:
        return {ProxyConnectionRefusedError,
                QStringLiteral("The proxy %1 refused the connection: %2").arg(proxy, detail)};
    case CURLE_PEER_FAILED_VERIFICATION:
        if (detail.contains(QLatin1String("host name")) || detail.contains(QLatin1String("subject name")))
            return {SslHandshakeFailedError,
                    QStringLiteral("The certificate of %1 is not for that host name: %2").arg(host, detail)};
        return {SslHandshakeFailedError, QStringLiteral("The certificate of %1 is not trusted: %2").arg(host, detail)};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return {SslHandshakeFailedError, QStringLiteral("The TLS handshake with %1 failed: %2").arg(host, detail)};
    case CURLE_OPERATION_TIMEDOUT:
        return {TimeoutError, QStringLiteral("Connecting to %1 timed out").arg(host)};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
        return {ProtocolFailure, QStringLiteral("The answer of %1 is not HTTP: %2").arg(host, detail)};
    case CURLE_LOGIN_DENIED:
        return {AuthenticationRequiredError, QStringLiteral("Host requires authentication")};
    default:
        break;
    }
    if (receivingFailure(result) || result == CURLE_SEND_ERROR)
        return {RemoteHostClosedError,
                QStringLiteral("The connection to %1 ended before the answer did: %2")
                    .arg(host,
                         detail.isEmpty() ? QString::fromLatin1(CurlLibrary::instance()->curl_easy_strerror(result))
                                          : detail)};
    return {UnknownNetworkError,
            detail.isEmpty() ? QString::fromLatin1(CurlLibrary::instance()->curl_easy_strerror(result)) : detail};
}

void HttpCurlReply::silenceCheck()
{
    if (m_finished || m_silenceMs <= 0)
        return;
    // A transfer paused for its reader is not silent: it waits for the program.
    if (m_paused)
        touch();
    const qint64 left = m_silenceMs - m_sinceProgress.elapsed();
    if (left > 0) {
        m_inactivity.start(int(left));
        return;
    }
    qWarning().noquote() << "HttpCurlReply: nothing went to or came from" << shownUrl() << "for" << m_silenceMs << "ms";
    finishTransfer(
        TimeoutError,
        QStringLiteral("Nothing was sent to or received from %1 for %2 s").arg(url().host()).arg(m_silenceMs / 1000.0));
}

void HttpCurlReply::touch()
{
    m_sinceProgress.start();
    if (m_silenceMs > 0 && !m_inactivity.isActive() && !m_finished)
        m_inactivity.start(m_silenceMs);
}

qint64 HttpCurlReply::bytesAvailable() const
{
    return keptUnread() + QNetworkReply::bytesAvailable();
}

qint64 HttpCurlReply::readData(char *data, qint64 maxSize)
{
    const qint64 count = std::min<qint64>(maxSize, keptUnread());
    if (count <= 0)
        return m_finished ? -1 : 0;
    memcpy(data, m_kept.constData() + m_keptPos, size_t(count));
    m_keptPos += int(count);
    if (m_keptPos == m_kept.size()) {
        // Keeps the block (reserved above) for the next pieces.
        m_kept.resize(0);
        m_keptPos = 0;
    }
    if (m_paused && !m_finished && (readBufferSize() <= 0 || keptUnread() < readBufferSize())) {
        m_paused = false;
        touch();
        if (CurlMulti *multi = CurlMulti::instance())
            multi->resume(m_easy);
    }
    return count;
}

void HttpCurlReply::abort()
{
    if (m_finished)
        return;
    finishTransfer(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void HttpCurlReply::releaseHandle()
{
    const CurlLibrary *curl = CurlLibrary::instance();
    if (m_trustStore) {
        // Its connections' contexts hold their own references.
        curl->X509_STORE_free(m_trustStore);
        m_trustStore = nullptr;
    }
    if (!m_easy)
        return;
    if (CurlMulti *multi = CurlMulti::instance())
        multi->remove(m_easy);
    curl->curl_easy_cleanup(m_easy);
    m_easy = nullptr;
    curl->curl_slist_free_all(m_headersOut);
    m_headersOut = nullptr;
}

void HttpCurlReply::finishTransfer(NetworkError code, const QString &text)
{
    if (m_finished)
        return;
    m_finished = true;
    m_inactivity.stop();
    // Nothing more goes either way: a request not yet sent stays unsent.
    releaseHandle();
    if (code != NoError) {
        qDebug().noquote() << "HttpCurlReply:" << shownUrl() << "failed:" << text;
        setError(code, text);
    }
    setFinished(true);
    QPointer<HttpCurlReply> self(this);
    if (code != NoError)
        emit errorOccurred(code);
    if (self)
        emit finished();
}
