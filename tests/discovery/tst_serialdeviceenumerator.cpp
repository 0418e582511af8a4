// The serial enumerator on fixture sysfs trees: which ttys are ports, what their fields are, a
// vendor change, a tree that cannot be read, and sysfs values that are not what they should be.
#include "core/errorprovider.h"
#include "discovery/serialdeviceenumerator.h"
#include "records/deviceport.h"
#include "tests/discovery/portannouncements.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tools/simulators/sysfstree.h"

#include <QTemporaryDir>

#include <unistd.h>

// Writes tty entries into temporary sysfs and dev directories and reads them back in two ways:
// straight from SysfsSerialPorts for the raw fields, and through a SerialDeviceEnumerator for
// ports and announcements. Fixture ties both to one tree, and each test that needs a tree builds
// its own. Tests of changes start the enumerator, attach PortAnnouncements, edit the tree and poll
// with refreshEnumerator(), while the hotplug test hands a kernel event to a monitor instead.
// Tests that count warnings read repeatedly through one source, so that a repeated message would
// show.
class TestSerialDeviceEnumerator : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;

    // Member order matters: the directory must exist before the tree takes its path, and the
    // enumerator is destroyed before the files it reads.
    struct Fixture
    {
        QTemporaryDir dir;
        SysfsTree tree{dir.path()};
        SerialDeviceEnumerator enumerator;
        Fixture()
        {
            enumerator.setHotplugMonitor(nullptr);
            enumerator.setSource(SysfsSerialPorts(tree.sysRoot(), tree.devRoot()));
        }
        // Reads the tree afresh with a new source at each call, independent of the enumerator. A
        // failed read gives an empty list, so a test that expects ports fails on it.
        QList<QextPortInfo> list()
        {
            bool ok = false;
            SysfsSerialPorts source(tree.sysRoot(), tree.devRoot());
            const QList<QextPortInfo> ports = source.ports(&ok);
            return ok ? ports : QList<QextPortInfo>();
        }
    };

private slots:
    void aUsbSerialAdapterIsAPortWithItsUsbFields()
    {
        Fixture f;
        const QString ttyDir =
            f.tree.addUsbSerialPort("ttyUSB0", "1-1", "10c4", "ea60", "CP2102 USB to UART Bridge Controller", "cp210x");
        const QList<QextPortInfo> ports = f.list();
        QCOMPARE(ports.size(), 1);
        const QextPortInfo &info = ports.first();
        QCOMPARE(info.portName, f.tree.devRoot() + "/ttyUSB0");
        QCOMPARE(info.friendName, QString("CP2102 USB to UART Bridge Controller"));
        QCOMPARE(info.vendorID, 0x10c4);
        QCOMPARE(info.productID, 0xea60);
        QCOMPARE(info.enumName, QString("cp210x"));
        // The physical name is the tty's sysfs directory, which addUsbSerialPort() returned.
        QCOMPARE(info.physName, ttyDir);

        QVERIFY(f.enumerator.start().isSuccessful());
        const QList<DevicePort *> all = f.enumerator.getAllDevices();
        QCOMPARE(all.size(), 1);
        DevicePort *port = all.first();
        QCOMPARE(port->portId(), f.tree.devRoot() + "/ttyUSB0");
        QCOMPARE(port->endPoints(), QStringList{port->portId()});
        // The same ids as above, but the port gives them as decimal text: 0x10c4 is 4292 and
        // 0xea60 is 60000.
        QCOMPARE(port->vendorId(), QString("4292"));
        QCOMPARE(port->productId(), QString("60000"));
        QCOMPARE(port->type(), DevicePort::Serial);
        QCOMPARE(f.enumerator.identifier(), QString("ServiceDeviceEnumerator"));
    }

    void onlyTtysWithARealDeviceBehindThemAreListed()
    {
        Fixture f;
        f.tree.addUsbSerialPort("ttyUSB0", "1-1", "10c4", "ea60", "CP2102", "cp210x");
        f.tree.addUsbSerialPort("ttyACM0", "1-2", "2341", "0043", "Arduino Uno", "cdc_acm");
        // A real UART without USB, so it is listed. The 31 entries ttyS1 to ttyS31 added next are
        // placeholders without hardware and must be left out, as must the consoles.
        f.tree.addPlatformUart("ttyS0");
        for (int i = 1; i < 32; ++i)
            f.tree.addSerial8250Placeholder(QStringLiteral("ttyS%1").arg(i));
        f.tree.addVirtualConsole("tty0");
        f.tree.addVirtualConsole("tty1");
        f.tree.addVirtualConsole("console");

        QStringList names;
        QList<int> vendors;
        for (const QextPortInfo &info : f.list()) {
            names << info.portName.section('/', -1);
            vendors << info.vendorID;
        }
        // Sorted by name, not in the order of adding: ttyUSB0 was added first but comes last.
        QCOMPARE(names, (QStringList{"ttyACM0", "ttyS0", "ttyUSB0"}));
        // Vendor 0 stands for a port without a USB device above it, here ttyS0.
        QCOMPARE(vendors, (QList<int>{0x2341, 0, 0x10c4}));
        const QextPortInfo acm = f.list().first();
        QCOMPARE(acm.enumName, QString("cdc_acm"));
        QCOMPARE(acm.friendName, QString("Arduino Uno"));
        // A port with no USB device above it is named after its tty.
        QCOMPARE(f.list().at(1).friendName, QString("ttyS0"));
    }

    void aVendorChangeIsARemovalThenAnAddition()
    {
        Fixture f;
        f.tree.addUsbSerialPort("ttyUSB0", "1-1", "10c4", "ea60", "CP2102", "cp210x");
        QVERIFY(f.enumerator.start().isSuccessful());
        PortAnnouncements announced(&f.enumerator);
        const QString port = f.tree.devRoot() + "/ttyUSB0";

        // A poll over the unchanged tree shows that start() already took in the port and nothing
        // is pending.
        QVERIFY(refreshEnumerator(&f.enumerator));
        QCOMPARE(announced.take(), QStringList{});

        // The same tty name on the same USB path, now with other ids, as when another adapter is
        // plugged into the same socket between two polls.
        f.tree.addUsbSerialPort("ttyUSB0", "1-1", "0403", "6001", "FT232R", "ftdi_sio");
        QVERIFY(refreshEnumerator(&f.enumerator));
        // Both texts name the same port and end point, so the order matters: with the addition
        // first, a listener that goes by port id could drop the new port.
        QCOMPARE(announced.take(), (QStringList{"removed " + port + "@" + port, "added " + port + "@" + port}));
        // 0x0403 is 1027 in decimal, so the added port carries the new vendor and not the old one.
        QCOMPARE(announced.ports.last()->vendorId(), QString("1027"));

        // A new product name alone is no change.
        f.tree.addUsbSerialPort("ttyUSB0", "1-1", "0403", "6001", "Another name", "ftdi_sio");
        QVERIFY(refreshEnumerator(&f.enumerator));
        QCOMPARE(announced.take(), QStringList{});

        f.tree.removePort("ttyUSB0");
        QVERIFY(refreshEnumerator(&f.enumerator));
        QCOMPARE(announced.take(), QStringList{"removed " + port + "@" + port});
    }

    void aTreeThatCannotBeReadIsAFailedQueryNotAnEmptySystem()
    {
        Fixture f;
        f.tree.addUsbSerialPort("ttyUSB0", "1-1", "10c4", "ea60", "CP2102", "cp210x");
        QVERIFY(f.enumerator.start().isSuccessful());
        PortAnnouncements announced(&f.enumerator);
        MessageCapture capture;
        // From here on the reads fail, although the port was never removed.
        f.tree.breakClass();
        QVERIFY(refreshEnumerator(&f.enumerator));
        QVERIFY(refreshEnumerator(&f.enumerator));
        QCOMPARE(announced.seen, QStringList{});
        // The list from the last good read is kept, so the port is still there when reading works
        // again.
        QCOMPARE(f.enumerator.currentInner().size(), 1);
        // Two polls failed, but the failure is logged once.
        QCOMPARE(capture.count("could not read the system's device list"), 1);
    }

    void badSysfsValuesGiveEmptyFieldsAndOneWarning_data()
    {
        // "fault" selects the tree to build; the other columns are what must come out of it.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<QString>("friendName");
        QTest::addColumn<QString>("warning");
        // "zz10" is no hex number, so the vendor becomes 0, but the product name is still used.
        QTest::newRow("a vendor id that is not hex") << "vendor" << 0 << "CP2102"
                                                     << "not a USB id";
        // The vendor is still good; only the name falls back to the tty's.
        QTest::newRow("a USB device without a product") << "product" << 0x10c4 << "ttyUSB0"
                                                        << "names no product";
        // With no device to follow, both the vendor and the product name are lost, yet the port is
        // still listed.
        QTest::newRow("a device link that leads nowhere") << "dangling" << 0 << "ttyUSB0"
                                                          << "leads nowhere";
    }

    void badSysfsValuesGiveEmptyFieldsAndOneWarning()
    {
        QFETCH(QString, fault);
        QFETCH(int, vendor);
        QFETCH(QString, friendName);
        QFETCH(QString, warning);
        Fixture f;
        if (fault == "vendor")
            f.tree.addUsbSerialPort("ttyUSB0", "1-1", "zz10", "ea60", "CP2102", "cp210x");
        else if (fault == "product")
            f.tree.addUsbSerialPort("ttyUSB0", "1-1", "10c4", "ea60", QString(), "cp210x");
        else
            f.tree.addDanglingPort("ttyUSB0");
        MessageCapture capture;
        // One source for all three polls below, so the count of one shows that the warning is not
        // repeated at each poll.
        SysfsSerialPorts source(f.tree.sysRoot(), f.tree.devRoot());
        bool ok = false;
        QList<QextPortInfo> ports;
        for (int poll = 0; poll < 3; ++poll)
            ports = source.ports(&ok);
        // A bad value in one entry does not make the whole read a failure.
        QVERIFY(ok);
        QCOMPARE(ports.size(), 1);
        QCOMPARE(ports.first().portName, f.tree.devRoot() + "/ttyUSB0");
        QCOMPARE(ports.first().vendorID, vendor);
        QCOMPARE(ports.first().friendName, friendName);
        QCOMPARE(capture.count(warning), 1);
    }

    void aNodeTheUserCannotOpenIsLoggedOnce()
    {
        // Permission bits do not stop root, so the missing rights could not be noticed.
        if (::geteuid() == 0)
            QSKIP("root opens every node");
        Fixture f;
        f.tree.addUsbSerialPort("ttyUSB0", "1-1", "10c4", "ea60", "CP2102", "cp210x");
        QFile node(f.tree.devRoot() + "/ttyUSB0");
        QVERIFY(node.open(QIODevice::WriteOnly));
        node.close();
        // Leaves the owner read permission only, so the node cannot be opened for writing.
        QVERIFY(node.setPermissions(QFileDevice::ReadOwner));
        MessageCapture capture;
        SysfsSerialPorts source(f.tree.sysRoot(), f.tree.devRoot());
        bool ok = false;
        // A port that cannot be opened is listed all the same; the user only gets a message that
        // names the group.
        QCOMPARE(source.ports(&ok).size(), 1);
        QCOMPARE(source.ports(&ok).size(), 1);
        QCOMPARE(capture.count("\"dialout\""), 1);
    }

    void aTtyEventBringsTheNextRefreshForward()
    {
        Fixture f;
        HotplugMonitor monitor;
        // Short delays, so that the refresh comes well within the 2000 ms allowed below.
        monitor.setDelays(10, 60);
        f.enumerator.setHotplugMonitor(&monitor);
        QVERIFY(f.enumerator.start().isSuccessful());
        PortAnnouncements announced(&f.enumerator);
        f.tree.addUsbSerialPort("ttyUSB0", "1-1", "10c4", "ea60", "CP2102", "cp210x");
        // A kernel event is a header and KEY=value fields, each ended by a zero byte. The zeros
        // are appended as characters because a QByteArray made from a plain literal would stop at
        // the first one.
        const QByteArray event = QByteArray("add@/devices/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0") + '\0' + "ACTION=add"
            + '\0' + "SUBSYSTEM=tty" + '\0';
        // "=tty" occurs only in the SUBSYSTEM field, as the path has "/tty", so just the subsystem
        // changes, and an event for hidraw must not be taken.
        QVERIFY(
            !monitor.handleDatagram(QByteArray(event).replace("=tty", "=hidraw"), 0, HotplugMonitor::KernelGroup, -1));
        QVERIFY(monitor.handleDatagram(event, 0, HotplugMonitor::KernelGroup, -1));
        // Nothing calls refreshEnumerator() here; the announcement must come from the event
        // handled above.
        QTRY_COMPARE_WITH_TIMEOUT(announced.seen.size(), 1, 2000);
        QVERIFY(announced.seen.first().startsWith("added "));
        // After stop() the very event that was taken before is refused, so a stopped enumerator no
        // longer listens.
        f.enumerator.stop();
        QVERIFY(!monitor.handleDatagram(event, 0, HotplugMonitor::KernelGroup, -1));
    }

    void theRealSysfsCanBeRead()
    {
        // Without arguments the source reads the machine's own sysfs. Which ports exist there is
        // unknown, so an empty list passes too, and only the names of those found are checked.
        SysfsSerialPorts source;
        bool ok = false;
        const QList<QextPortInfo> ports = source.ports(&ok);
        QVERIFY(ok);
        for (const QextPortInfo &info : ports) {
            QVERIFY(info.portName.startsWith("/dev/tty"));
            QVERIFY(!info.portName.contains("tty0"));
        }
    }
};

FERROW_TEST_MAIN(TestSerialDeviceEnumerator)
#include "tst_serialdeviceenumerator.moc"
