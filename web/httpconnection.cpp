#include "web/httpconnection.h"

#include "web/httpincomingcontext.h"
#include "web/httpserverrequest.h"
#include "web/httpserverresponse.h"

#include <QMutexLocker>
#include <QTcpSocket>
#include <QThread>
#include <QtDebug>

#include <sys/socket.h>

void HttpConnectionLink::setConnection(HttpConnection *connection)
{
    QMutexLocker locker(&m_mutex);
    m_connection = connection;
}

void HttpConnectionLink::setContext(HttpIncomingContext *context)
{
    QMutexLocker locker(&m_mutex);
    m_context = context;
}

// The side clears itself here first thing in its destructor; a call queued before that is
// dropped with the object's other posted events, so a queued call never reaches a freed object.
bool HttpConnectionLink::toConnection(const std::function<void(HttpConnection *)> &call)
{
    QMutexLocker locker(&m_mutex);
    HttpConnection *connection = m_connection;
    if (!connection)
        return false;
    QMetaObject::invokeMethod(connection, [connection, call]() { call(connection); }, Qt::QueuedConnection);
    return true;
}

bool HttpConnectionLink::toContext(const std::function<void(HttpIncomingContext *)> &call)
{
    QMutexLocker locker(&m_mutex);
    HttpIncomingContext *context = m_context;
    if (!context)
        return false;
    QMetaObject::invokeMethod(context, [context, call]() { call(context); }, Qt::QueuedConnection);
    return true;
}

HttpConnection::HttpConnection(QTcpSocket *socket, const HttpServerLimits &limits, int port, QThread *contextThread,
                               QObject *parent)
    : QObject(parent),
      m_socket(socket),
      m_limits(limits),
      m_contextThread(contextThread),
      m_link(new HttpConnectionLink),
      m_request(new HttpServerRequest(limits, port))
{
    m_socket->setParent(this);
    m_link->setConnection(this);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(m_limits.idleTimeoutMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &HttpConnection::idleTimedOut);
    m_lingerTimer.setSingleShot(true);
    m_lingerTimer.setInterval(m_limits.lingerMs);
    connect(&m_lingerTimer, &QTimer::timeout, this, &HttpConnection::close);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readClient);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::wroteToClient);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::clientLeft);
    m_idleTimer.start();
    if (m_socket->bytesAvailable() > 0)
        readClient();
}

HttpConnection::~HttpConnection()
{
    m_link->setConnection(nullptr);
    // A context still waiting for its reply learns that nobody will take it.
    m_link->toContext([](HttpIncomingContext *context) { context->connectionClosed(); });
    delete m_request;
}

void HttpConnection::readClient()
{
    const QByteArray bytes = m_socket->readAll();
    if (m_state != State::ReadingRequest) {
        // Bytes after the request are not read as another one: one request per connection.
        if (m_state == State::WaitingForReply)
            m_idleTimer.start();
        return;
    }
    m_idleTimer.start();
    m_buffer += bytes;
    switch (m_request->parse(&m_buffer)) {
    case HttpServerRequest::ParseState::NeedMore:
        return;
    case HttpServerRequest::ParseState::Refused:
        refuse(m_request->refusal(), m_request->replyVersion());
        return;
    case HttpServerRequest::ParseState::Complete:
        break;
    }
    m_buffer.clear();
    m_state = State::WaitingForReply;
    HttpServerRequest *request = m_request;
    m_request = nullptr;
    auto *context = new HttpIncomingContext(request, m_link);
    context->moveToThread(m_contextThread);
    emit createdIncomingContext(context);
}

void HttpConnection::refuse(const QByteArray &status, const QByteArray &version)
{
    const QByteArray body = status.mid(status.indexOf(' ') + 1);
    m_state = State::Replying;
    sendReply(HttpServerResponse::head(version, status, QByteArrayLiteral("text/plain"), body.size()) + body, true);
}

void HttpConnection::sendReply(const QByteArray &bytes, bool last)
{
    if (m_state == State::Lingering || m_state == State::Closed || (m_lastQueued && !bytes.isEmpty()))
        return;
    m_state = State::Replying;
    m_idleTimer.stop();
    m_lastQueued = m_lastQueued || last;
    if (!bytes.isEmpty()) {
        m_queued += bytes.size();
        m_socket->write(bytes);
    }
    maybeLinger();
}

void HttpConnection::endReply()
{
    sendReply(QByteArray(), true);
}

void HttpConnection::wroteToClient(qint64 bytes)
{
    m_written += bytes;
    if (m_written == m_queued) {
        const qint64 total = m_written;
        m_link->toContext([total](HttpIncomingContext *context) { context->replyWritten(total); });
    }
    maybeLinger();
}

// Once the whole reply is with the system, the server says it sends nothing more and reads what
// the client still sends until the client closes, or the linger time ends.
void HttpConnection::maybeLinger()
{
    if (m_state != State::Replying || !m_lastQueued || m_written != m_queued || m_socket->bytesToWrite() > 0)
        return;
    m_state = State::Lingering;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_lingerTimer.start();
    // Answered: its place goes to the next client; the linger time bounds how long it stays.
    stopCounting();
}

void HttpConnection::stopCounting()
{
    if (!m_counted)
        return;
    m_counted = false;
    emit closing(this);
}

void HttpConnection::idleTimedOut()
{
    qDebug() << "HttpConnection: closing a connection silent for" << m_limits.idleTimeoutMs << "ms";
    close();
}

void HttpConnection::clientLeft()
{
    close();
}

void HttpConnection::close()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_idleTimer.stop();
    m_lingerTimer.stop();
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    stopCounting();
    deleteLater();
}
