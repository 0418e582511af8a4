// The USB-Ethernet enumerator inside a private network namespace, over a fixture sysfs that names
// the namespace's veths: port fields from sysfs and the live interface, an added address, an
// interface that is down and its one set-up request, a removal, and a tree that cannot be read.
#include "core/errorprovider.h"
#include "discovery/localhostenumerator.h"
#include "platform/driverinstaller.h"
#include "platform/hotplugmonitor.h"
#include "platform/privilegedrunner.h"
#include "records/deviceport.h"
#include "tests/discovery/portannouncements.h"
#include "tests/support/privatenetwork.h"
#include "tests/support/messagecapture.h"
#include "tools/simulators/sysfstree.h"

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

// Points a LocalHostEnumerator at a fixture sysfs tree and checks its ports against the live veth
// pair of the private network namespace. USB ids come from the tree, hardware and IP addresses
// from the live interfaces, so tests edit the one through SysfsTree and the other through
// PrivateNetwork::ip(). One PrivilegedRunner serves the whole class, and the set-up tests watch
// its finished signal. Order counts: tests that add an address take it away again for those after
// them, and the last test deletes the pair.
class TestLocalHostEnumerator : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    QTemporaryDir m_dir;
    std::unique_ptr<SysfsTree> m_tree;
    PrivilegedRunner *m_runner = nullptr;
    // Numbers the trees, so that each test gets a directory of its own under m_dir: t1, t2 and so
    // on.
    int m_trees = 0;

    // The enumerator is returned configured but not started, so a test can still set a monitor or
    // a back-off, or attach spies, before start() makes the first read.
    std::unique_ptr<LocalHostEnumerator> makeEnumerator()
    {
        auto enumerator = std::make_unique<LocalHostEnumerator>();
        enumerator->setHotplugMonitor(nullptr);
        enumerator->setSource(SysfsNetInterfaces(m_tree->sysRoot()));
        return enumerator;
    }

    // Gives the first match, or nullptr if there is none. A null and an empty QString compare
    // equal, so passing QString() finds a port without USB ids.
    static DevicePort *portOf(const QList<DevicePort *> &ports, const QString &vendor)
    {
        for (DevicePort *port : ports) {
            if (port->vendorId() == vendor)
                return port;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QString reason;
        // A skip in initTestCase() skips the whole class, so no test has to ask again whether
        // veths can be made.
        if (!PrivateNetwork::hasVeth(&reason))
            QSKIP(qPrintable(reason));
        m_runner = new PrivilegedRunner(this);
        // Only the runner is told that it is root; what the kernel permits does not change, so the
        // test that really brings a link up checks geteuid() itself.
        m_runner->setRootCheck([] { return true; });
        DriverInstaller::setRunner(m_runner);
        // With NetworkManager reported absent, the set-up goes through the "ip" tool, which the
        // set-up tests below count on.
        DriverInstaller::setNetworkManagerCheck([] { return false; });
    }

    void init() { m_tree = std::make_unique<SysfsTree>(m_dir.path() + QStringLiteral("/t%1").arg(++m_trees)); }

    void cleanupTestCase()
    {
        // DriverInstaller holds the runner in static state, while the runner is a child of this
        // object and is deleted with it, so the pointer must not stay behind.
        DriverInstaller::setRunner(nullptr);
        DriverInstaller::setNetworkManagerCheck(nullptr);
    }

    void aHandheldsInterfaceIsAnIpPortWithItsUsbIdsAndScopedAddresses()
    {
        const QString program = PrivateNetwork::programInterface();
        m_tree->addNetInterface(program, "1-3", "21bc", "0004", "Tavrin");
        m_tree->addNetInterface(PrivateNetwork::deviceInterface());
        auto enumerator = makeEnumerator();
        const QList<DevicePort *> ports = enumerator->getAllDevices();
        QCOMPARE(ports.size(), 2);
        DevicePort *handheld = portOf(ports, "21BC");
        QVERIFY(handheld);
        // The tree says "0004": the product id loses its leading zeros, while the vendor id "21bc"
        // comes out in upper case.
        QCOMPARE(handheld->productId(), QString("4"));
        QCOMPARE(handheld->type(), DevicePort::IP);
        QCOMPARE(handheld->portId(), QNetworkInterface::interfaceFromName(program).hardwareAddress());
        // Two empty strings would pass the comparison above, so the address must also be there.
        QVERIFY(!handheld->portId().isEmpty());
        QVERIFY2(handheld->endPoints().contains(PrivateNetwork::programIPv6().toString()),
                 qPrintable(handheld->endPoints().join(' ')));
        // Another interface is a port too, without USB ids.
        QVERIFY(portOf(ports, QString()));
    }

    void anAddedAddressIsAChangeAndASteadyInterfaceIsNone()
    {
        const QString program = PrivateNetwork::programInterface();
        m_tree->addNetInterface(program, "1-3", "21bc", "0004", "Tavrin");
        auto enumerator = makeEnumerator();
        QVERIFY(enumerator->start().isSuccessful());
        PortAnnouncements announced(enumerator.get());
        QVERIFY(refreshEnumerator(enumerator.get()));
        QVERIFY(refreshEnumerator(enumerator.get()));
        QCOMPARE(announced.take(), QStringList{});

        // Only the live interface changes here, not the tree, so the change can be noticed only by
        // reading the addresses again at each poll.
        QVERIFY(PrivateNetwork::ip({"addr", "add", "10.77.0.1/24", "dev", program}));
        QVERIFY(refreshEnumerator(enumerator.get()));
        // Looks at seen and ports directly, because the port itself is needed below; take() then
        // clears the record before the next poll is judged.
        QCOMPARE(announced.seen.size(), 1);
        QVERIFY(announced.seen.first().startsWith("changed "));
        QVERIFY(announced.ports.first()->endPoints().contains("10.77.0.1"));
        announced.take();
        QVERIFY(refreshEnumerator(enumerator.get()));
        QCOMPARE(announced.take(), QStringList{});
        QVERIFY(PrivateNetwork::ip({"addr", "del", "10.77.0.1/24", "dev", program}));
    }

    void aNewAddressIsAnnouncedAtOnce()
    {
        const QString program = PrivateNetwork::programInterface();
        m_tree->addNetInterface(program, "1-3", "21bc", "0004", "Tavrin");
        // Declared before the enumerator that points to it, so it is destroyed after it.
        HotplugMonitor monitor;
        if (!monitor.open())
            QSKIP("no netlink sockets here");
        auto enumerator = makeEnumerator();
        // Replaces the null monitor from makeEnumerator(), and does so before start().
        enumerator->setHotplugMonitor(&monitor);
        QVERIFY(enumerator->start().isSuccessful());
        PortAnnouncements announced(enumerator.get());
        // No refreshEnumerator() follows: the refresh has to come from the monitor while the wait
        // below runs the event loop.
        QVERIFY(PrivateNetwork::ip({"addr", "add", "10.78.0.1/24", "dev", program}));
        // Far sooner than the 15 s poll.
        QTRY_VERIFY_WITH_TIMEOUT(
            !announced.ports.isEmpty() && announced.ports.last()->endPoints().contains("10.78.0.1"), 2000);
        QVERIFY(announced.seen.last().startsWith("changed "));
        QVERIFY(PrivateNetwork::ip({"addr", "del", "10.78.0.1/24", "dev", program}));
    }

    void anInterfaceThatIsDownHasNoIdentityAndIsSetUpOnce()
    {
        // In sysfs, not (yet) among the live interfaces.
        m_tree->addNetInterface("fxdown0", "1-4", "21bc", "0004", "Tavrin");
        // A USB network adapter of another vendor: it is listed like the handheld, but no set-up
        // may be asked for it.
        m_tree->addNetInterface("fxother0", "1-5", "0bda", "8153", "USB 10/100/1000 LAN");
        auto enumerator = makeEnumerator();
        // 60 seconds, longer than the waits in this test, so a second request cannot be put down
        // to an expired back-off.
        enumerator->setSetUpBackoff(60000);
        MessageCapture capture;
        // The spy and the message capture must exist before start(), as its first read already
        // asks for the set-up.
        QSignalSpy finished(m_runner, &PrivilegedRunner::finished);
        QVERIFY(enumerator->start().isSuccessful());
        const QList<LocalHostInfo> records = enumerator->currentInner();
        QCOMPARE(records.size(), 2);
        // With no live interface of that name there is no hardware address, but the record is kept
        // under its system name.
        QCOMPARE(records.first().hardwareAddress, QString());
        QCOMPARE(records.first().systemName, QString("fxdown0"));
        QCOMPARE(capture.count("attempting to create Tavrin network for interface: \"fxdown0\""), 1);
        QVERIFY(!capture.contains("fxother0\""));
        // The run fails (there is no such link); while it runs and for the back-off after it,
        // polls ask nothing.
        QVERIFY(refreshEnumerator(enumerator.get()));
        QVERIFY(finished.wait(5000));
        QVERIFY(refreshEnumerator(enumerator.get()));
        QCOMPARE(capture.count("attempting to create Tavrin network for interface"), 1);
        PortAnnouncements announced(enumerator.get());
        QVERIFY(refreshEnumerator(enumerator.get()));
        QCOMPARE(announced.take(), QStringList{});

        // Plugged in again: may be set up again at once.
        m_tree->removeNetInterface("fxdown0");
        // This poll has to see the interface gone. Without it, the enumerator would find the same
        // interface as before and the back-off would still hold.
        QVERIFY(refreshEnumerator(enumerator.get()));
        m_tree->addNetInterface("fxdown0", "1-4", "21bc", "0004", "Tavrin");
        QVERIFY(refreshEnumerator(enumerator.get()));
        // The second request comes well within the 60 seconds, so the removal must have ended the
        // back-off.
        QCOMPARE(capture.count("attempting to create Tavrin network for interface"), 2);
        // Lets the second run end here, since the next tests spy on the same runner and would
        // otherwise count its signal as theirs.
        QVERIFY(finished.wait(5000));
    }

    // Without the tool (no ip here) the set-up ends as soon as it is asked for, and the back-off
    // holds after it as after a set-up that ran: polls do not ask again and again.
    void aSetUpThatCannotStartBacksOffToo()
    {
        QTemporaryDir noTools;
        const QByteArray savedPath = qgetenv("PATH");
        // PATH now holds just an empty directory, so "ip" cannot be found.
        qputenv("PATH", QFile::encodeName(noTools.path()));
        m_tree->addNetInterface("fxnotool0", "1-7", "21bc", "0004", "Tavrin");
        auto enumerator = makeEnumerator();
        enumerator->setSetUpBackoff(60000);
        MessageCapture capture;
        QSignalSpy finished(m_runner, &PrivilegedRunner::finished);
        QVERIFY(enumerator->start().isSuccessful());
        // Nothing waited for the signal: it was emitted before start() returned.
        QCOMPARE(finished.size(), 1);
        // Argument 1 holds the result of the run: NotRun here, 0 for a successful "ip" in the
        // fallback test below.
        QCOMPARE(finished.first().at(1).toInt(), int(PrivilegedRunner::NotRun));
        for (int poll = 0; poll < 3; ++poll)
            QVERIFY(refreshEnumerator(enumerator.get()));
        // Put back before the last comparisons, because a failing one leaves the function at once
        // and later tests need "ip".
        qputenv("PATH", savedPath);
        QCOMPARE(capture.count("attempting to create Tavrin network for interface: \"fxnotool0\""), 1);
        QCOMPARE(finished.size(), 1);
    }

    void aTreeThatCannotBeReadKeepsThePorts()
    {
        m_tree->addNetInterface(PrivateNetwork::programInterface(), "1-3", "21bc", "0004", "Tavrin");
        auto enumerator = makeEnumerator();
        QVERIFY(enumerator->start().isSuccessful());
        PortAnnouncements announced(enumerator.get());
        // A directory that does not exist makes the next read fail, which must not look like a
        // system without interfaces.
        enumerator->setSource(SysfsNetInterfaces(m_dir.path() + "/nowhere"));
        QVERIFY(refreshEnumerator(enumerator.get()));
        QCOMPARE(announced.take(), QStringList{});
        // The record from the last good read is still held.
        QCOMPARE(enumerator->currentInner().size(), 1);
    }

    // For real, as root: the set-up brings the handheld's interface up with "ip", and the port
    // comes with its link-local end point.
    void theIpFallbackBringsTheInterfaceUp()
    {
        if (::geteuid() != 0)
            QSKIP("bringing a link up needs root");
        const QString device = PrivateNetwork::deviceInterface();
        // Starts from a link that is down and has no addresses, so the end point found later must
        // come from the set-up.
        QVERIFY(PrivateNetwork::ip({"addr", "flush", "dev", device}));
        QVERIFY(PrivateNetwork::ip({"link", "set", "dev", device, "down"}));
        m_tree->addNetInterface(device, "1-6", "21bc", "0004", "Tavrin");
        auto enumerator = makeEnumerator();
        QSignalSpy finished(m_runner, &PrivilegedRunner::finished);
        QVERIFY(enumerator->start().isSuccessful());
        QCOMPARE(enumerator->currentInner().size(), 1);
        // The interface exists but is down, and that is enough to leave its hardware address
        // empty.
        QCOMPARE(enumerator->currentInner().first().hardwareAddress, QString());
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().at(1).toInt(), 0);
        PortAnnouncements announced(enumerator.get());
        // The poll is part of the condition, so each try reads the interface again until a
        // link-local address scoped to the device shows up.
        QTRY_VERIFY_WITH_TIMEOUT(refreshEnumerator(enumerator.get()) && !announced.ports.isEmpty()
                                     && !announced.ports.last()->endPoints().filter("%" + device).isEmpty(),
                                 10000);
        QVERIFY(announced.ports.last()->endPoints().filter("fe80::").size() >= 1);
        QCOMPARE(announced.ports.last()->vendorId(), QString("21BC"));
        // Gives back the fixed address that the flush took. The scope after "%" is cut off because
        // the device is named separately, and "nodad" skips duplicate address detection, so the
        // address is usable at once.
        PrivateNetwork::ip({"addr", "add", PrivateNetwork::deviceIPv6().toString().section('%', 0, 0) + "/64", "dev",
                            device, "nodad"});
    }

    // Last: it takes the veth pair away.
    void deletingTheInterfaceRemovesItsPort()
    {
        const QString program = PrivateNetwork::programInterface();
        m_tree->addNetInterface(program, "1-3", "21bc", "0004", "Tavrin");
        auto enumerator = makeEnumerator();
        QVERIFY(enumerator->start().isSuccessful());
        PortAnnouncements announced(enumerator.get());
        // Read now, because the address cannot be looked up once the link is gone.
        const QString mac = QNetworkInterface::interfaceFromName(program).hardwareAddress();
        // Deleting one end of a veth pair deletes the other too. The fixture tree does not follow
        // the kernel, so the entry is removed from it by hand.
        QVERIFY(PrivateNetwork::ip({"link", "del", program}));
        m_tree->removeNetInterface(program);
        QVERIFY(refreshEnumerator(enumerator.get()));
        QCOMPARE(announced.seen.size(), 1);
        QVERIFY(announced.seen.first().startsWith("removed " + mac + "@"));
    }
};

FERROW_PRIVATE_NETWORK_TEST_MAIN(TestLocalHostEnumerator)
#include "tst_localhostenumerator.moc"
