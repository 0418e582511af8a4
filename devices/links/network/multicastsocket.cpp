#include "devices/links/network/multicastsocket.h"

#include "core/errorprovider.h"
#include "devices/links/network/iputility.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QNetworkInterface>

#include <cerrno>

MulticastSocket::MulticastSocket(QObject *parent) : QUdpSocket(parent)
{
    connect(this, &QAbstractSocket::errorOccurred, this, &MulticastSocket::logSocketError);
    // Qt's UDP socket takes each readiness of its descriptor as a datagram announced until the
    // next read on that socket, and while one counts as announced it stops watching the
    // descriptor. A readiness the event loop reports after the datagram was read elsewhere (a
    // later queued read, or a read prompted by the other socket) is then announced with nothing
    // behind it, and the socket never announces again: every later datagram is lost. Each
    // socket is therefore read right inside its own announcement and nowhere else.
    connect(
        this, &QIODevice::readyRead, this, [this] { drain(this); }, Qt::DirectConnection);
}

MulticastSocket::~MulticastSocket()
{
    if (m_joined)
        leaveGroup();
    dropMember();
}

StatusResult MulticastSocket::joinGroup(const QHostAddress &group, quint16 port, const QHostAddress &interfaceAddress)
{
    const QString source = QStringLiteral("MulticastSocket::joinGroup");
    if (m_joined)
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_010"), source);

    dropMember();
    auto *member = new QUdpSocket(this);
    // The group address as the bound address lets only that group's datagrams in; a link-local
    // IPv6 group carries the interface as its scope.
    const bool bound = member->bind(group, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    const MulticastGroupInfo info{interfaceAddress, group, port};
    if (!bound || !IPUtility::receiveOnlyJoinedGroups(int(member->socketDescriptor()), group.protocol())
        || !IPUtility::joinMulticastGroup(int(member->socketDescriptor()), info)) {
        if (!bound) {
            qWarning() << "MulticastSocket: could not bind the member socket to" << group.toString() << port << "-"
                       << member->errorString();
        }
        delete member;
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_011"), source);
    }
    // The bound socket itself joins nothing and takes no group's datagrams: with the system's
    // default, a socket bound to every address would get each group datagram a second time.
    IPUtility::receiveOnlyJoinedGroups(int(socketDescriptor()), group.protocol());
    m_member = member;
    connect(
        member, &QIODevice::readyRead, this, [this, member] { drain(member); }, Qt::DirectConnection);
    connect(member, &QAbstractSocket::errorOccurred, this, &MulticastSocket::logSocketError);
    m_groupAddress = group;
    m_interfaceAddress = interfaceAddress;
    m_port = port;
    m_joined = true;
    return ErrorProvider::Helper().Success();
}

StatusResult MulticastSocket::leaveGroup()
{
    const QString source = QStringLiteral("MulticastSocket::leaveGroup");
    if (!m_joined)
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_012"), source);
    const MulticastGroupInfo info{m_interfaceAddress, m_groupAddress, m_port};
    if (!m_member || !IPUtility::leaveMulticastGroup(int(m_member->socketDescriptor()), info))
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_013"), source);
    m_joined = false;
    dropMember();
    return ErrorProvider::Helper().Success();
}

void MulticastSocket::close()
{
    dropMember();
    m_joined = false;
    m_received.clear();
    QUdpSocket::close();
}

void MulticastSocket::dropMember()
{
    if (!m_member)
        return;
    m_member->disconnect(this);
    m_member->close();
    m_member->deleteLater();
    m_member = nullptr;
}

bool MulticastSocket::isOwnDatagram(const QHostAddress &sender, quint16 senderPort, const QHostAddress &ownAddress,
                                    quint16 ownPort)
{
    if (senderPort != ownPort)
        return false;
    if (sender.isEqual(ownAddress, QHostAddress::TolerantConversion))
        return true;
    // Bound to every address, the socket sends from whichever the route picks.
    const bool boundToAny =
        ownAddress == QHostAddress::Any || ownAddress == QHostAddress::AnyIPv4 || ownAddress == QHostAddress::AnyIPv6;
    if (!boundToAny)
        return false;
    const QList<QHostAddress> localAddresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &local : localAddresses) {
        if (local.isEqual(sender, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

qint64 MulticastSocket::pendingPayloadBytes() const
{
    qint64 bytes = 0;
    for (const QByteArray &payload : m_received)
        bytes += payload.size();
    return bytes;
}

QList<QByteArray> MulticastSocket::takeDatagrams()
{
    QList<QByteArray> taken;
    taken.swap(m_received);
    return taken;
}

void MulticastSocket::drain(QUdpSocket *socket)
{
    if (socket->state() != BoundState)
        return;
    const QHostAddress ownAddress = localAddress();
    const quint16 ownPort = localPort();
    bool arrived = false;
    // Every datagram is taken, empty ones too: Qt announces the next datagram only after the
    // one at the head has been read.
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        if (!datagram.isValid())
            break;
        if (datagram.data().isEmpty())
            continue;
        if (isOwnDatagram(datagram.senderAddress(), quint16(datagram.senderPort()), ownAddress, ownPort))
            continue;
        m_received.append(datagram.data());
        arrived = true;
    }
    if (arrived)
        emit datagramsPending();
}

void MulticastSocket::logSocketError(QAbstractSocket::SocketError socketError)
{
    const int systemError = errno;
    qWarning() << "MulticastSocket: error:" << socketError << systemError;
    auto *failed = qobject_cast<QAbstractSocket *>(sender());
    emit linkFailed(socketError, failed ? failed->errorString() : errorString());
}
