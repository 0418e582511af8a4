#pragma once

#include "web/httpserverlimits.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QTimer>

#include <functional>

class HttpConnection;
class HttpIncomingContext;
class HttpServerRequest;
class QTcpSocket;
class QThread;

// Between a connection (server thread) and the context that answers its request (GUI thread).
// Either may go first: the client leaves, the server stops, or the context is deleted. So each
// reaches the other only through here, by a call queued to the other's thread, and a side that
// is gone makes the call do nothing. Nobody ever waits for the other side.
class HttpConnectionLink
{
public:
    void setConnection(HttpConnection *connection);
    void setContext(HttpIncomingContext *context);
    // Queue the call to the object's thread; false when that side is gone.
    bool toConnection(const std::function<void(HttpConnection *)> &call);
    bool toContext(const std::function<void(HttpIncomingContext *)> &call);

private:
    QMutex m_mutex;
    HttpConnection *m_connection = nullptr;
    HttpIncomingContext *m_context = nullptr;
};

// One accepted client of the loopback server, in the server thread: reads one request, hands it
// to the GUI thread as an HttpIncomingContext, writes the reply it gets back, and closes. It owns
// its socket and deletes itself (with the socket) once closed.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    // contextThread: where the contexts of its requests live and are answered.
    HttpConnection(QTcpSocket *socket, const HttpServerLimits &limits, int port, QThread *contextThread,
                   QObject *parent = nullptr);
    ~HttpConnection() override;

    // Still reading its request: the connections an over-full server closes first.
    bool isWaitingForRequest() const { return m_state == State::ReadingRequest; }
    // Closes at once, without a reply, and deletes itself later.
    void close();

    // From the context, through the link: reply bytes, and whether they end the reply.
    void sendReply(const QByteArray &bytes, bool last);
    void endReply();

signals:
    void createdIncomingContext(HttpIncomingContext *context);
    // Emitted once, when it stops counting against the server's cap: its reply is out and it
    // only waits for the client to close, or it is closed.
    void closing(HttpConnection *connection);

private slots:
    void readClient();
    void wroteToClient(qint64 bytes);
    void clientLeft();
    void idleTimedOut();

private:
    enum class State { ReadingRequest, WaitingForReply, Replying, Lingering, Closed };

    void refuse(const QByteArray &status, const QByteArray &version);
    void maybeLinger();
    void stopCounting();

    QTcpSocket *m_socket;
    const HttpServerLimits m_limits;
    QThread *m_contextThread;
    QSharedPointer<HttpConnectionLink> m_link;
    HttpServerRequest *m_request;
    State m_state = State::ReadingRequest;
    QByteArray m_buffer;
    QTimer m_idleTimer;
    QTimer m_lingerTimer;
    qint64 m_queued = 0;
    qint64 m_written = 0;
    bool m_lastQueued = false;
    bool m_counted = true;
};
