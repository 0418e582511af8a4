/*
 * Connects a multicast socket to the Device interface. Opening parses the end point into local
 * address, group and port, binds the socket and then joins the group; closing leaves the group
 * before it closes the socket. Arriving datagrams are announced by the socket and pushed to the
 * receive buffer one by one, while writes go to the group address and port saved at open.
 * linkError records a lost link in m_linkFailed, which handleClose consults.
 */
#include "devices/links/network/multicastdevice.h"

#include "core/errorprovider.h"
#include "devices/links/network/multicastsocket.h"
#include "devices/links/network/networkendpoint.h"

#include <QDebug>

MulticastDevice::MulticastDevice(QObject *parent) : Device(parent) { }

MulticastDevice::~MulticastDevice()
{
    if (MulticastSocket *link = socket()) {
        // Disconnecting first keeps signals sent during the leave and the abort from reaching an
        // object that is being destroyed.
        link->disconnect(this);
        if (link->isJoined())
            link->leaveGroup();
        link->abort();
    }
}

MulticastSocket *MulticastDevice::socket() const
{
    return qobject_cast<MulticastSocket *>(existingDevice());
}

QIODevice *MulticastDevice::createDevice()
{
    return new MulticastSocket(this);
}

void MulticastDevice::connectDeviceSignals(QIODevice *link)
{
    auto *multicast = qobject_cast<MulticastSocket *>(link);
    if (!multicast) {
        Device::connectDeviceSignals(link);
        return;
    }
    // Queued, so the datagrams are taken on a later turn of the event loop and not inside the
    // socket's own signal.
    connect(multicast, &MulticastSocket::datagramsPending, this, &MulticastDevice::deviceReadyRead,
            Qt::QueuedConnection);
    connect(multicast, &QIODevice::bytesWritten, this, &MulticastDevice::deviceWrote, Qt::QueuedConnection);
    connect(multicast, &QIODevice::aboutToClose, this, &MulticastDevice::deviceAboutToClose, Qt::QueuedConnection);
    // Not queued like the others: within one thread linkError runs at once, so m_linkFailed is
    // already set if a close follows the error.
    connect(multicast, &MulticastSocket::linkFailed, this, &MulticastDevice::linkError);
}

StatusResult MulticastDevice::handleOpen(const QString &endPoint)
{
    const QString source = QStringLiteral("MulticastDevice::handleOpen");
    auto *link = qobject_cast<MulticastSocket *>(device());
    NetworkEndPoint parsed;
    if (!link || !NetworkEndPoint::parse(endPoint, &parsed))
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_006"), source, {endPoint});
    m_localAddress = parsed.local;
    m_groupAddress = parsed.remote;
    m_port = parsed.port;
    // Cleared for each attempt, so a link lost in an earlier session does not excuse a failed
    // leave in this one.
    m_linkFailed = false;

    // Drops a binding or membership left by an earlier attempt.
    if (link->isJoined())
        link->leaveGroup();
    link->abort();
    if (!link->bind(m_localAddress, m_port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_007"), source,
                                               {m_localAddress.toString(), m_port, link->errorString()});
    }
    // The socket is bound before it joins. If joining fails it stays bound, and the abort above
    // clears that at the next attempt.
    const StatusResult joined = link->joinGroup(m_groupAddress, m_port, m_localAddress);
    if (!joined.isSuccessful()) {
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_008"), source, {parsed.localText, m_port}, joined);
    }
    return ErrorProvider::Helper().Success();
}

StatusResult MulticastDevice::handleClose()
{
    MulticastSocket *link = socket();
    if (!link)
        return ErrorProvider::Helper().Success();
    if (link->isJoined()) {
        const StatusResult left = link->leaveGroup();
        // A membership on an interface that has gone went with it; closing the socket is all
        // that is left to do.
        if (!left.isSuccessful() && !m_linkFailed) {
            return ErrorProvider::Helper().Warning(QStringLiteral("CCO_013"),
                                                   QStringLiteral("MulticastDevice::handleClose"), {}, left);
        }
    }
    link->close();
    return ErrorProvider::Helper().Success();
}

qint64 MulticastDevice::getDeviceBytesAvailable()
{
    MulticastSocket *link = socket();
    return link ? link->pendingPayloadBytes() : 0;
}

QByteArray MulticastDevice::handleDeviceRead()
{
    QByteArray data;
    if (MulticastSocket *link = socket()) {
        // Takes all waiting datagrams and joins them into one array, so the boundaries between
        // them are lost: datagrams of 10 and 20 bytes come back as 30 bytes.
        const QList<QByteArray> datagrams = link->takeDatagrams();
        for (const QByteArray &datagram : datagrams)
            data.append(datagram);
    }
    return data;
}

void MulticastDevice::deviceReadyRead()
{
    MulticastSocket *link = socket();
    // The notification is queued, so an earlier read may already have taken the datagrams it
    // announced.
    if (!link || !link->hasAnyPendingDatagram())
        return;
    const QList<QByteArray> datagrams = link->takeDatagrams();
    // Each datagram is pushed separately, unlike in handleDeviceRead, so one push carries the
    // bytes of one datagram.
    for (const QByteArray &datagram : datagrams)
        pushDataToBuffer(datagram);
}

void MulticastDevice::handleDeviceWrite(const QByteArray &data)
{
    // An unbound UDP socket would bind itself to any address and send from there.
    MulticastSocket *link = socket();
    if (!link || !isOpen() || link->state() != QAbstractSocket::BoundState)
        return;
    // The result is not checked here; sent bytes are reported through bytesWritten, and failures
    // come in through linkError.
    link->writeDatagram(data, m_groupAddress, m_port);
}

void MulticastDevice::linkError(QAbstractSocket::SocketError socketError, const QString &text)
{
    // Errors during an open attempt are not reported from here; handleOpen returns its own result
    // for a failed bind or join.
    if (!isOpen())
        return;
    // One datagram too large, or a full send buffer, loses that write only; anything else means
    // the link can no longer send or receive.
    const bool linkLost =
        socketError != QAbstractSocket::DatagramTooLargeError && socketError != QAbstractSocket::TemporaryError;
    // A NetworkError, for example, sets the flag and is reported as a lost link, while a
    // TemporaryError is reported with linkLost false and leaves the flag as it was.
    if (linkLost)
        m_linkFailed = true;
    reportError(ErrorProvider::Helper().Warning(QStringLiteral("CCO_014"), QStringLiteral("MulticastDevice"),
                                                {int(socketError), text}),
                linkLost);
}
