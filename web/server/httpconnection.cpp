#include "web/server/httpconnection.h"

#include "web/server/httpconnectionlink.h"
#include "web/server/httpreplyhead.h"
#include "web/server/httprequesthandler.h"
#include "web/server/httpserverrequest.h"

#include <QSocketNotifier>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// What one read takes from the socket: a whole request fits, and the stack has room for it.
constexpr int ReadChunkBytes = 16 * 1024;
// Reads in one turn of the event loop: a client that keeps sending must not keep the thread
// from the others. The notifier comes back for the rest.
constexpr int ReadsPerTurn = 4;
}

HttpConnection::HttpConnection(qintptr descriptor, const HttpServerLimits &limits, int port,
                               const QSharedPointer<HttpServerInbox> &inbox, QObject *parent)
    : QObject(parent), m_descriptor(int(descriptor)), m_limits(limits),
      m_link(QSharedPointer<HttpConnectionLink>::create(inbox)), m_request(new HttpServerRequest(limits, port)),
      m_readNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Read, this))
{
    // Accepted blocking, with no other status flag set; every read and write here must return
    // at once.
    ::fcntl(m_descriptor, F_SETFL, O_NONBLOCK);
    m_link->setConnection(this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &HttpConnection::readClient);
    setDeadline(m_limits.idleTimeoutMs);
}

HttpConnection::~HttpConnection()
{
    releaseLink();
    delete m_request;
    closeDescriptor();
}

void HttpConnection::releaseLink()
{
    if (m_linkReleased)
        return;
    m_linkReleased = true;
    m_link->setConnection(nullptr);
    // A handler still waiting to reply learns that nobody will take it.
    m_link->toHandler([](HttpRequestHandler *handler) { handler->connectionClosed(); });
}

// The notifiers go with the connection, later: this may run inside one of their signals.
// Disabled, they no longer watch the number, which a new client may get next.
void HttpConnection::closeDescriptor()
{
    if (m_descriptor < 0)
        return;
    m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    ::close(m_descriptor);
    m_descriptor = -1;
}

void HttpConnection::start()
{
    readClient();
}

void HttpConnection::setDeadline(int milliseconds)
{
    m_deadline.setRemainingTime(milliseconds);
}

void HttpConnection::checkDeadline()
{
    if (m_state == State::Closed || !m_deadline.hasExpired())
        return;
    if (m_state != State::Lingering)
        qDebug() << "HttpConnection: closing a connection silent for" << m_limits.idleTimeoutMs << "ms";
    close();
}

void HttpConnection::readClient()
{
    char chunk[ReadChunkBytes];
    for (int reads = 0; reads < ReadsPerTurn && m_state != State::Closed && !m_clientEnded; ++reads) {
        const ssize_t got = ::read(m_descriptor, chunk, sizeof chunk);
        if (got > 0) {
            takeBytes(chunk, int(got));
            // Drained: the notifier tells when more, or the end, comes.
            if (got < ssize_t(sizeof chunk))
                return;
        } else if (got == 0) {
            clientEndedSending();
        } else if (errno != EINTR) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                close();
            return;
        }
    }
}

void HttpConnection::takeBytes(const char *bytes, int size)
{
    if (m_state != State::ReadingRequest) {
        // Bytes after the request are not read as another one: one request per connection.
        if (m_state == State::WaitingForReply)
            setDeadline(m_limits.idleTimeoutMs);
        return;
    }
    setDeadline(m_limits.idleTimeoutMs);
    m_buffer.append(bytes, size);
    switch (m_request->parse(&m_buffer)) {
    case HttpServerRequest::ParseState::NeedMore:
        return;
    case HttpServerRequest::ParseState::Refused:
        m_buffer.clear();
        refuse(m_request->refusal(), m_request->replyVersion());
        return;
    case HttpServerRequest::ParseState::Complete:
        break;
    }
    m_buffer.clear();
    m_state = State::WaitingForReply;
    HttpServerRequest *request = m_request;
    m_request = nullptr;
    emit requestReceived(request, m_link);
}

// The end of the client's stream: before a whole request it has left; after it, the client may
// only have finished sending (a half-close) and still reads, so the reply goes out as usual.
void HttpConnection::clientEndedSending()
{
    m_clientEnded = true;
    // At its end the descriptor reads as ready for ever.
    m_readNotifier->setEnabled(false);
    switch (m_state) {
    case State::ReadingRequest:
    case State::Lingering:
        close();
        return;
    case State::WaitingForReply:
        return;
    case State::Replying:
        maybeLinger();
        return;
    case State::Closed:
        return;
    }
}

void HttpConnection::refuse(const QByteArray &status, const QByteArray &version)
{
    const QByteArray body = status.mid(status.indexOf(' ') + 1);
    sendReply(httpReplyHead(version, status, QByteArrayLiteral("text/plain"), body.size()) + body, true, false);
}

void HttpConnection::sendReply(const QByteArray &bytes, bool last, bool reportWritten)
{
    if (m_state == State::Lingering || m_state == State::Closed || (m_lastQueued && !bytes.isEmpty()))
        return;
    m_state = State::Replying;
    // A client that reads nothing of its reply is let go after the idle time too.
    setDeadline(m_limits.idleTimeoutMs);
    m_lastQueued = m_lastQueued || last;
    m_reportWritten = m_reportWritten || reportWritten;
    m_pending += bytes;
    m_queued += bytes.size();
    writeClient();
}

void HttpConnection::endReply()
{
    sendReply(QByteArray(), true, false);
}

void HttpConnection::writeClient()
{
    while (!m_pending.isEmpty()) {
        // No SIGPIPE for a client that is gone: the write fails and the connection closes.
        const ssize_t sent = ::send(m_descriptor, m_pending.constData(), size_t(m_pending.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            m_pending.remove(0, int(sent));
            m_written += sent;
            setDeadline(m_limits.idleTimeoutMs);
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!m_writeNotifier) {
                m_writeNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
                connect(m_writeNotifier, &QSocketNotifier::activated, this, &HttpConnection::writeClient);
            }
            m_writeNotifier->setEnabled(true);
            return;
        } else if (sent < 0 && errno != EINTR) {
            close();
            return;
        }
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_reportWritten && m_written > m_reported) {
        const qint64 total = m_written;
        m_reported = total;
        m_link->toHandler([total](HttpRequestHandler *handler) { handler->replyWritten(total); });
    }
    maybeLinger();
}

// Once the whole reply is with the system, the server says it sends nothing more and reads what
// the client still sends until the client closes, or the linger time ends: closing with unread
// bytes resets the connection, and the client could lose the reply.
void HttpConnection::maybeLinger()
{
    if (m_state != State::Replying || !m_lastQueued || !m_pending.isEmpty())
        return;
    if (m_clientEnded) {
        // Everything the client sent is read: the close cannot reset the reply.
        close();
        return;
    }
    m_state = State::Lingering;
    ::shutdown(m_descriptor, SHUT_WR);
    setDeadline(m_limits.lingerMs);
    emit lingering(this);
}

void HttpConnection::close()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    closeDescriptor();
    releaseLink();
    emit closed(this);
}
