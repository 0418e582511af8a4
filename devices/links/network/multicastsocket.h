#pragma once

#include "core/statusresult.h"

#include <QHostAddress>
#include <QPointer>
#include <QUdpSocket>

// The link of a MulticastDevice: a UDP socket bound to the local interface address, which sends
// to the group and receives the device's answers to that address, plus a member socket bound to
// the group address itself that holds the membership. On Linux a socket bound to a unicast
// address never sees datagrams sent to a group, so the device's answers to the group arrive on
// the member socket; both are read as one link.
class MulticastSocket : public QUdpSocket
{
    Q_OBJECT

public:
    explicit MulticastSocket(QObject *parent = nullptr);
    ~MulticastSocket() override;

    bool isJoined() const { return m_joined; }
    quint16 groupPort() const { return m_port; }
    QHostAddress groupAddress() const { return m_groupAddress; }
    QHostAddress interfaceAddress() const { return m_interfaceAddress; }

    StatusResult joinGroup(const QHostAddress &group, quint16 port, const QHostAddress &interfaceAddress);
    StatusResult leaveGroup();
    // Closing the sockets ends the membership in the system as well.
    void close() override;

    // The socket that receives the group's datagrams while joined; null otherwise.
    QUdpSocket *memberSocket() const { return m_member.data(); }
    // Whether a received payload waits to be taken.
    bool hasAnyPendingDatagram() const { return !m_received.isEmpty(); }
    // The bytes of the payloads waiting to be taken.
    qint64 pendingPayloadBytes() const;
    // Returns the waiting payloads, in arrival order per socket: those that carry bytes and did
    // not come from this socket itself (a group send loops back to its own members).
    QList<QByteArray> takeDatagrams();

signals:
    // Emitted when payloads have arrived on either socket and wait to be taken.
    void datagramsPending();
    // Either socket failed (sending, receiving); the text is that socket's error string.
    void linkFailed(QAbstractSocket::SocketError socketError, const QString &text);

private slots:
    void logSocketError(QAbstractSocket::SocketError socketError);

private:
    // Reads everything waiting on one socket, from that socket's own announcement only (see
    // the constructor).
    void drain(QUdpSocket *socket);
    void dropMember();
    static bool isOwnDatagram(const QHostAddress &sender, quint16 senderPort, const QHostAddress &ownAddress,
                              quint16 ownPort);

    bool m_joined = false;
    quint16 m_port = 0;
    QHostAddress m_groupAddress;
    QHostAddress m_interfaceAddress;
    QPointer<QUdpSocket> m_member;
    QList<QByteArray> m_received;
};
