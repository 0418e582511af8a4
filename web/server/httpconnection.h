#pragma once

#include "web/server/httpserverlimits.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QSharedPointer>

class HttpConnectionLink;
class HttpServerInbox;
class HttpServerRequest;
class QSocketNotifier;

// One accepted client of the loopback server, in the server thread: reads one request, hands it
// out with the link its handler answers through, writes the reply it gets back, and closes. It
// works on the accepted descriptor itself: a client that ends its sending after the request (a
// half-close) still gets its reply, which a QTcpSocket, closing on the end of the stream, would
// not send. Its time limits are checked by the server's sweep, which also deletes it once closed.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    // descriptor: the accepted socket, which the connection owns from here on.
    // inbox: where the replies for the server's connections come in.
    HttpConnection(qintptr descriptor, const HttpServerLimits &limits, int port,
                   const QSharedPointer<HttpServerInbox> &inbox, QObject *parent = nullptr);
    ~HttpConnection() override;

    // Reads what the client has sent already; called once its signals are connected.
    void start();
    // Still reading its request: the connections an over-full server closes first.
    bool isWaitingForRequest() const { return m_state == State::ReadingRequest; }
    // Closes at once, without a reply; its handler learns that the client is gone.
    void close();
    // Closes the connection when its time for the present state is up.
    void checkDeadline();

    // From the handler, through the link: reply bytes, whether they end the reply, and whether
    // the handler wants to hear when they have all reached the system (replyWritten).
    void sendReply(const QByteArray &bytes, bool last, bool reportWritten);
    void endReply();

signals:
    // The request, complete and without a parent, for whoever makes its handler: that one takes
    // it, and registers the handler with the link, before this returns.
    void requestReceived(HttpServerRequest *request, const QSharedPointer<HttpConnectionLink> &link);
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
