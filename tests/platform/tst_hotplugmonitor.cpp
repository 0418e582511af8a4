// The hot-plug monitor: which datagrams it believes, how a burst of events becomes one refresh
// per window, and one real event from the kernel.
#include "platform/hotplugmonitor.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QFile>

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// Builds the KEY=value strings, each closed by a NUL, that both datagram forms carry. A null
// subsystem leaves the SUBSYSTEM entry out.
QByteArray properties(const QByteArray &subsystem, const QByteArray &action = "add")
{
    QByteArray block =
        "ACTION=" + action + '\0' + "DEVPATH=/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0" + '\0';
    if (!subsystem.isNull())
        block += "SUBSYSTEM=" + subsystem + '\0';
    // The QByteArray wrapper is needed: a plain literal plus a char would be pointer arithmetic
    // and not append the NUL.
    block += QByteArray("DEVNAME=ttyUSB0") + '\0' + "SEQNUM=4711" + '\0';
    return block;
}

// The kernel puts one "action@devpath" string with its NUL before the properties.
QByteArray kernelForm(const QByteArray &subsystem)
{
    return QByteArray("add@/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0") + '\0' + properties(subsystem);
}

// A 40-byte header followed by the properties. lengthExtra makes the header claim more property
// bytes than follow, and magic allows a wrong mark.
QByteArray udevForm(const QByteArray &subsystem, quint32 magic = 0xfeedcafe, quint32 lengthExtra = 0)
{
    const QByteArray block = properties(subsystem);
    QByteArray header(40, '\0');
    // Eight bytes, so the NUL after "libudev" is copied too.
    std::memcpy(header.data(), "libudev", 8);
    // The magic is in network byte order, the others in the host's: header size, offset of the
    // properties and their length. They fill bytes 8 to 23, and the rest stays zero.
    const quint32 fields[] = {htonl(magic), 40, 40, quint32(block.size()) + lengthExtra};
    std::memcpy(header.data() + 8, fields, sizeof fields);
    return header + block;
}
} // namespace

// Most tests hand made-up datagrams straight to the monitor's handlers along with the sender's
// details, so they need no socket and no rights. The last one opens the real socket.
class TestHotplugMonitor : public QObject
{
    Q_OBJECT

private slots:
    void onlyReadableEventsFromTheKernelOrUdevdCount_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<quint32>("senderPort");
        QTest::addColumn<quint32>("groups");
        QTest::addColumn<qint64>("uid");
        QTest::addColumn<bool>("refreshes");
        // Port 0 marks the kernel as sender and group 1 is its multicast group. The rows below
        // change one detail of a good datagram at a time.
        QTest::newRow("the kernel's form") << kernelForm("tty") << 0u << 1u << qint64(-1) << true;
        QTest::newRow("udevd's form") << udevForm("tty") << 812u << 2u << qint64(0) << true;
        QTest::newRow("udevd's form from a user's process") << udevForm("tty") << 812u << 2u << qint64(1000) << false;
        QTest::newRow("a user process on the kernel's group") << kernelForm("tty") << 4242u << 1u << qint64(0) << false;
        QTest::newRow("sent to the socket alone") << kernelForm("tty") << 0u << 0u << qint64(0) << false;
        // The first string takes 61 bytes with its NUL, so 70 bytes end in "ACTION=ad", before the
        // NUL and before any SUBSYSTEM.
        QTest::newRow("cut short") << kernelForm("tty").left(70) << 0u << 1u << qint64(-1) << false;
        QTest::newRow("cut inside the header") << QByteArray("add@/devi") << 0u << 1u << qint64(-1) << false;
        QTest::newRow("no SUBSYSTEM") << kernelForm(QByteArray()) << 0u << 1u << qint64(-1) << false;
        QTest::newRow("oversized") << kernelForm("tty") + QByteArray(HotplugMonitor::MaxDatagramSize, 'x') + '\0' << 0u
                                   << 1u << qint64(-1) << false;
        // Well formed, but the test's follower asks for tty and usb.
        QTest::newRow("a subsystem nobody follows") << kernelForm("block") << 0u << 1u << qint64(-1) << false;
        QTest::newRow("a subsystem that is no name") << kernelForm("tty;rm") << 0u << 1u << qint64(-1) << false;
        QTest::newRow("udevd's form with a wrong magic")
            << udevForm("tty", 0xdeadbeef) << 812u << 2u << qint64(0) << false;
        QTest::newRow("udevd's form whose properties run past the end")
            << udevForm("tty", 0xfeedcafe, 100) << 812u << 2u << qint64(0) << false;
        QTest::newRow("udevd's header alone") << udevForm("tty").left(30) << 812u << 2u << qint64(0) << false;
        QTest::newRow("empty") << QByteArray() << 0u << 1u << qint64(-1) << false;
    }

    void onlyReadableEventsFromTheKernelOrUdevdCount()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(quint32, senderPort);
        QFETCH(quint32, groups);
        QFETCH(qint64, uid);
        QFETCH(bool, refreshes);
        HotplugMonitor monitor;
        QObject follower;
        int refreshed = 0;
        monitor.follow(&follower, {"tty", "usb"}, [&refreshed] { ++refreshed; });
        monitor.setDelays(1, 5);
        QCOMPARE(monitor.handleDatagram(datagram, senderPort, groups, uid), refreshes);
        if (refreshes) {
            // One accepted event gives two refreshes, one after each delay, here 1 ms and 5 ms.
            QTRY_COMPARE(refreshed, 2);
        } else {
            // Well past both delays, so a refresh that was wrongly planned would have run.
            QTest::qWait(30);
            QCOMPARE(refreshed, 0);
        }
    }

    void aBurstGivesOneRefreshPerWindow()
    {
        HotplugMonitor monitor;
        monitor.setDelays(40, 1000);
        QObject serial;
        QObject hid;
        int serialRefreshes = 0;
        int hidRefreshes = 0;
        monitor.follow(&serial, {"tty"}, [&] { ++serialRefreshes; });
        monitor.follow(&hid, {"hidraw"}, [&] { ++hidRefreshes; });
        for (int i = 0; i < 20; ++i)
            monitor.handleDatagram(kernelForm("tty"), 0, HotplugMonitor::KernelGroup, -1);
        // The limit of 300 ms lies between the delays of 40 and 1000 ms, so this must be the early
        // refresh. Twenty events may add just one to the count.
        QTRY_COMPARE_WITH_TIMEOUT(serialRefreshes, 1, 300);
        QTRY_COMPARE_WITH_TIMEOUT(serialRefreshes, 2, 3000);
        QTest::qWait(100);
        QCOMPARE(serialRefreshes, 2);
        QCOMPARE(hidRefreshes, 0);

        // A follower that went has no refresh to run.
        monitor.handleDatagram(kernelForm("hidraw"), 0, HotplugMonitor::KernelGroup, -1);
        // Called before the 40 ms delay has passed, so the refresh is already planned and has to
        // be dropped.
        monitor.unfollow(&hid);
        QTest::qWait(500);
        QCOMPARE(hidRefreshes, 0);
    }

    void aFollowerDestroyedIsForgotten()
    {
        HotplugMonitor monitor;
        monitor.setDelays(1, 2);
        auto *follower = new QObject;
        int refreshed = 0;
        monitor.follow(follower, {"tty"}, [&refreshed] { ++refreshed; });
        delete follower;
        // With its follower gone nobody follows tty, so the event is reported as not counting.
        QVERIFY(!monitor.handleDatagram(kernelForm("tty"), 0, HotplugMonitor::KernelGroup, -1));
        QTest::qWait(20);
        QCOMPARE(refreshed, 0);
    }

    void routingMessagesRefreshNetworkFollowersAtOnce_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<quint32>("senderPort");
        QTest::addColumn<int>("cut");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("a new address from the kernel") << int(RTM_NEWADDR) << 0u << 0 << true;
        QTest::newRow("a link that went") << int(RTM_DELLINK) << 0u << 0 << true;
        QTest::newRow("a route, which says nothing of ports") << int(RTM_NEWROUTE) << 0u << 0 << false;
        QTest::newRow("from a user process") << int(RTM_NEWADDR) << 4242u << 0 << false;
        // Eight bytes are half of the 16-byte nlmsghdr, so not even the header can be read. A cut
        // of 0 leaves the message whole.
        QTest::newRow("cut inside its header") << int(RTM_NEWADDR) << 0u << 8 << false;
    }

    void routingMessagesRefreshNetworkFollowersAtOnce()
    {
        QFETCH(int, type);
        QFETCH(quint32, senderPort);
        QFETCH(int, cut);
        QFETCH(bool, refreshes);
        QByteArray message(NLMSG_SPACE(sizeof(ifaddrmsg)), '\0');
        auto *header = reinterpret_cast<nlmsghdr *>(message.data());
        header->nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
        header->nlmsg_type = quint16(type);
        if (cut)
            message.truncate(cut);
        HotplugMonitor monitor;
        // Far longer than the 100 ms waited below, so a refresh seen there cannot have gone
        // through the delays.
        monitor.setDelays(1000, 5000);
        QObject net;
        QObject serial;
        int netRefreshes = 0;
        int serialRefreshes = 0;
        monitor.follow(&net, {"net"}, [&] { ++netRefreshes; });
        monitor.follow(&serial, {"tty"}, [&] { ++serialRefreshes; });
        QCOMPARE(monitor.handleRouteDatagram(message, senderPort), refreshes);
        QTest::qWait(100);
        QCOMPARE(netRefreshes, refreshes ? 1 : 0);
        // Routing messages concern net, so a tty follower must not be called.
        QCOMPARE(serialRefreshes, 0);
    }

    // One RTM_NEWLINK of 17 bytes, not padded to the 4-byte alignment, placed so that the byte
    // after its padding is the first of a page nobody may read: a walk that steps past the
    // datagram's end faults there, with or without AddressSanitizer.
    void aLastMessageWithoutPaddingEndsTheWalk()
    {
        const long page = ::sysconf(_SC_PAGESIZE);
        void *pages = ::mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(pages != MAP_FAILED);
        char *guard = static_cast<char *>(pages) + page;
        // Any access to the second page now ends the test with a fault.
        QCOMPARE(::mprotect(guard, size_t(page), PROT_NONE), 0);
        const int length = int(sizeof(nlmsghdr)) + 1;
        // The length is 16 + 1 = 17, which aligns to 20. Starting 20 bytes before the guard leaves
        // three readable padding bytes, and the next one faults.
        char *start = guard - NLMSG_ALIGN(length);
        std::memset(start, 0, size_t(NLMSG_ALIGN(length)));
        auto *header = reinterpret_cast<nlmsghdr *>(start);
        header->nlmsg_len = quint32(length);
        header->nlmsg_type = RTM_NEWLINK;

        HotplugMonitor monitor;
        monitor.setDelays(1000, 5000);
        QObject net;
        int refreshes = 0;
        monitor.follow(&net, {"net"}, [&] { ++refreshes; });
        // fromRawData() does not copy, which keeps the message next to the guard page. A copy on
        // the heap would lose that.
        QVERIFY(monitor.handleRouteDatagram(QByteArray::fromRawData(start, length), 0));
        QTRY_COMPARE(refreshes, 1);
        ::munmap(pages, size_t(2 * page));
    }

    void oneRealKernelEvent()
    {
        HotplugMonitor monitor;
        if (!monitor.open())
            QSKIP("no uevent socket here");
        QVERIFY(monitor.groups() & HotplugMonitor::KernelGroup);
        // Asking the kernel to announce a tty again needs root; the tty class always has ptmx.
        QFile uevent("/sys/class/tty/ptmx/uevent");
        if (::geteuid() != 0 || !uevent.open(QIODevice::WriteOnly))
            QSKIP("only root can ask the kernel for an event");
        monitor.setDelays(1, 10);
        QObject follower;
        int refreshed = 0;
        monitor.follow(&follower, {"tty"}, [&refreshed] { ++refreshed; });
        QStringList subsystems;
        connect(&monitor, &HotplugMonitor::deviceEvent, this, [&subsystems](const QString &s) { subsystems << s; });
        QCOMPARE(uevent.write("change"), qint64(6));
        uevent.close();
        // At least two and not exactly two, since other tty events on the machine may arrive as
        // well.
        QTRY_VERIFY_WITH_TIMEOUT(refreshed >= 2, 5000);
        QVERIFY(subsystems.contains("tty"));
    }
};

FERROW_TEST_MAIN(TestHotplugMonitor)
#include "tst_hotplugmonitor.moc"
