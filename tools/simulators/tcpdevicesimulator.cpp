/*
 * Plays a network device on a local TCP port, and separately provides a port whose connection
 * attempts go unanswered. The simulator has no thread of its own: its sockets work through the
 * event loop of the thread that owns it, so the wait methods must be called there and keep that
 * loop turning. Incoming bytes are recorded, announced by signal and then offered to the
 * responder, whose answer leaves through send(). Output queued while no program is connected waits
 * for the next connection.
 */
#include "tools/simulators/tcpdevicesimulator.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
template<typename Condition> bool spinUntil(Condition condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

QString endPointText(const QHostAddress &address, quint16 port)
{
    const QString text = address.toString();
    return text + QLatin1Char('/') + text + QLatin1Char(':') + QString::number(port);
}
}

TcpDeviceSimulator::TcpDeviceSimulator(const QHostAddress &address, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_address(address)
{
    connect(m_server, &QTcpServer::newConnection, this, &TcpDeviceSimulator::acceptConnection);
    // Port 0 lets the system pick a free port, so the real number is known only after listen()
    // succeeds.
    if (m_server->listen(address, 0))
        m_port = m_server->serverPort();
    else
        m_error = m_server->errorString();
}

TcpDeviceSimulator::~TcpDeviceSimulator()
{
    if (m_client) {
        // abort() can emit disconnected at once, which would run the handler, and emit a signal,
        // on an object being destroyed.
        m_client->disconnect(this);
        m_client->abort();
    }
}

bool TcpDeviceSimulator::isListening() const
{
    return m_server->isListening();
}

QString TcpDeviceSimulator::endPoint() const
{
    return endPointText(m_address, m_port);
}

void TcpDeviceSimulator::acceptConnection()
{
    while (QTcpSocket *next = m_server->nextPendingConnection()) {
        // One device talks to one program: a later connection replaces the earlier one.
        if (m_client) {
            m_client->disconnect(this);
            m_client->abort();
            // Cutting the connections above also removed the handler that would have deleted this
            // socket, so it is done here.
            m_client->deleteLater();
        }
        m_client = next;
        ++m_connectionCount;
        // A device told to stop reading before the program connected must hold back this new
        // socket too.
        if (!m_reading)
            next->setReadBufferSize(1);
        connect(next, &QTcpSocket::readyRead, this, &TcpDeviceSimulator::readClient);
        connect(next, &QTcpSocket::disconnected, this, [this, next] {
            if (m_client == next)
                emit clientDisconnected();
            next->deleteLater();
        });
        emit clientConnected();
        // Sends what was queued before the connection, including anything a clientConnected slot
        // has just added.
        flushOutput();
        // Bytes may have arrived before readyRead was connected, and no signal would announce them
        // again.
        readClient();
    }
}

void TcpDeviceSimulator::readClient()
{
    if (!m_client || !m_reading)
        return;
    const QByteArray data = m_client->readAll();
    if (data.isEmpty())
        return;
    m_received.append(data);
    emit dataReceived(data);
    if (m_responder) {
        // The responder gets whatever chunk the socket delivered; a message may come split or
        // joined with the next.
        const QByteArray answer = m_responder(data);
        if (!answer.isEmpty())
            send(answer);
    }
}

void TcpDeviceSimulator::send(const QByteArray &data)
{
    m_pendingOutput.append(data);
    flushOutput();
}

void TcpDeviceSimulator::flushOutput()
{
    if (!m_client || m_client->state() != QAbstractSocket::ConnectedState || m_pendingOutput.isEmpty())
        return;
    m_client->write(m_pendingOutput);
    // From here the socket's own buffer holds the bytes; they are lost if a later connection
    // replaces this client.
    m_pendingOutput.clear();
}

void TcpDeviceSimulator::setReading(bool reading)
{
    m_reading = reading;
    if (m_client) {
        // A small receive buffer makes the program's writes back up soon after reading stops.
        m_client->setReadBufferSize(reading ? 0 : 1);
        if (reading)
            readClient();
    }
}

void TcpDeviceSimulator::hangUp()
{
    if (m_client)
        m_client->disconnectFromHost();
}

void TcpDeviceSimulator::stopListening()
{
    // Closes the listener alone; an established connection carries on.
    m_server->close();
}

bool TcpDeviceSimulator::isConnected() const
{
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

QByteArray TcpDeviceSimulator::takeReceived()
{
    QByteArray taken;
    taken.swap(m_received);
    return taken;
}

bool TcpDeviceSimulator::waitForConnected(int timeoutMs) const
{
    return spinUntil([this] { return isConnected(); }, timeoutMs);
}

bool TcpDeviceSimulator::waitForReceived(qint64 count, int timeoutMs) const
{
    return spinUntil([this, count] { return receivedCount() >= count; }, timeoutMs);
}

bool TcpDeviceSimulator::waitForDisconnected(int timeoutMs) const
{
    // Succeeds at once when no program has ever connected.
    return spinUntil([this] { return !isConnected(); }, timeoutMs);
}

QString TcpDeviceSimulator::refusedEndPoint(const QHostAddress &address)
{
    // The port was just free; nothing of ours listens on it again.
    QTcpServer probe;
    if (!probe.listen(address, 0))
        return QString();
    // Read before close(), which resets it.
    const quint16 port = probe.serverPort();
    probe.close();
    return endPointText(address, port);
}

bool TcpDeviceSimulator::canListenOn(const QHostAddress &address)
{
    QTcpServer probe;
    return probe.listen(address, 0);
}

UnansweredTcpPort::UnansweredTcpPort()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(m_listener, 0) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return;
    }
    m_port = ntohs(address.sin_port);
    // Connect until one attempt stays unanswered: the queue is then full and stays full, since
    // nobody accepts.
    for (int attempt = 0; attempt < 16 && !m_valid; ++attempt) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (filler < 0)
            break;
        // Kept open until destruction, so that the connections go on occupying the queue.
        m_fillers.append(filler);
        if (::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0)
            continue;
        if (errno != EINPROGRESS)
            break;
        pollfd watched{filler, POLLOUT, 0};
        // A result of 0 means 300 ms passed with no answer, which is the state wanted. An answered
        // attempt makes the socket ready, and the loop tries another, 16 at most.
        if (::poll(&watched, 1, 300) == 0)
            m_valid = true;
    }
    if (!m_valid)
        m_error = QStringLiteral("the listener kept answering connection attempts");
}

UnansweredTcpPort::~UnansweredTcpPort()
{
    for (int filler : qAsConst(m_fillers))
        ::close(filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

QString UnansweredTcpPort::endPoint() const
{
    return endPointText(QHostAddress(QHostAddress::LocalHost), m_port);
}
