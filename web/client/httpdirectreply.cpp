/*
 * Sends one HTTP/1.1 request over a socket of its own and parses the answer by hand behind the
 * QNetworkReply interface. start() picks proxy and cookies and builds the head, connectSocket()
 * connects, and sendHead() queues the head for writeOut(). Arriving bytes go from onReadyRead()
 * through readAnswer() into m_in, where parseAnswer() moves by the state in m_reading and puts
 * body bytes into m_kept, from which readData() serves the user. finishTransfer() ends the
 * transfer once, whichever path gets there first. Signals may delete the reply, so code that goes
 * on after emitting one checks a QPointer to itself first.
 */
#include "web/client/httpdirectreply.h"

#include "web/client/httpstreamsocket.h"
#include "web/client/tlslibrary.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QSslError>
#include <QtDebug>

#include <algorithm>
#include <cstring>

namespace {
// These fill in a port the URL leaves out, and tell when the Host header may leave it out too.
constexpr quint16 HttpPort = 80;
constexpr quint16 HttpsPort = 443;

// The language list the network layer sends: the system's locale, and English after it.
QByteArray acceptLanguage()
{
    // A system locale of de_DE gives "de-DE,en,*" and en_US gives "en-US,*"; the "C" locale names
    // no language, so plain English is sent for it.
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
    // Reached from answerComplete() with statuses of 400 and up only; lower ones end there without
    // an error.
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
        // A 429 falls here as an unknown content error, a 502 as an unknown server error. 500
        // itself has its own case, so the comparison can be strict.
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

// Gives the number only; the text that goes with it comes from socketErrorText(). Proxy failures
// keep numbers of their own, so the user can tell them from failures of the server.
QNetworkReply::NetworkError socketNetworkError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}
} // namespace

HttpDirectReply::HttpDirectReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                                 const QByteArray &method, QNetworkCookieJar *cookies, QObject *parent)
    : QNetworkReply(parent), m_cookies(cookies), m_method(method)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // Unbuffered, so that QIODevice keeps no second copy: what is unread stays in m_kept, where
    // readData() can see when room has been made and resume reading from the socket.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Zero means no time-out: touch() then never starts the timer.
    m_silenceMs = request.transferTimeout();
    m_inactivity.setSingleShot(true);
    connect(&m_inactivity, &QTimer::timeout, this, &HttpDirectReply::onInactive);
    // Starting on a later turn of the event loop lets the caller connect its signals first, since
    // start() can already finish the reply with an error. The timer is bound to this object, so a
    // reply deleted before then never starts.
    QTimer::singleShot(0, this, &HttpDirectReply::start);
}

HttpDirectReply::~HttpDirectReply()
{
    // The socket is a child and is destroyed only in the base class's destructor, after this
    // class's members are gone; a signal it sent then must not reach a slot here.
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
}

// Builds the request line and headers. For a path /a with query b and fragment c the line is "GET
// /a?b HTTP/1.1"; when a plain request goes to an HTTP proxy, scheme and host stay in front of the
// path, since the proxy has to know where to forward it.
QByteArray HttpDirectReply::requestHead(const QByteArray &method, const QNetworkRequest &request, bool throughHttpProxy)
{
    QUrl target = request.url();
    // The fragment is for the client alone, and a user name or password in the URL must not show
    // up in the request line.
    QUrl::FormattingOptions format = QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded;
    if (!throughHttpProxy)
        format |= QUrl::RemoveScheme | QUrl::RemoveAuthority;
    // A request line needs a target, so a URL that ends at its host asks for "/".
    if (target.path().isEmpty())
        target.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    QByteArray head = method + ' ' + target.toEncoded(format) + " HTTP/1.1\r\n";
    // The caller's own headers go out as they are; each default below is added only when the
    // caller has not set that header.
    for (const QByteArray &name : request.rawHeaderList())
        head += name + ": " + request.rawHeader(name) + "\r\n";
    if (!request.hasRawHeader("Host")) {
        const QUrl url = request.url();
        const int defaultPort = url.scheme().toLower() == QLatin1String("https") ? HttpsPort : HttpPort;
        QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
        // An IPv6 address contains colons itself; the brackets keep it apart from a port that may
        // follow.
        if (host.contains(':'))
            host = '[' + host + ']';
        // Port 8080 is named in the header, while an http URL with port 80, or with none, gives
        // the bare host.
        if (url.port(defaultPort) != defaultPort)
            host += ':' + QByteArray::number(url.port());
        head += "Host: " + host + "\r\n";
    }
    if (!request.hasRawHeader("Connection"))
        head += "Connection: Keep-Alive\r\n";
    if (!request.hasRawHeader("Accept-Language"))
        head += "Accept-Language: " + acceptLanguage() + "\r\n";
    if (!request.hasRawHeader("User-Agent"))
        head += "User-Agent: Mozilla/5.0\r\n";
    // The empty line ends the head. retryWithProxyCredentials() relies on these being the last two
    // bytes: it inserts its header just before them.
    return head + "\r\n";
}

QString HttpDirectReply::logPrefix() const
{
    // The meta object gives the class of the actual object, so a derived reply logs under its own
    // name.
    return QString::fromLatin1(metaObject()->className()) + QLatin1Char(':');
}

void HttpDirectReply::start()
{
    // An abort() made before this turn has already finished the reply, and no connection may be
    // opened after that.
    if (m_finished || !readyToStart())
        return;
    const QUrl target = url();
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        finishTransfer(ProtocolUnknownError, QStringLiteral("Protocol \"%1\" is unknown").arg(scheme));
        return;
    }
    const bool secure = scheme == QLatin1String("https");
    // Encrypted by the TLS library the connection loads itself, not the network layer's.
    if (secure && !TlsLibrary::instance()) {
        finishTransfer(ProtocolUnknownError, QStringLiteral("Protocol \"%1\" is unknown").arg(scheme));
        return;
    }
    // The proxy the network layer would take: an HTTP proxy is asked for a plain address in full,
    // an encrypted one goes through it as a tunnel.
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    // The list is in order of preference and only its first entry is used; an empty list or a
    // default entry means a direct connection.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(target));
    if (!proxies.isEmpty() && proxies.first().type() != QNetworkProxy::DefaultProxy)
        proxy = proxies.first();
    // True only for plain http: the connection then goes to the proxy itself and the head carries
    // the full address. For https the proxy is handed to the socket instead.
    const bool httpProxy = proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy;
    m_throughHttpProxy = !secure && httpProxy;
    // A caching proxy handles plain requests only and offers no tunnel, so an encrypted address is
    // connected to directly.
    if (secure && proxy.type() == QNetworkProxy::HttpCachingProxy)
        proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    m_proxy = proxy;
    // The cookies the network layer would send: those of the jar for this address.
    QNetworkRequest sent = request();
    // With the attribute set to Manual the jar is left out; a Cookie header the caller set itself
    // also takes precedence over the jar.
    const bool loadCookies =
        sent.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic).toInt()
        == QNetworkRequest::Automatic;
    if (m_cookies && loadCookies && !sent.hasRawHeader("Cookie")) {
        const QList<QNetworkCookie> cookies = m_cookies->cookiesForUrl(target);
        if (!cookies.isEmpty())
            sent.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
    }
    // Kept whole as a member, so that a repeat after the proxy's demand needs only one more line
    // in it.
    m_head = requestHead(m_method, sent, m_throughHttpProxy);
    // The silence is counted from here, so the time spent connecting falls under the time-out as
    // well.
    touch();
    connectSocket();
}

// Called by start() and again by retryWithProxyCredentials(), so it takes what it needs from
// m_proxy, m_throughHttpProxy and the URL, which are the same both times.
void HttpDirectReply::connectSocket()
{
    const QUrl target = url();
    const bool secure = target.scheme().toLower() == QLatin1String("https");
    m_socket = new HttpStreamSocket(this);
    // When the proxy is itself the peer, the socket must not be given it too, or it would try to
    // reach the proxy through the proxy.
    m_socket->setProxy(m_throughHttpProxy ? QNetworkProxy(QNetworkProxy::NoProxy) : m_proxy);
    connect(m_socket, &HttpStreamSocket::connected, this, &HttpDirectReply::sendHead);
    connect(m_socket, &HttpStreamSocket::writable, this, &HttpDirectReply::onWritable);
    connect(m_socket, &HttpStreamSocket::readyRead, this, &HttpDirectReply::onReadyRead);
    connect(m_socket, &HttpStreamSocket::errorOccurred, this, &HttpDirectReply::onSocketError);
    // The network layer's error says only that the handshake failed: the log says why.
    connect(m_socket, &HttpStreamSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList causes;
        for (const QSslError &error : errors)
            causes << error.errorString();
        qWarning().noquote() << QStringLiteral("%1 TLS error with %2: %3")
                                    .arg(logPrefix(), url().host(), causes.join(QStringLiteral("; ")));
    });
    // This connection is never encrypted: m_throughHttpProxy is set for plain http only.
    if (m_throughHttpProxy)
        m_socket->connectToHost(m_proxy.hostName(), m_proxy.port(), false);
    else
        m_socket->connectToHost(target.host(), quint16(target.port(secure ? HttpsPort : HttpPort)), secure);
}

void HttpDirectReply::sendHead()
{
    if (m_finished || m_headSent)
        return;
    // Set once the head is queued, not once it has gone out: from here on onReadyRead() accepts
    // input, so an answer that comes while the request is still being written is read.
    m_headSent = true;
    m_out = m_head;
    m_outPos = 0;
    requestWritable();
}

// Writes m_out from m_outPos on. True means all of it was taken and the reply still runs; false
// means the socket is full for now or the reply has ended. Of 300 bytes with 200 taken, m_outPos
// stays at 200 and the next call goes on from there.
bool HttpDirectReply::writeOut()
{
    QPointer<HttpDirectReply> self(this);
    while (self && !m_finished && m_outPos < m_out.size()) {
        const qint64 taken = m_socket->write(m_out.constData() + m_outPos, m_out.size() - m_outPos);
        if (taken <= 0)
            return false;
        m_outPos += int(taken);
        requestBytesTaken(taken);
    }
    // The pointer is tested first: once the reply is deleted, m_finished must not be read.
    return self && !m_finished;
}

void HttpDirectReply::requestBytesTaken(qint64 count)
{
    touch();
    // Counts what the socket took, the head included, which is not yet what the server has
    // received. A repeat through the proxy starts again from zero.
    m_written += count;
    requestBytesWritten();
}

void HttpDirectReply::onWritable()
{
    // Before the head is queued there is nothing to write; sendHead() makes the first call itself.
    if (!m_finished && m_headSent)
        requestWritable();
}

void HttpDirectReply::onReadyRead()
{
    // This slot serves both the socket's signal and the calls queued by readAgainLater(). The flag
    // is cleared before any return, or no further call could ever be queued.
    m_readAgainQueued = false;
    // Nothing is read before the request is out (nor from a connection being replaced).
    if (m_finished || !m_socket || !m_headSent)
        return;
    m_readable = true;
    // An end noted by socketEndedOnRead() is dealt with here a turn later. It is no progress, so
    // it does not reach touch().
    if (m_socketEnded) {
        if (bodyStaysInSocket())
            bodyArrived();
        else
            failWithSocketError();
        return;
    }
    // Bytes waiting count as progress even when they are left in the socket because the reader has
    // enough unread.
    touch();
    if (bodyStaysInSocket())
        bodyArrived();
    else if (!keptIsFull())
        readAnswer();
}

void HttpDirectReply::readAgainLater()
{
    // One call in the queue is enough, however many places ask for it. It is posted to this
    // object, so it is dropped if the reply is deleted first.
    if (m_readAgainQueued || m_finished)
        return;
    m_readAgainQueued = true;
    QMetaObject::invokeMethod(this, &HttpDirectReply::onReadyRead, Qt::QueuedConnection);
}

void HttpDirectReply::socketEndedOnRead()
{
    // The error is noted now but acted on in a later turn, so the function that was reading can
    // return first. The flag also makes onSocketError() ignore the socket's own report of the same
    // end.
    m_socketEnded = true;
    m_socketError = m_socket->error();
    readAgainLater();
}

void HttpDirectReply::readAnswer()
{
    // Read until the connection is empty (it tells of more only then), a slice a turn at most,
    // so that the event loop runs between slices.
    QPointer<HttpDirectReply> self(this);
    qint64 taken = 0;
    // m_headSent turns false when parsing the answer led to a repeat on a new connection; the loop
    // must then stop, as m_socket is no longer the socket it was reading.
    while (!m_finished && m_headSent && !bodyStaysInSocket() && !keptIsFull()) {
        // What was parsed goes in one cut; what is left is at most a line not yet ended.
        m_in.remove(0, m_inPos);
        m_inPos = 0;
        const bool inHead = m_reading == Reading::StatusLine || m_reading == Reading::Headers;
        const qint64 slice = inHead ? ReadSliceBytes : readSliceBytes();
        const int before = m_in.size();
        // Read straight into the buffer's tail, then cut to what came: with 40 bytes left over and
        // 100 read it ends at 140. The max() turns a failed read's negative count into no bytes.
        m_in.resize(before + int(slice));
        const qint64 got = m_socket->read(m_in.data() + before, slice);
        m_in.resize(before + int(std::max<qint64>(got, 0)));
        if (got < 0) {
            socketEndedOnRead();
            return;
        }
        if (got == 0) {
            // All there was is read: readyRead() tells of more.
            m_readable = false;
            return;
        }
        if (!answerBytesTaken(got))
            return;
        // The user may delete the reply inside a signal the answer brings.
        parseAnswer();
        if (!self)
            return;
        taken += got;
        if (taken >= slice)
            break;
    }
    // More to read, or the body to be left to the reader now: on a later turn.
    if (!m_finished && m_headSent)
        readAgainLater();
}

// Takes m_in apart from m_inPos on until more bytes are needed. Body data is taken by count,
// everything else by lines, and the state left in m_reading and m_bodyLeft lets the next call
// continue in the middle of a body or chunk.
void HttpDirectReply::parseAnswer()
{
    QPointer<HttpDirectReply> self(this);
    while (self && !m_finished) {
        const qint64 unread = m_in.size() - m_inPos;
        if (m_reading == Reading::Body || m_reading == Reading::ChunkData) {
            // Bytes past the count stay in m_in for the next state, such as the line end after a
            // chunk. m_bodyLeft is above zero here, as empty bodies and the last chunk never enter
            // these states, so a zero count means nothing is unread.
            const qint64 count = std::min(m_bodyLeft, unread);
            if (count == 0)
                break;
            keepBody(m_in.constData() + m_inPos, count);
            m_inPos += int(count);
            m_bodyLeft -= count;
            if (m_bodyLeft > 0)
                break;
            if (m_reading == Reading::Body)
                answerComplete();
            else
                m_reading = Reading::ChunkEnd;
        } else if (m_reading == Reading::UntilClose) {
            // Nothing in the bytes marks the end of such a body; failWithSocketError() decides
            // about it when the connection closes.
            keepBody(m_in.constData() + m_inPos, unread);
            m_inPos = m_in.size();
            break;
        } else if (m_reading == Reading::Done) {
            return;
        } else {
            QByteArray line;
            if (!takeLine(&line))
                break;
            lineRead(line);
        }
    }
    if (self && !m_finished)
        announceKept();
}

bool HttpDirectReply::takeLine(QByteArray *line)
{
    // False means either that the line has not ended yet or that the reply has just failed on a
    // bound; parseAnswer() stops in both cases.
    const int end = m_in.indexOf('\n', m_inPos);
    const bool inHead =
        m_reading == Reading::StatusLine || m_reading == Reading::Headers || m_reading == Reading::Trailers;
    if (end < 0) {
        // An unended line is bounded too, a chunk's size line included; otherwise a server that
        // never sends a line end could make m_in grow without limit.
        const int partial = m_in.size() - m_inPos;
        if (partial > ReplyHeadMaxBytes || (inHead && m_headBytes + partial > ReplyHeadMaxBytes))
            finishTransfer(ProtocolFailure, QStringLiteral("Data corrupted"));
        return false;
    }
    *line = m_in.mid(m_inPos, end - m_inPos);
    const int length = end + 1 - m_inPos;
    m_inPos = end + 1;
    if (inHead) {
        // The sum runs on over interim answers and trailers, so many short lines are held to the
        // same bound as one long one. Line ends count as well.
        m_headBytes += length;
        if (m_headBytes > ReplyHeadMaxBytes) {
            finishTransfer(ProtocolFailure, QStringLiteral("Data corrupted"));
            return false;
        }
    }
    // Lines may end in CR LF or in a bare LF.
    if (line->endsWith('\r'))
        line->chop(1);
    return true;
}

void HttpDirectReply::lineRead(const QByteArray &line)
{
    switch (m_reading) {
    case Reading::StatusLine: {
        // Some servers put an empty line before the status line.
        if (line.isEmpty())
            return;
        // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the three characters from 9
        // on give 404 and the rest is the reason. "HTTP/1.1 200" has no second space: the number
        // runs to the line's end and the reason is empty.
        const int firstSpace = line.indexOf(' ');
        const int secondSpace = line.indexOf(' ', firstSpace + 1);
        bool ok = false;
        const int status = line.mid(firstSpace + 1, secondSpace < 0 ? -1 : secondSpace - firstSpace - 1).toInt(&ok);
        if (!line.startsWith("HTTP/") || firstSpace < 0 || !ok || status < 100 || status > 999) {
            finishTransfer(ProtocolFailure, QStringLiteral("Data corrupted"));
            return;
        }
        m_status = status;
        // Kept as sent, blanks and all, as the network layer keeps it.
        m_reason = secondSpace < 0 ? QByteArray() : line.mid(secondSpace + 1);
        // Drops the headers of an interim answer, which must not mix with the final one's.
        m_headers.clear();
        m_reading = Reading::Headers;
        return;
    }
    case Reading::Headers: {
        if (line.isEmpty()) {
            headersComplete();
            return;
        }
        const int colon = line.indexOf(':');
        // A line without a colon, or with nothing before it, is skipped rather than failing the
        // answer.
        if (colon <= 0)
            return;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // A repeated header is joined to the first, whatever the case of its name: values a and b
        // become "a, b". Cookies need another separator because a cookie's expiry date can itself
        // contain a comma.
        for (auto &header : m_headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
                // Cookies are told apart by lines, as the network layer joins them.
                header.second += (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + value;
                return;
            }
        }
        m_headers.append(qMakePair(name, value));
        return;
    }
    case Reading::ChunkSize: {
        bool ok = false;
        // The size is hexadecimal and anything after a semicolon is an extension to be dropped:
        // "1A;x=y" means 26 bytes.
        const qint64 size =
            line.left(line.indexOf(';') < 0 ? line.size() : line.indexOf(';')).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            finishTransfer(ProtocolFailure, QStringLiteral("Data corrupted"));
            return;
        }
        m_bodyLeft = size;
        // A body "hello" in one chunk runs through size 5, five bytes of data, the empty line of
        // ChunkEnd, size 0 and then the trailers, whose empty line completes the answer.
        m_reading = size == 0 ? Reading::Trailers : Reading::ChunkData;
        return;
    }
    case Reading::ChunkEnd:
        // Anything else means the chunk ran on past its size.
        if (!line.isEmpty()) {
            finishTransfer(ProtocolFailure, QStringLiteral("Data corrupted"));
            return;
        }
        m_reading = Reading::ChunkSize;
        return;
    case Reading::Trailers:
        // Trailer fields are read past and not added to the reply's headers.
        if (line.isEmpty())
            answerComplete();
        return;
    default:
        return;
    }
}

void HttpDirectReply::headersComplete()
{
    // An interim answer ("100 Continue"): the real one follows.
    if (m_status < 200) {
        m_reading = Reading::StatusLine;
        return;
    }
    // Comes before anything is shown to the user, so a demand that is answered here leaves no
    // headers, status or signal behind.
    if (retryWithProxyCredentials())
        return;
    for (const auto &header : qAsConst(m_headers))
        setRawHeader(header.first, header.second);
    // Needs the raw headers set above, and runs before metaDataChanged() so that a slot which
    // sends another request finds the new cookies in the jar.
    storeCookies();
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(m_reason));
    QPointer<HttpDirectReply> self(this);
    emit metaDataChanged();
    if (!self || m_finished)
        return;
    // The order decides how the body ends: 204 and 304 have none whatever their headers say,
    // chunks take precedence over a length, and without a usable length the body lasts until the
    // connection closes.
    bool lengthOk = false;
    const qint64 length = rawHeader("Content-Length").trimmed().toLongLong(&lengthOk);
    if (m_status == 204 || m_status == 304)
        answerComplete();
    else if (rawHeader("Transfer-Encoding").toLower().contains("chunked"))
        m_reading = Reading::ChunkSize;
    else if (lengthOk && length >= 0) {
        m_bodyLeft = length;
        m_reading = Reading::Body;
        // Completed at once, since parseAnswer() would otherwise wait for bytes that do not come.
        if (length == 0)
            answerComplete();
    } else {
        m_reading = Reading::UntilClose;
    }
}

void HttpDirectReply::storeCookies()
{
    const bool saveCookies =
        request().attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic).toInt()
        == QNetworkRequest::Automatic;
    if (!m_cookies || !saveCookies)
        return;
    // Parsed from the raw Set-Cookie header, in which lineRead() has put each cookie on a line of
    // its own.
    const auto cookies = header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    if (!cookies.isEmpty())
        m_cookies->setCookiesFromUrl(cookies, url());
}

bool HttpDirectReply::retryWithProxyCredentials()
{
    // True is returned only when the request is on its way again. It is repeated once at most: a
    // second 407, or one without a user name to answer with, goes on to the user like any other
    // answer.
    if (m_status != 407 || !m_throughHttpProxy || m_proxyCredentialsSent || m_proxy.user().isEmpty())
        return false;
    bool basic = false;
    // Searched in m_headers because the reply's own headers are not set yet at this point.
    for (const auto &header : qAsConst(m_headers)) {
        if (header.first.compare("Proxy-Authenticate", Qt::CaseInsensitive) == 0)
            basic = basic || header.second.trimmed().toLower().startsWith("basic");
    }
    if (!basic || !rewindRequest())
        return false;
    qDebug().noquote() << logPrefix() << "answering the proxy's demand for credentials as" << m_proxy.user();
    m_proxyCredentialsSent = true;
    // A new connection: the proxy may close the one it refused, and part of the body may have
    // gone on it.
    disconnect(m_socket, nullptr, this, nullptr);
    // Deleted later rather than now, because this can run inside one of that socket's own signals.
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
    m_socketEnded = false;
    m_readable = false;
    m_out.clear();
    m_outPos = 0;
    const QByteArray credentials = (m_proxy.user() + QLatin1Char(':') + m_proxy.password()).toUtf8().toBase64();
    m_head.insert(m_head.size() - 2, "Proxy-Authorization: Basic " + credentials + "\r\n");
    // Until sendHead() runs for the new connection, this keeps a read still queued for the old one
    // from doing anything.
    m_headSent = false;
    m_written = 0;
    m_reading = Reading::StatusLine;
    // parseAnswer() is still running further up the stack; with the buffer empty it finds no line
    // and stops.
    m_in.clear();
    m_inPos = 0;
    // The repeated request's answer gets the whole head bound again.
    m_headBytes = 0;
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    touch();
    connectSocket();
    return true;
}

void HttpDirectReply::dropReadKept()
{
    // A reader that never takes all there is would otherwise leave every byte it has read in
    // the buffer. Cut once the read part is at least the unread one: each byte moves at most
    // once on average, and the buffer holds at most twice what is unread.
    if (m_keptPos > 0 && m_keptPos >= keptUnread()) {
        // With 100 bytes read and 60 unread, the 60 move to the front; with 60 read and 100 unread
        // nothing moves yet.
        m_kept.remove(0, m_keptPos);
        m_keptPos = 0;
    }
}

void HttpDirectReply::keepBody(const char *bytes, qint64 count)
{
    if (count <= 0)
        return;
    dropReadKept();
    m_kept.append(bytes, int(count));
    // Only marks that there is news: announceKept() signals later, so several chunks parsed in one
    // go need not each raise readyRead().
    m_keptPending = true;
}

// Moves body bytes from the socket straight into m_kept, without passing through m_in. It neither
// signals nor counts anything off m_bodyLeft; both are left to the caller, as is keeping maxSize
// within the body.
qint64 HttpDirectReply::keepFromSocket(qint64 maxSize)
{
    dropReadKept();
    const int before = m_kept.size();
    m_kept.resize(before + int(maxSize));
    const qint64 got = m_socket->read(m_kept.data() + before, maxSize);
    m_kept.resize(before + int(std::max<qint64>(got, 0)));
    if (got < 0)
        socketEndedOnRead();
    else if (got == 0)
        m_readable = false;
    else
        m_keptPending = true;
    return got;
}

void HttpDirectReply::announceKept()
{
    if (!m_keptPending)
        return;
    // Cleared before the signal, since a slot may bring in more data or delete the reply, after
    // which no member may be touched.
    m_keptPending = false;
    announceBody();
}

void HttpDirectReply::announceBody()
{
    emit readyRead();
}

void HttpDirectReply::answerComplete()
{
    // The last bytes are announced before the reply finishes, so the user sees readyRead() ahead
    // of finished().
    m_reading = Reading::Done;
    QPointer<HttpDirectReply> self(this);
    announceKept();
    if (!self || m_finished)
        return;
    // Redirects count as success here: none is followed, and the user finds the status and the
    // headers on the reply.
    if (m_status < 400) {
        finishTransfer(NoError, QString());
        return;
    }
    // A challenge nobody answers: the network layer reports it as such, not as the status.
    if (m_status == 401 && hasRawHeader("WWW-Authenticate"))
        finishTransfer(AuthenticationRequiredError, QStringLiteral("Host requires authentication"));
    else if (m_status == 407 && hasRawHeader("Proxy-Authenticate"))
        finishTransfer(ProxyAuthenticationRequiredError, QStringLiteral("Proxy requires authentication"));
    else
        finishTransfer(statusError(m_status),
                       QStringLiteral("Error transferring %1 - server replied: %2")
                           .arg(url().toString(), QString::fromLatin1(m_reason)));
}

void HttpDirectReply::onSocketError(QAbstractSocket::SocketError socketError)
{
    // The end may already have been noticed by a failed read, in which case the queued
    // onReadyRead() reports it.
    if (m_finished || m_socketEnded)
        return;
    // The connection is gone with whatever it held: what was read of the answer before is kept
    // for the reader (a body's bytes) before the failure ends the reply.
    m_socketEnded = true;
    m_socketError = socketError;
    if (bodyStaysInSocket())
        bodyArrived();
    else
        failWithSocketError();
}

void HttpDirectReply::failWithSocketError()
{
    // A close is a proper end only for a body without length or chunks, and only when the socket
    // confirms it. With a length of 100 and 60 bytes received the reply fails with "Connection
    // closed", and the 60 remain readable.
    if (m_socketError == QAbstractSocket::RemoteHostClosedError && m_reading == Reading::UntilClose
        && m_socket->endConfirmed()) {
        answerComplete();
        return;
    }
    finishTransfer(socketNetworkError(m_socketError), socketErrorText(m_socketError));
}

void HttpDirectReply::onInactive()
{
    if (m_finished)
        return;
    const qint64 silent = m_sinceProgress.elapsed();
    // The timer is not restarted on progress, so it may run out early: with a time-out of 30000 ms
    // and the last progress 10000 ms ago, it is set again for the remaining 20000.
    if (silent < m_silenceMs) {
        m_inactivity.start(int(m_silenceMs - silent));
        return;
    }
    // Silence therefore ends the reply with the same error as a cancellation by the user.
    abort();
}

void HttpDirectReply::abort()
{
    finishTransfer(OperationCanceledError, QStringLiteral("Operation canceled"));
}

QString HttpDirectReply::socketErrorText(QAbstractSocket::SocketError socketError) const
{
    // Needs m_socket, and is called while the socket still holds its error: finishTransfer()
    // aborts it only after this text has been made.
    switch (socketError) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("Connection closed");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("Host %1 not found").arg(m_socket->peerName());
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("Socket operation timed out");
    case QAbstractSocket::SslHandshakeFailedError:
        return QStringLiteral("SSL handshake failed");
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QStringLiteral("Proxy requires authentication");
    default:
        return m_socket->errorString();
    }
}

void HttpDirectReply::finishTransfer(NetworkError code, const QString &text)
{
    if (m_finished)
        return;
    // Set before anything else, so that an abort() from a slot of the signals below returns at
    // once.
    m_finished = true;
    m_inactivity.stop();
    if (m_socket) {
        // Disconnected first, or the abort could send the socket's signals back into this object.
        disconnect(m_socket, nullptr, this, nullptr);
        // Nothing more goes either way: a request not yet sent stays unsent.
        m_socket->abort();
    }
    // Error and finished state are in place before the signals, so a slot that asks the reply sees
    // its final state. m_kept is left alone: a body already received can still be read.
    if (code != NoError)
        setError(code, text);
    setFinished(true);
    QPointer<HttpDirectReply> self(this);
    if (code != NoError)
        emit errorOccurred(code);
    if (self)
        emit finished();
}

void HttpDirectReply::touch()
{
    if (m_silenceMs <= 0 || m_finished)
        return;
    // Only the time is noted when the timer already runs, which is cheaper than restarting it for
    // every piece of data; onInactive() makes up for the difference.
    m_sinceProgress.start();
    if (!m_inactivity.isActive())
        m_inactivity.start(m_silenceMs);
}

qint64 HttpDirectReply::bytesAvailable() const
{
    return keptUnread() + QNetworkReply::bytesAvailable();
}

qint64 HttpDirectReply::readData(char *data, qint64 maxSize)
{
    const qint64 unread = keptUnread();
    // Zero says that nothing is there yet, -1 that nothing more will come. What is still kept is
    // handed out before the end is reported.
    if (unread == 0)
        return m_finished ? -1 : 0;
    // Taken before the read, so that reading resumes only when this call is the one that made
    // room.
    const bool wasFull = keptIsFull();
    const qint64 count = std::min(maxSize, unread);
    std::memcpy(data, m_kept.constData() + m_keptPos, size_t(count));
    m_keptPos += int(count);
    // Read from the front by an index: the buffer goes only once it has been read whole.
    if (m_keptPos == m_kept.size()) {
        m_kept.clear();
        m_keptPos = 0;
    }
    // The socket was left alone while the reader had this much to take: it has made room.
    if (wasFull && !keptIsFull())
        readAgainLater();
    return count;
}
