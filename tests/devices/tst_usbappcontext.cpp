// The USB context against simulated units behind the libusb seam.
#include "devices/links/usb/usbappcontext.h"
#include "devices/links/usb/usbeventworker.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tools/simulators/usb/simusbbus.h"

class TestUsbAppContext : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void emptyBusListsNothingAndOpensNothing();
    void partialListingGivesIdsOnlyAndOpensNothing();
    void fullListingReadsStringsAndRestoresTheHandleCount();
    void unreadableUnitsAreStillListed();
    void openPicksTheUnitWhoseSerialMatches();
    void openWithoutSerialTakesTheFirstUnit();
    void openFailuresLogTheirCodeAndLeaveNoHandle_data();
    void openFailuresLogTheirCodeAndLeaveNoHandle();
    void eventsArePumpedOnlyWhileAHandleIsOpen();

private:
    // Outlives the test object: the context calls into it until the application goes.
    SimUsbBus &m_bus = *new SimUsbBus;
};

void TestUsbAppContext::initTestCase()
{
    m_bus.install();
    UsbAppContext::instance()->eventWorker()->setIdleDelay(5);
}

void TestUsbAppContext::cleanup()
{
    m_bus.unplugAll();
    QCOMPARE(UsbAppContext::instance()->openHandleCount(), 0);
    QCOMPARE(m_bus.openHandles(), 0);
}

void TestUsbAppContext::emptyBusListsNothingAndOpensNothing()
{
    MessageCapture capture;
    UsbAppContext *context = UsbAppContext::instance();
    QVERIFY(context->getPartialDeviceInfos().isEmpty());
    UsbDeviceInfo filter;
    filter.setVendorId(0x21BC);
    filter.setProductId(4);
    QVERIFY(context->getFullDeviceInfos(filter).isEmpty());
    QVERIFY(!context->open(0x21BC, 4, "A1"));
    QVERIFY(!capture.contains("UsbAppContext::open port"));
}

void TestUsbAppContext::partialListingGivesIdsOnlyAndOpensNothing()
{
    m_bus.plug("A1");
    m_bus.plug("K9", 0x1234, 4);
    m_bus.plug("B2");
    const QList<UsbDeviceInfo> infos = UsbAppContext::instance()->getPartialDeviceInfos();
    QCOMPARE(infos.size(), 2);
    for (const UsbDeviceInfo &info : infos) {
        QCOMPARE(info.vendorId(), quint16(8636));
        QCOMPARE(info.productId(), quint16(4));
        QVERIFY(info.serialNumber().isEmpty());
        QVERIFY(info.product().isEmpty());
    }
    QCOMPARE(m_bus.openHandles(), 0);
}

void TestUsbAppContext::fullListingReadsStringsAndRestoresTheHandleCount()
{
    m_bus.plug("A1");
    m_bus.plug("B2")->product = "Other";
    UsbDeviceInfo filter;
    filter.setVendorId(0x21BC);
    filter.setProductId(4);
    const QList<UsbDeviceInfo> infos = UsbAppContext::instance()->getFullDeviceInfos(filter);
    QCOMPARE(infos.size(), 2);
    QCOMPARE(infos.at(0).serialNumber(), QString("A1"));
    QCOMPARE(infos.at(0).product(), QString("Tavrin Sim"));
    QCOMPARE(infos.at(1).serialNumber(), QString("B2"));
    QCOMPARE(infos.at(1).product(), QString("Other"));
    QCOMPARE(UsbAppContext::instance()->openHandleCount(), 0);
}

void TestUsbAppContext::unreadableUnitsAreStillListed()
{
    MessageCapture capture;
    m_bus.plug("A1")->serialUnreadable = true;
    m_bus.plug("B2")->openError = LIBUSB_ERROR_ACCESS;
    UsbDeviceInfo filter;
    filter.setVendorId(0x21BC);
    filter.setProductId(4);
    const QList<UsbDeviceInfo> infos = UsbAppContext::instance()->getFullDeviceInfos(filter);
    QCOMPARE(infos.size(), 2);
    QVERIFY(infos.at(0).serialNumber().isEmpty());
    QCOMPARE(infos.at(0).product(), QString("Tavrin Sim"));
    QVERIFY(capture.contains("UsbAppContext::readDeviceInfo: failed to read serial number"));
    QVERIFY(infos.at(1).serialNumber().isEmpty());
    QVERIFY(infos.at(1).product().isEmpty());
    QCOMPARE(infos.at(1).vendorId(), quint16(8636));
    QVERIFY(capture.contains("UsbAppContext::readDeviceInfo: failed to open a device to read its serial number"));
    QVERIFY(capture.contains("LIBUSB_ERROR_ACCESS"));
}

// With two units attached, a file must reach the unit the caller named, not the first listed.
void TestUsbAppContext::openPicksTheUnitWhoseSerialMatches()
{
    SimUsbDevice *first = m_bus.plug("A1");
    SimUsbDevice *second = m_bus.plug("B2");
    Q_UNUSED(first)
    UsbAppContext *context = UsbAppContext::instance();
    libusb_device_handle *handle = context->open(0x21BC, 4, "B2");
    QVERIFY(handle);
    QCOMPARE(context->openHandleCount(), 1);
    QCOMPARE(m_bus.openHandles(), 1);
    // The handle's control transfers reach the second unit.
    unsigned char text[64] = {};
    QCOMPARE(m_bus.getStringDescriptorAscii(handle, SimUsbDevice::SerialStringIndex, text, 64), 2);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(text)), second->serialNumber.toLatin1());
    context->close(handle);
    QVERIFY(!context->open(0x21BC, 4, "C3"));
    QCOMPARE(context->openHandleCount(), 0);
}

void TestUsbAppContext::openWithoutSerialTakesTheFirstUnit()
{
    m_bus.plug("A1");
    m_bus.plug("B2");
    MessageCapture capture;
    libusb_device_handle *handle = UsbAppContext::instance()->open(0x21BC, 4, QString());
    QVERIFY(handle);
    unsigned char text[64] = {};
    m_bus.getStringDescriptorAscii(handle, SimUsbDevice::SerialStringIndex, text, 64);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(text)), QByteArray("A1"));
    QVERIFY(capture.contains("UsbAppContext::open port 4 8636"));
    UsbAppContext::instance()->close(handle);
}

void TestUsbAppContext::openFailuresLogTheirCodeAndLeaveNoHandle_data()
{
    QTest::addColumn<int>("openError");
    QTest::addColumn<int>("claimError");
    QTest::addColumn<QString>("warning");
    QTest::newRow("a refused open logs the libusb error name")
        << int(LIBUSB_ERROR_ACCESS) << 0 << "UsbAppContext::open: failed to open. code: LIBUSB_ERROR_ACCESS";
    QTest::newRow("a busy interface closes the handle it just opened")
        << 0 << int(LIBUSB_ERROR_BUSY) << "UsbAppContext::open: failed to claim interface. code: LIBUSB_ERROR_BUSY";
}

void TestUsbAppContext::openFailuresLogTheirCodeAndLeaveNoHandle()
{
    QFETCH(int, openError);
    QFETCH(int, claimError);
    QFETCH(QString, warning);
    SimUsbDevice *unit = m_bus.plug("A1");
    unit->openError = openError;
    unit->claimError = claimError;
    MessageCapture capture;
    QVERIFY(!UsbAppContext::instance()->open(0x21BC, 4, QString()));
    QVERIFY2(capture.contains(warning), qPrintable(capture.messages().join('\n')));
    QCOMPARE(m_bus.openHandles(), 0);
    QCOMPARE(UsbAppContext::instance()->openHandleCount(), 0);
}

void TestUsbAppContext::eventsArePumpedOnlyWhileAHandleIsOpen()
{
    UsbAppContext *context = UsbAppContext::instance();
    const int passesBefore = m_bus.eventPasses();
    QVERIFY(!context->tick());
    QCOMPARE(m_bus.eventPasses(), passesBefore);
    const quint64 polls = context->eventWorker()->pollCount();
    QTRY_VERIFY(context->eventWorker()->pollCount() > polls + 2);
    QCOMPARE(m_bus.eventPasses(), passesBefore);

    m_bus.plug("A1");
    libusb_device_handle *handle = context->open(0x21BC, 4, "A1");
    QVERIFY(handle);
    QVERIFY(context->tick());
    QTRY_VERIFY(m_bus.eventPasses() > passesBefore + 10);
    context->close(handle);
}

FERROW_TEST_MAIN(TestUsbAppContext)
#include "tst_usbappcontext.moc"
