// The vendor USB enumerator against simulated units behind the libusb seam: its ports, what it
// opens and claims (a unit the program holds keeps its port, each unit is read once), busy
// devices taken from their live records, and a bus that cannot be listed.
#include "core/errorprovider.h"
#include "core/servicemanager.h"
#include "devices/links/usb/usbappcontext.h"
#include "discovery/usbdeviceenumerator.h"
#include "records/devicediscoveredmessage.h"
#include "records/deviceinfo.h"
#include "records/deviceport.h"
#include "tests/discovery/portannouncements.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tools/simulators/usb/simusbbus.h"

#include <QPointer>

#include <memory>

// Plugs simulated units into one bus, starts the enumerator on it, then changes the bus or a
// record's busy flag and asks for another scan with refreshEnumerator. Results are read from both
// sides: the ports and announcements the enumerator gives out, and the bus's own counts of opens
// and claims. The bus is shared by the tests, while the manager, and with it the enumerator and
// the device records, is made anew for each. PortAnnouncements is attached after the start, so it
// holds only what later scans change.
class TestUSBDeviceEnumerator : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    // Outlives the test object: the context calls into it until the application goes.
    SimUsbBus &m_bus = *new SimUsbBus;
    std::unique_ptr<ServiceManager> m_manager;
    // Owned by the manager as its parent; the pointer turns null by itself when cleanup() destroys
    // the manager.
    QPointer<USBDeviceEnumerator> m_enumerator;

    USBDeviceEnumerator *startEnumerator()
    {
        m_enumerator = new USBDeviceEnumerator(m_manager.get());
        // Set before start(): with no monitor, a change on the bus takes effect when the test asks
        // for a scan.
        m_enumerator->setHotplugMonitor(nullptr);
        if (!m_enumerator->start().isSuccessful())
            return nullptr;
        return m_enumerator;
    }

    // A discovered device on the bus, as the discovery service announces it.
    DeviceInfo *discover(const QString &esn, bool busy)
    {
        auto *info = new DeviceInfo(m_manager.get());
        info->setESN(esn);
        // The port id that units of this model share, so the record is matched to a port by model
        // and not by serial.
        info->setPortId(QStringLiteral("4::8636"));
        info->setIsBusy(busy);
        m_manager->send(new DeviceDiscoveredMessage(info, m_manager.get()));
        // Lets anything queued by send() arrive before the caller looks at the enumerator.
        QCoreApplication::processEvents();
        return info;
    }

private slots:
    void initTestCase()
    {
        // The simulated bus has to be in place before the context is first asked for, so that the
        // context works on it and not on real hardware.
        m_bus.install();
        UsbAppContext::instance();
    }
    void init() { m_manager = std::make_unique<ServiceManager>(); }
    void cleanup()
    {
        // The manager goes first, taking the enumerator with it while the units are still plugged.
        // The bus is then emptied and its error cleared for the next test, and the handle count
        // shows whether something was left open.
        m_manager.reset();
        m_bus.unplugAll();
        m_bus.listError = LIBUSB_SUCCESS;
        QCOMPARE(m_bus.openHandles(), 0);
    }

    void aUnitIsAPortWithTheModelsIdsAndItsSerialInTheEndPoint()
    {
        m_bus.plug("S")->product = "Tavrin 10";
        USBDeviceEnumerator *enumerator = startEnumerator();
        QVERIFY(enumerator);
        QCOMPARE(enumerator->identifier(), QString("USBDeviceEnumerator"));
        const QList<DevicePort *> ports = enumerator->getAllDevices();
        QCOMPARE(ports.size(), 1);
        // The port id puts the product first, 4::8636, and the end point puts the vendor first,
        // 8636::4::S. Both are decimal: 8636 is 0x21BC.
        QCOMPARE(ports.first()->portId(), QString("4::8636"));
        QCOMPARE(ports.first()->friendlyId(), QString("Tavrin 10"));
        QCOMPARE(ports.first()->vendorId(), QString("8636"));
        QCOMPARE(ports.first()->productId(), QString("4"));
        QCOMPARE(ports.first()->type(), DevicePort::USB);
        QCOMPARE(ports.first()->endPoints(), QStringList{"8636::4::S"});
    }

    void eachUnitOfAModelIsOnePortReadOnce()
    {
        m_bus.plug("A1");
        m_bus.plug("B2");
        // Same product number but another vendor: it must be ruled out by its ids alone, hence the
        // zero opens expected below.
        m_bus.plug("X9", 0x1234, 4);
        USBDeviceEnumerator *enumerator = startEnumerator();
        QVERIFY(enumerator);
        QCOMPARE(enumerator->currentInner().size(), 2);
        PortAnnouncements announced(enumerator);
        for (int poll = 0; poll < 3; ++poll)
            QVERIFY(refreshEnumerator(enumerator));
        QCOMPARE(announced.take(), QStringList{});
        // One open per serial after the starting scan and three more: later scans reuse the record
        // kept from the first.
        QCOMPARE(m_bus.opensOf("A1"), 1);
        QCOMPARE(m_bus.opensOf("B2"), 1);
        QCOMPARE(m_bus.opensOf("X9"), 0);
        QCOMPARE(m_bus.totalClaims(), 0);

        // Index 1 is B2, the second plugged. Its removal is announced as port id, "@", end point,
        // since the port id alone would not tell it from A1.
        m_bus.unplug(m_bus.devices().at(1));
        QVERIFY(refreshEnumerator(enumerator));
        QCOMPARE(announced.take(), QStringList{"removed 4::8636@8636::4::B2"});
        QCOMPARE(enumerator->keptRecordCount(), 1);
    }

    // The program holds the first unit for a transfer when a second unit of the model comes.
    void aUnitTheProgramHoldsKeepsItsPort()
    {
        m_bus.plug("A1");
        USBDeviceEnumerator *enumerator = startEnumerator();
        QVERIFY(enumerator);
        PortAnnouncements announced(enumerator);
        libusb_device_handle *held = UsbAppContext::instance()->open(0x21BC, 4, "A1");
        QVERIFY(held);
        // Counted after the test's own open, so the comparison below covers only what the scan
        // does.
        const int claims = m_bus.claimsOf("A1");
        m_bus.plug("B2");
        QVERIFY(refreshEnumerator(enumerator));
        QCOMPARE(announced.take(), QStringList{"added 4::8636@8636::4::B2"});
        QCOMPARE(m_bus.claimsOf("A1"), claims);
        // cleanup() expects no open handles, so the test must give back its own.
        UsbAppContext::instance()->close(held);
    }

    void aBusyDeviceIsNotOpenedAndIsReadAgainOnceFree()
    {
        SimUsbDevice *unit = m_bus.plug("A1");
        USBDeviceEnumerator *enumerator = startEnumerator();
        QVERIFY(enumerator);
        PortAnnouncements announced(enumerator);
        MessageCapture capture;
        // Discovered free and then made busy, because the captured message reports a change of the
        // flag.
        DeviceInfo *info = discover("ESN1", false);
        info->setIsBusy(true);
        QCOMPARE(enumerator->busyPortIds(), QStringList{"4::8636"});
        QVERIFY(capture.contains("USBDeviceEnumerator: \"4::8636\" has changed to be busy"));

        // The unit comes back at another address: not read while busy.
        m_bus.unplug(unit);
        m_bus.plug("A1");
        // Taken after the replug, so that only opens made by the following scans count.
        const int opens = m_bus.opensOf("A1");
        QVERIFY(refreshEnumerator(enumerator));
        QCOMPARE(m_bus.opensOf("A1"), opens);
        QVERIFY(capture.contains("appears to be busy, so we will just return the existing info for it."));

        info->setIsBusy(false);
        QVERIFY(enumerator->busyPortIds().isEmpty());
        QVERIFY(refreshEnumerator(enumerator));
        QCOMPARE(m_bus.opensOf("A1"), opens + 1);
        // Covers both scans: the same serial at a new address is still the same port, neither
        // removed nor added.
        QCOMPARE(announced.take(), QStringList{});
    }

    void busyIdsComeFromLiveRecordsOnly()
    {
        USBDeviceEnumerator *enumerator = startEnumerator();
        QVERIFY(enumerator);
        DeviceInfo *info = discover("ESN1", true);
        // The same record announced again counts once.
        m_manager->send(new DeviceDiscoveredMessage(info, m_manager.get()));
        QCoreApplication::processEvents();
        QCOMPARE(enumerator->busyPortIds(), QStringList{"4::8636"});
        info->setIsBusy(false);
        QVERIFY(enumerator->busyPortIds().isEmpty());
        // Busy again before the delete, so the empty list that follows can only come from the
        // record being gone.
        info->setIsBusy(true);
        delete info;
        QVERIFY(enumerator->busyPortIds().isEmpty());
    }

    void aDeviceUnpluggedWhileBusyLetsTheNextUnitBeAnnounced()
    {
        SimUsbDevice *unit = m_bus.plug("A1");
        USBDeviceEnumerator *enumerator = startEnumerator();
        QVERIFY(enumerator);
        PortAnnouncements announced(enumerator);
        discover("ESN1", true);
        m_bus.unplug(unit);
        QVERIFY(refreshEnumerator(enumerator));
        // Being busy spares a unit from being opened, but does not keep the port of one that has
        // left the bus.
        QCOMPARE(announced.take(), QStringList{"removed 4::8636@8636::4::A1"});
        // Its record is still busy (the registry keeps it a while): the new unit comes all the same.
        m_bus.plug("B2");
        QVERIFY(refreshEnumerator(enumerator));
        QCOMPARE(announced.take(), QStringList{"added 4::8636@8636::4::B2"});
    }

    void aBusThatCannotBeListedKeepsThePorts()
    {
        m_bus.plug("A1");
        USBDeviceEnumerator *enumerator = startEnumerator();
        QVERIFY(enumerator);
        PortAnnouncements announced(enumerator);
        // A failed listing must not be taken for an empty bus: the scan still succeeds and A1
        // stays. Once the error is cleared, a bus that really is empty does remove it.
        m_bus.listError = LIBUSB_ERROR_IO;
        QVERIFY(refreshEnumerator(enumerator));
        QCOMPARE(announced.take(), QStringList{});
        QCOMPARE(enumerator->currentInner().size(), 1);
        m_bus.listError = LIBUSB_SUCCESS;
        m_bus.unplugAll();
        QVERIFY(refreshEnumerator(enumerator));
        QCOMPARE(announced.take(), QStringList{"removed 4::8636@8636::4::A1"});
    }
};

FERROW_TEST_MAIN(TestUSBDeviceEnumerator)
#include "tst_usbdeviceenumerator.moc"
