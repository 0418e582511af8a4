#pragma once

#include "web/httpserverlimits.h"

#include <QByteArray>
#include <QEnableSharedFromThis>
#include <QList>
#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>

#include <functional>

class HttpConnection;
class HttpIncomingContext;
class HttpServerRequest;
class QSocketNotifier;
class QThread;

class HttpConnectionLink;

// The calls the GUI thread hands to the server thread (the replies), under a mutex. Only the
// first call into an empty inbox wakes the server thread; the calls that come before it has
// run go with that one wake-up, which under load spares most of them.
class HttpServerInbox
{
public:
    // The server, which drains the inbox in its thread; null once it is gone.
    void setReceiver(QObject *receiver);
    bool push(const QSharedPointer<HttpConnectionLink> &link, const std::function<void(HttpConnection *)> &call);

private:
    struct Entry
    {
        QSharedPointer<HttpConnectionLink> link;
        std::function<void(HttpConnection *)> call;
    };

    // In the receiver's thread.
    void drain();

    QMutex m_mutex;
    QObject *m_receiver = nullptr;
    QList<Entry> m_entries;
};

// Between a connection (server thread) and the context that answers its request (GUI thread).
// Either may go first: the client leaves, the server stops, or the context is deleted. So each
// reaches the other only through here, by a call queued to the other's thread, and a side that
// is gone makes the call do nothing. Nobody ever waits for the other side.
class HttpConnectionLink : public QEnableSharedFromThis<HttpConnectionLink>
{
public:
    explicit HttpConnectionLink(const QSharedPointer<HttpServerInbox> &inbox) : m_inbox(inbox) {}

    void setConnection(HttpConnection *connection);
    void setContext(HttpIncomingContext *context);
    // Null once the connection is closed; in the server thread, alive while not null.
    HttpConnection *connection();
    // Queue the call to the object's thread; false when that side is gone.
    bool toConnection(const std::function<void(HttpConnection *)> &call);
    bool toContext(const std::function<void(HttpIncomingContext *)> &call);

private:
    const QSharedPointer<HttpServerInbox> m_inbox;
    QMutex m_mutex;
    HttpConnection *m_connection = nullptr;
    HttpIncomingContext *m_context = nullptr;
};

// One accepted client of the loopback server, in the server thread: reads one request, hands it
// to the GUI thread as an HttpIncomingContext, writes the reply it gets back, and closes. It
// works on the accepted descriptor itself: a client that ends its sending after the request (a
// half-close) still gets its reply, which a QTcpSocket, closing on the end of the stream, would
// not send. Its time limits are checked by the server's sweep, which also deletes it once closed.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    // descriptor: the accepted socket, which the connection owns from here on.
    // contextThread: where the contexts of its requests live and are answered.
    // inbox: where the replies for the server's connections come in.
    HttpConnection(qintptr descriptor, const HttpServerLimits &limits, int port, QThread *contextThread,
                   const QSharedPointer<HttpServerInbox> &inbox, QObject *parent = nullptr);
    ~HttpConnection() override;

    // Reads what the client has sent already; called once its signals are connected.
    void start();
    // Still reading its request: the connections an over-full server closes first.
    bool isWaitingForRequest() const { return m_state == State::ReadingRequest; }
    // Closes at once, without a reply; its context learns that the client is gone.
    void close();
    // Closes the connection when its time for the present state is up.
    void checkDeadline();

    // From the context, through the link: reply bytes, whether they end the reply, and whether
    // the context wants to hear when they have all reached the system (replyWritten).
    void sendReply(const QByteArray &bytes, bool last, bool reportWritten);
    void endReply();

signals:
    void createdIncomingContext(HttpIncomingContext *context);
    // Its reply is out; it only waits for the client to close, and no longer counts against
    // the cap of open connections.
    void lingering(HttpConnection *connection);
    // Emitted once, when closed; the connection is then the server's to delete, later.
    void closed(HttpConnection *connection);

private:
    enum class State { ReadingRequest, WaitingForReply, Replying, Lingering, Closed };

    void readClient();
    void takeBytes(const char *bytes, int size);
    void clientEndedSending();
    void writeClient();
    void refuse(const QByteArray &status, const QByteArray &version);
    void maybeLinger();
    void setDeadline(int milliseconds);
    void closeDescriptor();
    void releaseLink();

    int m_descriptor;
    const HttpServerLimits m_limits;
    QThread *m_contextThread;
    QSharedPointer<HttpConnectionLink> m_link;
    HttpServerRequest *m_request;
    QSocketNotifier *m_readNotifier;
    QSocketNotifier *m_writeNotifier = nullptr;
    State m_state = State::ReadingRequest;
    QByteArray m_buffer;
    QByteArray m_pending;
    QDeadlineTimer m_deadline;
    qint64 m_queued = 0;
    qint64 m_written = 0;
    qint64 m_reported = 0;
    bool m_lastQueued = false;
    bool m_reportWritten = false;
    // The client sent its end of stream: nothing more comes, and the descriptor stays readable.
    bool m_clientEnded = false;
    bool m_linkReleased = false;
};
