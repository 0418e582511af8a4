/*
 * Answers HTTP requests on the loopback address, either with the reply the callback gives or with
 * a body fed out one byte per timer tick. Accepted sockets feed readRequest, which moves a
 * connection to m_dripping when the callback returns nothing; drip then serves that list. A
 * connection leaves it through forget, called on a disconnect or by completeAll.
 */
#include "tests/support/dripserver.h"

#include <QTcpSocket>

namespace {
const char RequestBuffer[] = "dripServerRequest";
}

DripServer::DripServer(int intervalMs, Answer answer) : m_answer(std::move(answer))
{
    // Port 0 lets the system pick a free port, which port() reports afterwards.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &DripServer::accept);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &DripServer::drip);
}

QString DripServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QString DripServer::url(const QString &path) const
{
    return QStringLiteral("http://%1%2").arg(host(), path);
}

QByteArray DripServer::reply(const QByteArray &status, const QByteArray &contentType, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void DripServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // A connection that completeAll finished is no longer in m_dripping, so this does not
            // count it as closed by the client.
            forget(socket, true);
            if (m_completing.removeOne(socket))
                ++m_completedAndEnded;
            socket->deleteLater();
        });
    }
}

void DripServer::readRequest(QTcpSocket *socket)
{
    // A request may arrive in pieces, so the unparsed tail is kept as a socket property and put
    // before the new bytes.
    const QByteArray buffer = socket->property(RequestBuffer).toByteArray() + socket->readAll();
    int start = 0;
    for (;;) {
        const int headEnd = buffer.indexOf("\r\n\r\n", start);
        if (headEnd < 0)
            break;
        const QByteArray head = buffer.mid(start, headEnd - start);
        int length = 0;
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(int(qstrlen("content-length:"))).trimmed().toInt();
        }
        // With the blank line at 50 and a length of 10, the request is whole at 64 bytes; until
        // then it stays buffered.
        if (buffer.size() < headEnd + 4 + length)
            break;
        const QByteArray path = head.split(' ').value(1);
        const QByteArray body = buffer.mid(headEnd + 4, length);
        start = headEnd + 4 + length;
        const QByteArray answer = m_answer ? m_answer(path, body) : QByteArray();
        if (answer.isEmpty()) {
            // A dripping connection reads nothing more.
            startDrip(socket);
            start = buffer.size();
            break;
        }
        socket->write(answer);
    }
    socket->setProperty(RequestBuffer, buffer.mid(start));
}

void DripServer::startDrip(QTcpSocket *socket)
{
    ++m_drips;
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                  + QByteArray::number(DripLength) + "\r\n\r\nd");
    // The first body byte went out with the head, so the count starts at 1.
    m_dripping.append(Drip{socket, 1});
    if (!m_timer.isActive())
        m_timer.start();
}

void DripServer::drip()
{
    for (Drip &each : m_dripping) {
        each.socket->write("d");
        ++each.sent;
    }
}

void DripServer::completeAll()
{
    // forget removes entries from m_dripping, so the loop walks a copy.
    const QList<Drip> dripping = m_dripping;
    for (const Drip &each : dripping) {
        forget(each.socket, false);
        m_completing.append(each.socket);
        // After four ticks sent is 5, leaving 999995 bytes, so the body matches the announced
        // length.
        each.socket->write(QByteArray(DripLength - each.sent, 'd'));
        each.socket->disconnectFromHost();
    }
}

void DripServer::forget(QTcpSocket *socket, bool closedByClient)
{
    for (int i = 0; i < m_dripping.size(); ++i) {
        if (m_dripping.at(i).socket != socket)
            continue;
        m_dripping.removeAt(i);
        if (closedByClient)
            ++m_closedByClient;
        break;
    }
    if (m_dripping.isEmpty())
        m_timer.stop();
}
