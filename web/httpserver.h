#pragma once

#include "web/httpserverlimits.h"

#include <QList>
#include <QTcpServer>

class HttpConnection;
class HttpIncomingContext;
class QThread;

// The listening socket of the loopback server, in the server thread. Each accepted client gets an
// HttpConnection; a complete request comes out as createdIncomingContext. No more than the limit
// of connections are open at once.
class HttpServer : public QTcpServer
{
    Q_OBJECT

public:
    // contextThread: where the contexts go to be answered.
    HttpServer(const HttpServerLimits &limits, QThread *contextThread, QObject *parent = nullptr);
    // Closes every connection; their contexts learn that the client is gone.
    ~HttpServer() override;

    int openConnections() const { return m_connections.size(); }

signals:
    void createdIncomingContext(HttpIncomingContext *context);

private slots:
    void onNewConnection();
    void connectionClosing(HttpConnection *connection);

private:
    const HttpServerLimits m_limits;
    QThread *m_contextThread;
    // In the order accepted.
    QList<HttpConnection *> m_connections;
};
