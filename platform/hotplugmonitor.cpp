/*
 * Turns netlink messages from the kernel and udevd into refresh calls for the objects that follow
 * a subsystem. follow() registers a callback and opens the sockets on first use; socket notifiers
 * then have them drained, the handlers check who sent a datagram and what it concerns, and
 * schedule() starts the follower's timers, whose timeouts call the refresh. Only the subsystem's
 * name is passed on, so a refresh has to look up for itself what changed. Without a socket the
 * followers stay registered but hear nothing from it. Notifiers and timers need a running event
 * loop.
 */
#include "platform/hotplugmonitor.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QtDebug>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Set by shared() alone, and cleared by the destructor so that no dangling pointer is left.
HotplugMonitor *theMonitor = nullptr;

// udevd's form of an event: a fixed header in front of the properties.
constexpr char UdevPrefix[] = "libudev";
constexpr quint32 UdevMagic = 0xfeedcafe;
// Filled by a raw copy in subsystemOf(), so the order and size of the fields are the wire format:
// 8 bytes of prefix and eight 32-bit numbers, 8 + 8 * 4 = 40.
struct UdevHeader
{
    char prefix[8];
    quint32 magic;
    quint32 headerSize;
    quint32 propertiesOffset;
    quint32 propertiesLength;
    quint32 filterSubsystemHash;
    quint32 filterDevtypeHash;
    quint32 filterTagBloomHigh;
    quint32 filterTagBloomLow;
};
static_assert(sizeof(UdevHeader) == 40, "udevd's netlink header is 40 bytes");

// Where udevd runs, it leaves its control socket here.
const char UdevControl[] = "/run/udev/control";

// Limits what may go on as a subsystem name: "usb" passes; "USB", "a/b", an empty name and one
// above 64 characters do not.
bool isPlainName(const QByteArray &name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

// KEY=VALUE entries, each ended by a NUL; a block cut short is not read at all.
QString subsystemOfProperties(const QByteArray &properties)
{
    if (properties.isEmpty() || !properties.endsWith('\0'))
        return QString();
    bool hasAction = false;
    QByteArray subsystem;
    // The closing NUL is taken off first, or split() would add an empty entry after it.
    const QList<QByteArray> entries = properties.left(properties.size() - 1).split('\0');
    for (const QByteArray &entry : entries) {
        // "ACTION=" has 7 characters and "SUBSYSTEM=" 10. ACTION=add with SUBSYSTEM=tty gives
        // "tty"; an action without a value makes the block unusable. Of repeated keys the last one
        // counts.
        if (entry.startsWith("ACTION="))
            hasAction = entry.size() > 7;
        else if (entry.startsWith("SUBSYSTEM="))
            subsystem = entry.mid(10);
    }
    if (!hasAction || !isPlainName(subsystem))
        return QString();
    return QString::fromLatin1(subsystem);
}
} // namespace

HotplugMonitor::HotplugMonitor(QObject *parent) : QObject(parent) { }

HotplugMonitor::~HotplugMonitor()
{
    // The notifiers go before their descriptors are closed, as a notifier must not watch a closed
    // descriptor. The followers' timers are children of this object and go with it.
    delete m_notifier;
    delete m_routeNotifier;
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_routeSocket >= 0)
        ::close(m_routeSocket);
    qDeleteAll(m_followers);
    if (theMonitor == this)
        theMonitor = nullptr;
}

HotplugMonitor *HotplugMonitor::shared()
{
    if (!theMonitor) {
        theMonitor = new HotplugMonitor;
        // Runs while the application object is being destroyed, so the notifiers and timers do not
        // outlast it.
        qAddPostRoutine([] { delete theMonitor; });
    }
    return theMonitor;
}

bool HotplugMonitor::open()
{
    if (m_notifier)
        return true;
    // A failed attempt is not repeated: follow() calls this each time, and would otherwise log the
    // same warning for every follower.
    if (m_openTried)
        return false;
    m_openTried = true;

    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        qWarning() << "HotplugMonitor: cannot open a uevent socket:" << qt_error_string(errno)
                   << "; devices are found by polling only";
        return false;
    }
    // Looked up once, at opening. A udevd that starts later is not listened to by this socket.
    const bool udevRuns = QFileInfo::exists(QLatin1String(UdevControl));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = udevRuns ? KernelGroup | UdevGroup : KernelGroup;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        qWarning() << "HotplugMonitor: cannot listen for device events:" << qt_error_string(errno)
                   << "; devices are found by polling only";
        ::close(fd);
        return false;
    }
    // udevd's events are believed only with its credentials attached.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    m_socket = fd;
    m_groups = address.nl_groups;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HotplugMonitor::readSocket);
    qDebug() << "HotplugMonitor: listening for device events"
             << (udevRuns ? "from the kernel and udevd" : "from the kernel");
    // An extra: if it fails, device events still work and open() still succeeds.
    openRouteSocket();
    return true;
}

void HotplugMonitor::openRouteSocket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Links as well as IPv4 and IPv6 addresses, since an interface can exist for a while before it
    // has an address to be reached at.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        qWarning() << "HotplugMonitor: cannot listen for address changes:" << qt_error_string(errno)
                   << "; network ports are found by polling only";
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_routeSocket = fd;
    m_routeNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_routeNotifier, &QSocketNotifier::activated, this, &HotplugMonitor::readRouteSocket);
}

// Walks all messages in the datagram and, if one tells of a changed link or address, reports a
// single "net" event. True means that at least one follower was scheduled, not merely that the
// datagram was understood.
bool HotplugMonitor::handleRouteDatagram(const QByteArray &datagram, quint32 senderPort)
{
    // Only the kernel speaks on these groups.
    if (senderPort != 0 || datagram.size() > MaxDatagramSize)
        return false;
    bool relevant = false;
    // Signed on purpose: after a last message that is not padded to the alignment, NLMSG_NEXT
    // takes the remaining length below zero, which as an unsigned number would pass NLMSG_OK and
    // send the walk past the end of the datagram.
    int length = datagram.size();
    auto *header = reinterpret_cast<const nlmsghdr *>(datagram.constData());
    for (; length >= int(sizeof(nlmsghdr)) && NLMSG_OK(header, quint32(length)); header = NLMSG_NEXT(header, length)) {
        switch (header->nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
        case RTM_NEWADDR:
        case RTM_DELADDR:
            relevant = true;
            break;
        default:
            break;
        }
    }
    if (!relevant)
        return false;
    // Uses the same name as the uevents of network interfaces, so a follower of "net" is served by
    // both sockets.
    const QString net = QStringLiteral("net");
    emit deviceEvent(net);
    bool scheduled = false;
    const QList<Follower *> followers = m_followers;
    for (Follower *follower : followers) {
        if (follower->subsystems.contains(net)) {
            // An address is there now: nothing to wait for.
            schedule(follower, 0);
            scheduled = true;
        }
    }
    return scheduled;
}

void HotplugMonitor::readRouteSocket()
{
    // Reads until the socket has nothing left, so one activation handles a whole burst.
    for (;;) {
        alignas(nlmsghdr) char buffer[MaxDatagramSize];
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        // With MSG_TRUNC the return value is the full length of the message, which can exceed the
        // buffer; the copy below is therefore limited to the buffer's size.
        const ssize_t n = ::recvfrom(m_routeSocket, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr *>(&sender), &senderLength);
        if (n < 0) {
            if (errno == ENOBUFS)
                continue;
            return;
        }
        // A message larger than the buffer was cut: it still says something changed.
        handleRouteDatagram(QByteArray(buffer, int(qMin<ssize_t>(n, sizeof buffer))), sender.nl_pid);
    }
}

// A context has one registration: calling this again replaces its subsystems and callback and
// drops refreshes still pending. The result of open() is not used, as a follower is kept either
// way.
void HotplugMonitor::follow(QObject *context, const QStringList &subsystems, std::function<void()> refresh)
{
    unfollow(context);
    open();
    auto *follower = new Follower;
    follower->context = context;
    follower->subsystems = subsystems;
    follower->refresh = std::move(refresh);
    follower->quick = new QTimer(this);
    follower->settle = new QTimer(this);
    for (QTimer *timer : {follower->quick, follower->settle}) {
        timer->setSingleShot(true);
        // With context as the receiver, the connection ends when it is destroyed, and the refresh
        // is not called on a dead object.
        connect(timer, &QTimer::timeout, context, [follower] { follower->refresh(); });
    }
    // Takes the follower off the list as soon as its context dies; at that point the pointer
    // serves for comparison only.
    connect(context, &QObject::destroyed, this, &HotplugMonitor::unfollow);
    m_followers.append(follower);
}

void HotplugMonitor::unfollow(QObject *context)
{
    for (int i = 0; i < m_followers.size(); ++i) {
        if (m_followers.at(i)->context == context) {
            removeFollower(i);
            // Without this, a context that follows again would collect one more connection each
            // time.
            disconnect(context, &QObject::destroyed, this, &HotplugMonitor::unfollow);
            return;
        }
    }
}

void HotplugMonitor::removeFollower(int index)
{
    // Off the list first, then the timers, then the follower, because the timers' lambdas hold a
    // pointer to it.
    Follower *follower = m_followers.takeAt(index);
    delete follower->quick;
    delete follower->settle;
    delete follower;
}

void HotplugMonitor::setDelays(int quickMs, int settleMs)
{
    // Timers already running keep their old delay.
    m_quickDelayMs = quickMs;
    m_settleDelayMs = settleMs;
}

// Accepts both forms an event can have and returns the subsystem, or an empty text for whatever
// does not parse.
QString HotplugMonitor::subsystemOf(const QByteArray &datagram)
{
    // The comparison takes in the closing NUL, so all 8 bytes of the prefix field must match.
    if (datagram.startsWith(QByteArray(UdevPrefix, sizeof UdevPrefix))) {
        if (datagram.size() < int(sizeof(UdevHeader)))
            return QString();
        UdevHeader header;
        std::memcpy(&header, datagram.constData(), sizeof header);
        // Widened to 64 bits so that the sum of two large 32-bit values cannot wrap round and pass
        // the test against the datagram's size. An offset below 40 would point into the header.
        const quint64 offset = header.propertiesOffset;
        const quint64 length = header.propertiesLength;
        // The magic is sent in network byte order; offset and length are used as they arrive.
        if (ntohl(header.magic) != UdevMagic || offset < sizeof(UdevHeader)
            || offset + length > quint64(datagram.size()))
            return QString();
        return subsystemOfProperties(datagram.mid(int(offset), int(length)));
    }
    // The kernel's form: "ACTION@DEVPATH", then the properties.
    const int end = datagram.indexOf('\0');
    // Refuses a datagram with no NUL or with an empty first part.
    if (end <= 0 || !datagram.left(end).contains('@'))
        return QString();
    return subsystemOfProperties(datagram.mid(end + 1));
}

// The sender is checked before the content is parsed. True means that a follower was scheduled;
// the signal is emitted for a valid event even if nobody follows its subsystem.
bool HotplugMonitor::handleDatagram(const QByteArray &datagram, quint32 senderPort, quint32 groups, qint64 senderUid)
{
    if (datagram.isEmpty() || datagram.size() > MaxDatagramSize)
        return false;
    // The kernel sends from port 0; udevd runs as root. Anything else is someone's invention.
    const bool fromKernel = (groups & KernelGroup) && senderPort == 0;
    const bool fromUdev = (groups & UdevGroup) && senderPort != 0 && senderUid == 0;
    if (!fromKernel && !fromUdev)
        return false;
    const QString subsystem = subsystemOf(datagram);
    if (subsystem.isEmpty())
        return false;
    emit deviceEvent(subsystem);
    bool scheduled = false;
    const QList<Follower *> followers = m_followers;
    for (Follower *follower : followers) {
        if (follower->subsystems.contains(subsystem)) {
            schedule(follower, m_quickDelayMs);
            scheduled = true;
        }
    }
    return scheduled;
}

// The quick timer can be brought forward but not put off: with 150 ms left, a request for 200
// changes nothing and one for 0 restarts it. The settle timer runs from the first event and is not
// extended, so a steady stream of events cannot hold back the second refresh, which catches what
// was not ready at the first.
void HotplugMonitor::schedule(Follower *follower, int quickDelayMs)
{
    if (!follower->quick->isActive() || follower->quick->remainingTime() > quickDelayMs)
        follower->quick->start(quickDelayMs);
    if (!follower->settle->isActive())
        follower->settle->start(m_settleDelayMs);
}

// Drains the socket, taking the sender's credentials from the control data that comes with each
// datagram.
void HotplugMonitor::readSocket()
{
    for (;;) {
        char buffer[MaxDatagramSize];
        char control[CMSG_SPACE(sizeof(ucred))];
        sockaddr_nl sender{};
        iovec vector{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_socket, &message, MSG_DONTWAIT);
        if (n < 0) {
            // ENOBUFS: events were lost in a burst; the refresh reads the system anyway.
            if (errno == ENOBUFS) {
                // Which subsystems the lost events concerned is unknown, so every follower is
                // scheduled.
                for (Follower *follower : std::as_const(m_followers))
                    schedule(follower, m_quickDelayMs);
                continue;
            }
            return;
        }
        // An event that did not fit is dropped, as its properties would be incomplete.
        if (message.msg_flags & MSG_TRUNC)
            continue;
        // -1 stays when no credentials came along. That rules out udevd's form, which needs uid 0,
        // while the kernel's events are judged by group and port alone.
        qint64 uid = -1;
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
                uid = credentials.uid;
            }
        }
        handleDatagram(QByteArray(buffer, int(n)), sender.nl_pid, sender.nl_groups, uid);
    }
}
