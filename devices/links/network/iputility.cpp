/*
 * Wraps the socket calls for binding and for multicast membership around Qt's address type.
 * getSockAddr turns a QHostAddress and port into a native socket address, which bindSocket passes
 * to bind and changeMembership uses to fill its requests. Joining and leaving share
 * changeMembership, so both name the group and interface in the same way. No state is kept between
 * calls; the caller owns the descriptor, and these functions never close it.
 */
#include "devices/links/network/iputility.h"

#include <QDebug>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#ifndef IPV6_MULTICAST_ALL
// Stands in where the system headers lack the name. A kernel that does not know the option makes
// setsockopt fail, and receiveOnlyJoinedGroups then returns false.
#define IPV6_MULTICAST_ALL 29
#endif

namespace {
QString systemError(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}
}

unsigned SocketAddress::scopeIndex() const
{
    if (family() != AF_INET6)
        return 0;
    return reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_scope_id;
}

std::optional<SocketAddress> IPUtility::getSockAddr(const QHostAddress &address, quint16 port)
{
    addrinfo hints{};
    // Host and port are both numeric, so the lookup never asks a name server and cannot wait on
    // the network.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    const QString host = address.toString();
    addrinfo *results = nullptr;
    if (getaddrinfo(host.toLatin1().constData(), QByteArray::number(port).constData(), &hints, &results) != 0
        || !results) {
        return std::nullopt;
    }

    std::optional<SocketAddress> found;
    const addrinfo *first = results;
    if (first->ai_family == AF_INET || first->ai_family == AF_INET6) {
        SocketAddress socketAddress;
        // The cap keeps the copy inside storage whatever length the resolver reports.
        socketAddress.length = socklen_t(qMin<size_t>(first->ai_addrlen, sizeof(socketAddress.storage)));
        memcpy(&socketAddress.storage, first->ai_addr, socketAddress.length);
        if (first->ai_family == AF_INET6) {
            auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&socketAddress.storage);
            const int percent = host.indexOf(QLatin1Char('%'));
            // Covers a scope the resolver left at 0. For fe80::1%eth0 the text after the percent
            // sign is eth0, and its interface index goes into the address. if_nametoindex returns
            // 0 for an unknown name, which leaves the address without a scope.
            if (ipv6->sin6_scope_id == 0 && percent >= 0)
                ipv6->sin6_scope_id = if_nametoindex(host.mid(percent + 1).toLatin1().constData());
        }
        found = socketAddress;
    }
    // The result holds its own copy of the address by now, so the resolver's list can be released
    // on every path that got one.
    freeaddrinfo(results);
    return found;
}

bool IPUtility::bindSocket(int socket, int port, const QHostAddress &address, bool reuse)
{
    // Address reuse has to be set before bind, because it decides whether bind accepts an address
    // already in use.
    if (reuse) {
        const int on = 1;
        if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
            const int error = errno;
            qDebug() << "setsockopt reuse failed: " << error << systemError(error);
            return false;
        }
    }
    const std::optional<SocketAddress> socketAddress = getSockAddr(address, quint16(port));
    if (!socketAddress || ::bind(socket, socketAddress->address(), socketAddress->length) != 0) {
        // errno belongs to bind only if bind was called; when no socket address could be built,
        // EINVAL is reported instead. It is saved first because building the log line may change
        // errno.
        const int error = socketAddress ? errno : EINVAL;
        qWarning() << "bind failed: " << address.toString() << port << " - with errors:" << error << systemError(error);
        return false;
    }
    return true;
}

bool IPUtility::joinMulticastGroup(int socket, const MulticastGroupInfo &info)
{
    return changeMembership(socket, info, true);
}

bool IPUtility::leaveMulticastGroup(int socket, const MulticastGroupInfo &info)
{
    return changeMembership(socket, info, false);
}

// Checks the addresses, fills the request for the group's protocol and issues one setsockopt. The
// kernel finds a membership by group and interface, so leaving needs the same info that was used
// to join.
bool IPUtility::changeMembership(int socket, const MulticastGroupInfo &info, bool join)
{
    const char *operation = join ? "joinMulticastGroup" : "leaveMulticastGroup";
    if (info.multicastAddress.isNull()) {
        qWarning().noquote() << QStringLiteral("%1 failed: multicastAddress is null").arg(QLatin1String(operation))
                             << info.multicastAddress.toString();
        return false;
    }
    const QAbstractSocket::NetworkLayerProtocol protocol = info.multicastAddress.protocol();
    // One request holds addresses of a single family, so an IPv4 interface address cannot select
    // where an IPv6 group is joined.
    if (!info.localAddress.isNull() && info.localAddress.protocol() != protocol) {
        qWarning().noquote() << QStringLiteral(
                                    "%1 failed: localAddress and multicastAddress do not use the same protocol")
                                    .arg(QLatin1String(operation));
        return false;
    }
    const std::optional<SocketAddress> group = getSockAddr(info.multicastAddress, info.port);
    std::optional<SocketAddress> local;
    if (!info.localAddress.isNull())
        local = getSockAddr(info.localAddress, info.port);

    int status = -1;
    int error = 0;
    if (protocol == QAbstractSocket::IPv4Protocol) {
        ip_mreq request{};
        if (group)
            request.imr_multiaddr = reinterpret_cast<const sockaddr_in *>(&group->storage)->sin_addr;
        else
            request.imr_multiaddr.s_addr = htonl(info.multicastAddress.toIPv4Address());
        // Without a local address the system picks the interface.
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        if (local && local->family() == AF_INET)
            request.imr_interface = reinterpret_cast<const sockaddr_in *>(&local->storage)->sin_addr;
        status =
            setsockopt(socket, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request, sizeof(request));
        // Read straight after the call, before logging can overwrite it; it is used only if status
        // is not 0.
        error = errno;
    } else if (protocol == QAbstractSocket::IPv6Protocol) {
        ipv6_mreq request{};
        const Q_IPV6ADDR groupBytes = info.multicastAddress.toIPv6Address();
        memcpy(&request.ipv6mr_multiaddr, &groupBytes, sizeof(request.ipv6mr_multiaddr));
        // Index 0 lets the system choose the interface.
        request.ipv6mr_interface = 0;
        if (local) {
            // IPv6 selects the interface by index and not by address, so only the scope of the
            // local address matters here. A local address without a scope gives 0, the system's
            // choice again.
            const unsigned index = local->scopeIndex();
            request.ipv6mr_interface = index;
            if (join) {
                // Sends to the group leave through the same interface; a failure here does
                // not stop the membership.
                setsockopt(socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index));
            }
        }
        status = setsockopt(socket, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request, sizeof(request));
        error = errno;
    } else {
        qWarning().noquote() << QStringLiteral("%1 failed: unknown protocol").arg(QLatin1String(operation));
        return false;
    }

    if (status != 0) {
        if (join) {
            qWarning() << "joinMulticastGroup failed: " << error << systemError(error);
        } else {
            qWarning() << "leaveMulticastGroup failed for socket handle:" << socket << info.multicastAddress.toString()
                       << error << systemError(error);
        }
        return false;
    }
    qDebug() << (join ? "Joined multicast group: " : "Left multicast group: ") << info.multicastAddress.toString()
             << ":" << info.port << "through" << info.localAddress.toString();
    return true;
}

bool IPUtility::receiveOnlyJoinedGroups(int socket, QAbstractSocket::NetworkLayerProtocol protocol)
{
    const int off = 0;
    // Each protocol has its own option, and every protocol other than IPv6 takes the IPv4 one.
    const int status = protocol == QAbstractSocket::IPv6Protocol
        ? setsockopt(socket, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off, sizeof(off))
        : setsockopt(socket, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof(off));
    return status == 0;
}
