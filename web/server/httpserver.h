#pragma once

#include "web/server/httpserverlimits.h"

#include <QList>
#include <QSharedPointer>
#include <QTcpServer>
#include <QTimer>

class HttpConnection;
class HttpConnectionLink;
class HttpServerInbox;
class HttpServerRequest;

// The listening socket of the loopback server, in the server thread. Each accepted client gets an
// HttpConnection; a complete request comes out as requestReceived. No more than the limit
// of connections are open at once, nor of answered ones lingering, and one sweep closes those
// whose time is up and deletes the closed ones.
class HttpServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit HttpServer(const HttpServerLimits &limits, QObject *parent = nullptr);
    // Closes every connection; their handlers learn that the client is gone.
    ~HttpServer() override;

    int openConnections() const { return m_connections.size(); }
    int lingeringConnections() const { return m_lingering.size(); }

signals:
    // As HttpConnection::requestReceived: connected directly, the receiver takes the request.
    void requestReceived(HttpServerRequest *request, const QSharedPointer<HttpConnectionLink> &link);

protected:
    // The descriptor goes to the connection as it is: no QTcpSocket is built for a client.
    void incomingConnection(qintptr descriptor) override;

private slots:
    void connectionLingering(HttpConnection *connection);
    void connectionClosed(HttpConnection *connection);
    void sweep();

private:
    bool makeRoom();

    const HttpServerLimits m_limits;
    // Both in the order they came.
    QList<HttpConnection *> m_connections;
    QList<HttpConnection *> m_lingering;
    // Closed, to be deleted by the next sweep: a connection often closes inside one of its own
    // calls, and deleting them in batches spares a posted deletion, and a wake-up, each.
    QList<HttpConnection *> m_closed;
    QTimer m_sweepTimer;
    const QSharedPointer<HttpServerInbox> m_inbox;
};
