#pragma once

#include <QHostAddress>

#include <optional>
#include <sys/socket.h>

// One multicast membership: the group, its port and the local interface address to join through.
// A null local address lets the system choose the interface.
struct MulticastGroupInfo
{
    QHostAddress localAddress;
    QHostAddress multicastAddress;
    quint16 port = 0;
};

// A socket address built for a QHostAddress, held by value.
struct SocketAddress
{
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr *address() const { return reinterpret_cast<const sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
    // The interface index of an IPv6 address (0 for IPv4 or no scope).
    unsigned scopeIndex() const;
};

// Socket operations on a raw descriptor that QUdpSocket does not offer: binding with address
// reuse, and joining or leaving an IPv4 or IPv6 multicast group on a chosen interface. Failures
// are logged and returned as false.
class IPUtility
{
public:
    // The address and port as a socket address; none when the address does not resolve to an
    // IPv4 or IPv6 address. An IPv6 scope given as an interface name becomes its index.
    static std::optional<SocketAddress> getSockAddr(const QHostAddress &address, quint16 port);
    static bool bindSocket(int socket, int port, const QHostAddress &address, bool reuse);
    static bool joinMulticastGroup(int socket, const MulticastGroupInfo &info);
    static bool leaveMulticastGroup(int socket, const MulticastGroupInfo &info);
    // Linux hands a socket bound to a group port every datagram of any group joined on the
    // machine; with this off it sees only the groups it joined itself, on their interfaces.
    static bool receiveOnlyJoinedGroups(int socket, QAbstractSocket::NetworkLayerProtocol protocol);

private:
    static bool changeMembership(int socket, const MulticastGroupInfo &info, bool join);
};
