#include "web/server/httpserver.h"

#include "web/server/httpconnection.h"
#include "web/server/httpconnectionlink.h"
#include "web/server/httpserverrequest.h"

#include "core/logbudget.h"

#include <QtDebug>

#include <algorithm>

#include <unistd.h>

namespace {
// The time limits are seconds long: a sweep a few times within the shortest is close enough,
// and one timer for the server costs less than one or two for each connection.
int sweepIntervalFor(const HttpServerLimits &limits)
{
    return qBound(10, qMin(limits.idleTimeoutMs, limits.lingerMs) / 8, 250);
}

// Lines about connections come before any request names its page: they share one budget.
const QString ConnectionsSource = QStringLiteral("connections");
}

HttpServer::HttpServer(const HttpServerLimits &limits, QObject *parent)
    : QTcpServer(parent), m_limits(limits), m_inbox(new HttpServerInbox)
{
    m_inbox->setReceiver(this);
    m_sweepTimer.setInterval(sweepIntervalFor(m_limits));
    connect(&m_sweepTimer, &QTimer::timeout, this, &HttpServer::sweep);
}

HttpServer::~HttpServer()
{
    // A reply written from now on finds nobody to take it.
    m_inbox->setReceiver(nullptr);
    const QList<HttpConnection *> connections = findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly);
    m_connections.clear();
    m_lingering.clear();
    m_closed.clear();
    for (HttpConnection *connection : connections) {
        disconnect(connection, nullptr, this, nullptr);
        delete connection;
    }
}

// At the cap the connection waiting longest for its request makes room; false when every open
// one has its request in, none of which is dropped for a newcomer.
bool HttpServer::makeRoom()
{
    const auto oldest =
        std::find_if(m_connections.cbegin(), m_connections.cend(),
                     [](const HttpConnection *connection) { return connection->isWaitingForRequest(); });
    if (oldest == m_connections.cend())
        return false;
    if (HttpServerRequest::logBudget().allows(ConnectionsSource))
        qDebug() << "HttpServer: at" << m_limits.maxConnections
                 << "connections, closing the one waiting longest for its request";
    // It leaves the list as it closes.
    (*oldest)->close();
    return true;
}

void HttpServer::incomingConnection(qintptr descriptor)
{
    if (m_connections.size() >= m_limits.maxConnections && !makeRoom()) {
        if (HttpServerRequest::logBudget().allows(ConnectionsSource))
            qWarning() << "HttpServer: refusing a connection: all" << m_connections.size()
                       << "connections wait for their replies";
        ::close(int(descriptor));
        return;
    }
    auto *connection = new HttpConnection(descriptor, m_limits, serverPort(), m_inbox, this);
    m_connections.append(connection);
    connect(connection, &HttpConnection::lingering, this, &HttpServer::connectionLingering);
    connect(connection, &HttpConnection::closed, this, &HttpServer::connectionClosed);
    connect(connection, &HttpConnection::requestReceived, this, &HttpServer::requestReceived);
    if (!m_sweepTimer.isActive())
        m_sweepTimer.start();
    connection->start();
}

void HttpServer::connectionLingering(HttpConnection *connection)
{
    m_connections.removeOne(connection);
    m_lingering.append(connection);
    while (m_lingering.size() > m_limits.maxLingering) {
        HttpConnection *oldest = m_lingering.takeFirst();
        if (HttpServerRequest::logBudget().allows(ConnectionsSource))
            qDebug() << "HttpServer: at" << m_limits.maxLingering
                     << "lingering connections, closing the one lingering longest";
        oldest->close();
    }
}

void HttpServer::connectionClosed(HttpConnection *connection)
{
    m_connections.removeOne(connection);
    m_lingering.removeOne(connection);
    m_closed.append(connection);
}

void HttpServer::sweep()
{
    qDeleteAll(m_closed);
    m_closed.clear();
    // Copies: a connection closed here leaves the lists; it is deleted later.
    const QList<HttpConnection *> open = m_connections;
    for (HttpConnection *connection : open)
        connection->checkDeadline();
    const QList<HttpConnection *> lingering = m_lingering;
    for (HttpConnection *connection : lingering)
        connection->checkDeadline();
    if (m_connections.isEmpty() && m_lingering.isEmpty() && m_closed.isEmpty())
        m_sweepTimer.stop();
}
