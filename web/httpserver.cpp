/*
 * Accepts clients up to a limit and wraps each accepted socket in an HttpConnection, whose
 * finished requests are passed on as a signal. When the limit is reached, a connection still
 * waiting for its request makes room; if there is none, the newcomer is refused. m_connections
 * holds the open ones until they announce their closing.
 */
#include "web/httpserver.h"

#include "web/httpconnection.h"
#include "web/httpincomingcontext.h"

#include <QTcpSocket>
#include <QtDebug>

HttpServer::HttpServer(const HttpServerLimits &limits, QThread *contextThread, QObject *parent)
    : QTcpServer(parent), m_limits(limits), m_contextThread(contextThread)
{
    connect(this, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

HttpServer::~HttpServer()
{
    // Connections are deleted here while the server is still whole. Disconnecting them first keeps
    // a closing signal from calling back into a server that is being destroyed.
    const QList<HttpConnection *> connections = findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly);
    m_connections.clear();
    for (HttpConnection *connection : connections) {
        disconnect(connection, nullptr, this, nullptr);
        delete connection;
    }
}

void HttpServer::onNewConnection()
{
    // One signal may stand for several waiting clients, so the queue is emptied.
    while (QTcpSocket *socket = nextPendingConnection()) {
        if (m_connections.size() >= m_limits.maxConnections) {
            HttpConnection *oldest = nullptr;
            for (HttpConnection *connection : qAsConst(m_connections)) {
                // The list is in order of acceptance, so the first match has been open longest.
                // With a limit of 2 and both idle, a third client displaces the first.
                if (connection->isWaitingForRequest()) {
                    oldest = connection;
                    break;
                }
            }
            if (!oldest) {
                // Every open connection has its request in; none of those is dropped for a newcomer.
                qWarning() << "HttpServer: refusing a connection: all" << m_connections.size()
                           << "connections wait for their replies";
                socket->abort();
                socket->deleteLater();
                continue;
            }
            qDebug() << "HttpServer: at" << m_limits.maxConnections
                     << "connections, closing the one waiting longest for its request";
            // Done after the search loop, since closing can remove the entry from the list being
            // walked.
            oldest->close();
        }
        auto *connection = new HttpConnection(socket, m_limits, serverPort(), m_contextThread, this);
        m_connections.append(connection);
        connect(connection, &HttpConnection::closing, this, &HttpServer::connectionClosing);
        connect(connection, &HttpConnection::createdIncomingContext, this, &HttpServer::createdIncomingContext);
    }
}

void HttpServer::connectionClosing(HttpConnection *connection)
{
    m_connections.removeOne(connection);
}
