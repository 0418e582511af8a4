/*
 * Exercises IPUtility against real sockets: building a system socket address from a host address
 * and port, binding with and without address reuse, and joining and leaving multicast groups. The
 * address and refusal cases come from data tables and send nothing; the group tests join on a
 * bound QUdpSocket, send one datagram from a second socket and wait for it. Tests that need the
 * private namespace or its veth pair ask PrivateNetwork first and skip with the reason it gives.
 * Where log text is checked, a MessageCapture has to exist before the call that logs.
 */
#include "devices/links/network/iputility.h"
#include "tests/support/privatenetwork.h"
#include "tests/support/messagecapture.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A plain UDP descriptor of the given family, closed with the object.
struct RawSocket
{
    // SOCK_CLOEXEC keeps the descriptor out of programs started by exec. When socket() fails, fd
    // is -1 and the destructor leaves it alone.
    explicit RawSocket(int family) : fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) { }
    ~RawSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};
}

class TestIPUtility : public QObject
{
    Q_OBJECT

private slots:
    void socketAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("family");
        // The sizes are those of sockaddr_in (16) and sockaddr_in6 (28) on Linux, as bind() and
        // similar calls expect them for each family.
        QTest::addColumn<int>("length");
        QTest::newRow("IPv4 is 16 bytes") << "127.0.0.1" << int(AF_INET) << 16;
        QTest::newRow("IPv6 is 28 bytes") << "::1" << int(AF_INET6) << 28;
        // Family 0 marks the row that expects no result; the test then returns before it looks at
        // family or length.
        QTest::newRow("null address resolves to nothing") << "" << 0 << 0;
    }

    void socketAddresses()
    {
        QFETCH(QString, address);
        QFETCH(int, family);
        QFETCH(int, length);
        const std::optional<SocketAddress> built = IPUtility::getSockAddr(QHostAddress(address), 4000);
        QCOMPARE(built.has_value(), family != 0);
        if (!built)
            return;
        QCOMPARE(built->family(), family);
        QCOMPARE(int(built->length), length);
        // The family decides which structure the storage is read as. Ports are stored in network
        // byte order, so ntohs is needed: 4000 is 0x0FA0, and a little-endian machine reading it
        // raw would see 0xA00F, which is 40975.
        const quint16 port = family == AF_INET
            ? ntohs(reinterpret_cast<const sockaddr_in *>(&built->storage)->sin_port)
            : ntohs(reinterpret_cast<const sockaddr_in6 *>(&built->storage)->sin6_port);
        QCOMPARE(port, quint16(4000));
    }

    void interfaceNameScopeBecomesItsIndex()
    {
        QString reason;
        if (!PrivateNetwork::hasVeth(&reason))
            QSKIP(qPrintable(reason));
        const std::optional<SocketAddress> built = IPUtility::getSockAddr(PrivateNetwork::programIPv6(), 4000);
        QVERIFY(built);
        // Interface indexes are handed out at run time, so the expected one is looked up here.
        // if_nametoindex returns 0 for an unknown name; without the check below, a lookup that
        // failed on both sides would compare as equal.
        const unsigned index = if_nametoindex(PrivateNetwork::programInterface().toLatin1().constData());
        QVERIFY(index != 0);
        QCOMPARE(built->scopeIndex(), index);
    }

    void refusedBeforeAnySystemCall_data()
    {
        QTest::addColumn<bool>("join");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("message");
        QTest::newRow("join with a null group") << true << "127.0.0.1"
                                                << ""
                                                << "joinMulticastGroup failed: multicastAddress is null";
        QTest::newRow("leave with a null group") << false << "127.0.0.1"
                                                 << ""
                                                 << "leaveMulticastGroup failed: multicastAddress is null";
        QTest::newRow("join with an IPv4 local address and an IPv6 group")
            << true << "127.0.0.1"
            << "ff02::70:1"
            << "joinMulticastGroup failed: localAddress and multicastAddress do not use the same protocol";
        QTest::newRow("leave with an IPv6 local address and an IPv4 group")
            << false << "::1"
            << "239.255.70.1"
            << "leaveMulticastGroup failed: localAddress and multicastAddress do not use the same protocol";
    }

    void refusedBeforeAnySystemCall()
    {
        QFETCH(bool, join);
        QFETCH(QString, local);
        QFETCH(QString, group);
        QFETCH(QString, message);
        MessageCapture log;
        // No descriptor at all: a system call would fail with another message.
        const MulticastGroupInfo info{QHostAddress(local), QHostAddress(group), 4000};
        QVERIFY(!(join ? IPUtility::joinMulticastGroup(-1, info) : IPUtility::leaveMulticastGroup(-1, info)));
        QVERIFY2(log.contains(message), qPrintable(log.messages().join('\n')));
        // A refusal is reported by one warning, so a second message from a later step would fail
        // the row.
        QCOMPARE(log.countOfType(QtWarningMsg), 1);
    }

    void reuseLetsASecondSocketBindTheSamePort()
    {
        RawSocket first(AF_INET);
        RawSocket second(AF_INET);
        QUdpSocket probe;
        // Port 0 lets the system choose a free port. Its number is read before close(), which
        // gives the port back for the raw sockets to bind.
        QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        const quint16 port = probe.localPort();
        probe.close();
        // On Linux both UDP sockets must ask for reuse before they can share an address and port,
        // so the first one passes true as well although the port is still free.
        QVERIFY(IPUtility::bindSocket(first.fd, port, QHostAddress::LocalHost, true));
        QVERIFY(IPUtility::bindSocket(second.fd, port, QHostAddress::LocalHost, true));

        RawSocket third(AF_INET);
        MessageCapture log;
        // The first two descriptors stay open until the end of the test, so the port is still
        // taken and a bind without reuse must fail.
        QVERIFY(!IPUtility::bindSocket(third.fd, port, QHostAddress::LocalHost, false));
        QVERIFY(log.contains(QStringLiteral("bind failed: ")));
    }

    void joinsAndLeavesWithoutALocalAddress()
    {
        // Without a local address the interface of the request was left unset; the system now
        // chooses it (here the route of the private namespace sends groups to lo).
        const QString reason = PrivateNetwork::skipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        QUdpSocket member;
        const QHostAddress group(QStringLiteral("239.255.70.2"));
        // Bound to the group address itself, the socket takes only datagrams sent to that group.
        // Port 0 leaves the choice to the system, so the sender has to ask for localPort().
        QVERIFY(member.bind(group, 0, QAbstractSocket::ShareAddress));
        const quint16 port = member.localPort();
        MessageCapture log;
        const MulticastGroupInfo info{QHostAddress(), group, port};
        QVERIFY(IPUtility::joinMulticastGroup(int(member.socketDescriptor()), info));
        QVERIFY(log.contains(QStringLiteral("Joined multicast group: ")));

        QUdpSocket sender;
        QVERIFY(sender.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        sender.writeDatagram("to the group", group, port);
        // Delivery is not immediate; the macro runs the event loop until the datagram is there or
        // ten seconds have passed.
        QTRY_VERIFY_WITH_TIMEOUT(member.hasPendingDatagrams(), 10000);
        QCOMPARE(member.receiveDatagram().data(), QByteArray("to the group"));

        QVERIFY(IPUtility::leaveMulticastGroup(int(member.socketDescriptor()), info));
        QVERIFY(log.contains(QStringLiteral("Left multicast group: ")));
        // Leaving twice fails at the system and says so.
        QVERIFY(!IPUtility::leaveMulticastGroup(int(member.socketDescriptor()), info));
        QVERIFY(log.contains(QStringLiteral("leaveMulticastGroup failed for socket handle:")));
    }

    void joinsIPv6ThroughTheScopedInterface()
    {
        QString reason;
        if (!PrivateNetwork::hasVeth(&reason))
            QSKIP(qPrintable(reason));
        QUdpSocket member;
        QHostAddress group(QStringLiteral("ff02::70:2"));
        // ff02:: groups exist per link, so the address needs an interface. The scope names the
        // program's end of the pair for both the bind and the join.
        group.setScopeId(PrivateNetwork::programInterface());
        QVERIFY(member.bind(group, 0, QAbstractSocket::ShareAddress));
        const MulticastGroupInfo info{PrivateNetwork::programIPv6(), group, member.localPort()};
        QVERIFY(IPUtility::joinMulticastGroup(int(member.socketDescriptor()), info));

        // Sent from the device end of the pair, it crosses the veth link.
        QUdpSocket sender;
        QVERIFY(sender.bind(PrivateNetwork::deviceIPv6(), 0));
        QHostAddress to(QStringLiteral("ff02::70:2"));
        // A scope id has meaning only at the end that uses it: the same group is reached here
        // through the device's interface, not the program's.
        to.setScopeId(PrivateNetwork::deviceInterface());
        // writeDatagram returns the number of bytes sent, and "over veth" has 9.
        QVERIFY(sender.writeDatagram("over veth", to, member.localPort()) == 9);
        QTRY_VERIFY_WITH_TIMEOUT(member.hasPendingDatagrams(), 10000);
        QCOMPARE(member.receiveDatagram().data(), QByteArray("over veth"));
        QVERIFY(IPUtility::leaveMulticastGroup(int(member.socketDescriptor()), info));
    }
};

FERROW_PRIVATE_NETWORK_TEST_MAIN(TestIPUtility)
#include "tst_iputility.moc"
