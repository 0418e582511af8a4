// The HID enumerator against simulated devices behind the hidapi seam: what is listed and how,
// null strings, a list hidapi could not make, and the real library on a machine without HID.
#include "core/errorprovider.h"
#include "devices/links/hid/hidapiseam.h"
#include "discovery/hiddeviceenumerator.h"
#include "records/deviceport.h"
#include "tests/discovery/portannouncements.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tools/simulators/usb/simhidbus.h"

#include <memory>

// Plugs simulated HID devices into a SimHidBus, reads them through a HIDDeviceEnumerator and
// compares the ports, or the announcements between two reads, with what was plugged in. init()
// installs a fresh bus before each test function and data row, and cleanup() drops it, so no
// device or error text carries over. Tests of a single listing call getAllDevices() on an
// enumerator that was not started. Tests of changes start it without a hotplug monitor, attach
// PortAnnouncements after start() and then poll with refreshEnumerator().
class TestHIDDeviceEnumerator : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    std::unique_ptr<SimHidBus> m_bus;

    static QStringList endPoints(HIDDeviceEnumerator &enumerator)
    {
        QStringList list;
        for (DevicePort *port : enumerator.getAllDevices())
            list << port->endPoints().value(0) + " " + port->friendlyId();
        return list;
    }

private slots:
    void init()
    {
        m_bus = std::make_unique<SimHidBus>();
        m_bus->install();
    }
    // Also runs after the test that drops the bus itself; resetting an empty unique_ptr does
    // nothing.
    void cleanup() { m_bus.reset(); }

    void theRealLibraryListsNothingHereAsAnEmptySystem()
    {
        // The bus that init() installed has to go first, as this test is about the real library
        // behind the seam.
        m_bus.reset();
        HidapiSeam::instance()->init();
        HIDDeviceEnumerator enumerator;
        enumerator.setHotplugMonitor(nullptr);
        MessageCapture capture;
        QVERIFY(enumerator.start().isSuccessful());
        QVERIFY(refreshEnumerator(&enumerator));
        // An empty system is a good answer, so neither start() nor the poll may log a failed
        // query.
        QVERIFY(!capture.contains("could not"));
        HidapiSeam::instance()->exit();
    }

    void devicesOfTwoMakersAreLeftOut_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<QString>("product");
        QTest::addColumn<bool>("listed");
        QTest::newRow("a keyboard whose product begins Apple") << 0x05AC << "Apple Keyboard" << false;
        QTest::newRow("a product beginning apple in lower case") << 0x1234 << "apple pie" << true;
        // This row and the next have the same product, so only the vendor number can make the
        // difference.
        QTest::newRow("vendor 1118, whatever its product") << 1118 << "Tavrin" << false;
        QTest::newRow("a handheld") << 0x21BC << "Tavrin" << true;
    }

    void devicesOfTwoMakersAreLeftOut()
    {
        QFETCH(int, vendor);
        QFETCH(QString, product);
        QFETCH(bool, listed);
        m_bus->plug("S1", quint16(vendor), 3)->product = product;
        HIDDeviceEnumerator enumerator;
        QCOMPARE(enumerator.getAllDevices().size(), listed ? 1 : 0);
    }

    void aPortCarriesDecimalIdsAndItsEndPoint()
    {
        m_bus->plug("A7", 4292, 1)->product = "Handheld";
        HIDDeviceEnumerator enumerator;
        const QList<DevicePort *> ports = enumerator.getAllDevices();
        QCOMPARE(ports.size(), 1);
        QCOMPARE(ports.first()->portId(), QString("A7"));
        QCOMPARE(ports.first()->vendorId(), QString("4292"));
        QCOMPARE(ports.first()->productId(), QString("1"));
        QCOMPARE(ports.first()->type(), DevicePort::HID);
        // Vendor, product and serial number joined by "::", the numbers in decimal without
        // padding.
        QCOMPARE(ports.first()->endPoints(), QStringList{"4292::1::A7"});
        QCOMPARE(enumerator.identifier(), QString("HIDDeviceEnumerator"));
    }

    void nullStringsGiveEmptyFields()
    {
        SimHidDevice *device = m_bus->plug("ignored", 0x21BC, 4);
        device->nullSerialNumber = true;
        device->nullProduct = true;
        HIDDeviceEnumerator enumerator;
        const QList<DevicePort *> ports = enumerator.getAllDevices();
        QCOMPARE(ports.size(), 1);
        QCOMPARE(ports.first()->portId(), QString());
        QCOMPARE(ports.first()->friendlyId(), QString());
        // 0x21BC is 8636 in decimal. The null serial number leaves its place empty, but the
        // separator before it stays.
        QCOMPARE(ports.first()->endPoints(), QStringList{"8636::4::"});
    }

    void aSteadySystemAnnouncesNothingAndChangesAreAdditionsAndRemovals()
    {
        m_bus->plug("A1");
        SimHidDevice *second = m_bus->plug("A1"); // a second interface of the same device
        HIDDeviceEnumerator enumerator;
        enumerator.setHotplugMonitor(nullptr);
        QVERIFY(enumerator.start().isSuccessful());
        PortAnnouncements announced(&enumerator);
        QVERIFY(refreshEnumerator(&enumerator));
        QCOMPARE(announced.take(), QStringList{});
        // The product text changes between two polls, and that alone must not be announced.
        second->product = "Renamed";
        QVERIFY(refreshEnumerator(&enumerator));
        QCOMPARE(announced.take(), QStringList{});
        // The first A1 stays plugged in, yet one removal is expected below: equal entries are
        // counted, not merged, so going from two to one is a change.
        m_bus->unplug(second);
        m_bus->plug("B2");
        QVERIFY(refreshEnumerator(&enumerator));
        QCOMPARE(announced.take(), (QStringList{"removed A1@8636::3::A1", "added B2@8636::3::B2"}));
    }

    void aListHidapiCouldNotMakeKeepsThePorts()
    {
        m_bus->plug("A1");
        HIDDeviceEnumerator enumerator;
        enumerator.setHotplugMonitor(nullptr);
        QVERIFY(enumerator.start().isSuccessful());
        PortAnnouncements announced(&enumerator);
        MessageCapture capture;
        m_bus->enumerateError = L"Couldn't create udev context";
        QVERIFY(refreshEnumerator(&enumerator));
        QVERIFY(refreshEnumerator(&enumerator));
        QCOMPARE(announced.take(), QStringList{});
        // Two polls failed with the same text, but it is logged once.
        QCOMPARE(capture.count("Couldn't create udev context"), 1);
        // With the error gone, an empty list is a real answer, so the port kept through the failed
        // polls is now removed.
        m_bus->enumerateError.clear();
        m_bus->unplugAll();
        QVERIFY(refreshEnumerator(&enumerator));
        QCOMPARE(announced.take(), QStringList{"removed A1@8636::3::A1"});
    }

    void hidapisWordsForNoDevices_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("noDevices");
        QTest::newRow("no error text") << QString() << true;
        QTest::newRow("hidraw's text") << "No HID devices found in the system." << true;
        QTest::newRow("a filtered search") << "No HID devices with requested VID/PID found in the system." << true;
        // Must not pass for an empty system: the ports are kept on this error, as the test above
        // shows.
        QTest::newRow("no udev") << "Couldn't create udev context" << false;
        QTest::newRow("out of memory") << "Couldn't allocate memory" << false;
    }

    void hidapisWordsForNoDevices()
    {
        QFETCH(QString, error);
        QFETCH(bool, noDevices);
        QCOMPARE(HIDDeviceEnumerator::isNoDevicesError(error), noDevices);
    }
};

FERROW_TEST_MAIN(TestHIDDeviceEnumerator)
#include "tst_hiddeviceenumerator.moc"
