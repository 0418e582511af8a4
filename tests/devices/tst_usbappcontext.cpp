// The USB context against simulated units behind the libusb seam.
#include "devices/links/usb/libusbseam.h"
#include "devices/links/usb/usbappcontext.h"
#include "devices/links/usb/usbeventworker.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tools/simulators/usb/simusbbus.h"

// Drives the one shared UsbAppContext against a simulated bus: a test plugs units into m_bus, sets
// their error or latency fields, calls the context and compares its answer with what the bus
// counted. Bus and context both live on across the tests, so a test has to close the handles it
// opens and clear a bus-wide error it sets. Listings come first, then opening by serial number,
// then failures, and last the event pump, which is judged by how many event passes it runs.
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
    void aBusThatCannotBeListedIsToldFromAnEmptyOne();
    void fullListingReadsAHeldUnitWithoutClaimingIt();
    void openPicksTheUnitWhoseSerialMatches();
    void openWithoutSerialTakesTheFirstUnit();
    void openFailuresLogTheirCodeAndLeaveNoHandle_data();
    void openFailuresLogTheirCodeAndLeaveNoHandle();
    void eventsAreHandledOnlyWhenSomethingIsDue_data();
    void eventsAreHandledOnlyWhenSomethingIsDue();

private:
    // Outlives the test object: the context calls into it until the application goes.
    SimUsbBus &m_bus = *new SimUsbBus;
};

// install() has to precede the first instance() call: the context reaches libusb through the seam,
// so a context made earlier would start on whatever the seam held before.
void TestUsbAppContext::initTestCase()
{
    m_bus.install();
    UsbAppContext::instance();
}

void TestUsbAppContext::cleanup()
{
    // Runs after every test function and every data row. Both sides are asked for their handle
    // count, so a handle the context forgot but the bus still holds fails here too.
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
    // Shares product id 4 but not the vendor id, so of three plugged units two are listed. A
    // filter on the product id alone would give three.
    m_bus.plug("K9", 0x1234, 4);
    m_bus.plug("B2");
    const QList<UsbDeviceInfo> infos = UsbAppContext::instance()->getPartialDeviceInfos();
    QCOMPARE(infos.size(), 2);
    for (const UsbDeviceInfo &info : infos) {
        // The default ids of a plugged unit; 8636 is 0x21BC in decimal (8192 + 256 + 176 + 12).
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
    // Two depths of failure: A1 opens but its serial number cannot be read, so its product string
    // still arrives; B2 cannot be opened, so it keeps only what needs no handle, such as its
    // vendor id.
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

void TestUsbAppContext::aBusThatCannotBeListedIsToldFromAnEmptyOne()
{
    UsbAppContext *context = UsbAppContext::instance();
    UsbDeviceInfo filter;
    filter.setVendorId(0x21BC);
    filter.setProductId(4);
    bool listed = false;
    QVERIFY(context->getPartialDeviceInfos(&listed).isEmpty());
    QVERIFY(listed);
    QVERIFY(context->getFullDeviceInfos(filter, &listed).isEmpty());
    QVERIFY(listed);

    MessageCapture capture;
    m_bus.plug("A1");
    // A unit is attached while listing fails, so the empty list alone would mislead a caller; the
    // flag tells the two cases apart.
    m_bus.listError = LIBUSB_ERROR_NO_MEM;
    QVERIFY(context->getPartialDeviceInfos(&listed).isEmpty());
    QVERIFY(!listed);
    QVERIFY(context->getFullDeviceInfos(filter, &listed).isEmpty());
    QVERIFY(!listed);
    QVERIFY(capture.contains("LIBUSB_ERROR_NO_MEM"));
    // The bus outlives this test, so the error is cleared here. The next listing finds A1 again,
    // which shows that one failure does not stick.
    m_bus.listError = LIBUSB_SUCCESS;
    QCOMPARE(context->getPartialDeviceInfos(&listed).size(), 1);
    QVERIFY(listed);
}

// While the program holds a unit (its interface claimed for a transfer), a listing must still
// read its serial number: a claim of its own would fail and lose it.
void TestUsbAppContext::fullListingReadsAHeldUnitWithoutClaimingIt()
{
    SimUsbDevice *unit = m_bus.plug("A1");
    UsbAppContext *context = UsbAppContext::instance();
    libusb_device_handle *held = context->open(0x21BC, 4, "A1");
    QVERIFY(held);
    // open() claims the interface once; the same count after the listing shows that it added no
    // claim of its own.
    QCOMPARE(m_bus.claimsOf("A1"), 1);
    UsbDeviceInfo filter;
    filter.setVendorId(0x21BC);
    filter.setProductId(4);
    const QList<UsbDeviceInfo> infos = context->getFullDeviceInfos(filter);
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos.first().serialNumber(), QString("A1"));
    QCOMPARE(infos.first().busNumber(), unit->busNumber);
    QCOMPARE(infos.first().deviceAddress(), unit->deviceAddress);
    QCOMPARE(m_bus.claimsOf("A1"), 1);
    context->close(held);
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
    // The return value is the text length, 2 for "B2". The buffer is zeroed beforehand, so the
    // bytes after the text end the string for QByteArray.
    QCOMPARE(m_bus.getStringDescriptorAscii(handle, SimUsbDevice::SerialStringIndex, text, 64), 2);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(text)), second->serialNumber.toLatin1());
    context->close(handle);
    // Both units are still attached, so a null result means an unknown serial number is refused
    // rather than answered with the first unit.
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

// A row sets one error and leaves the other at 0, which is LIBUSB_SUCCESS, so the failing step is
// known: the first row stops at opening, the second gets a handle and fails at the claim.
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
    // In the busy row a handle did exist for a moment, so zero here proves open() closed it before
    // returning null.
    QCOMPARE(m_bus.openHandles(), 0);
    QCOMPARE(UsbAppContext::instance()->openHandleCount(), 0);
}

void TestUsbAppContext::eventsAreHandledOnlyWhenSomethingIsDue_data()
{
    QTest::addColumn<int>("latencyMs");
    QTest::newRow("a transfer due at once wakes the pump through its descriptor") << 0;
    QTest::newRow("a transfer due later wakes the pump through libusb's next timeout") << 30;
}

// The pump used to run a pass on every turn of the event loop while any handle was open, so the
// GUI thread never idled. It now runs only when libusb has something due.
void TestUsbAppContext::eventsAreHandledOnlyWhenSomethingIsDue()
{
    QFETCH(int, latencyMs);
    UsbAppContext *context = UsbAppContext::instance();
    QVERIFY(!context->tick());
    QVERIFY(context->eventWorker()->watchedDescriptors() >= 1);

    SimUsbDevice *unit = m_bus.plug("A1");
    unit->latencyMs = latencyMs;
    libusb_device_handle *handle = context->open(0x21BC, 4, "A1");
    QVERIFY(handle);
    // The baseline is taken after open(), so passes that opening may cause are not counted. An
    // open handle with no transfer must add none in 60 ms.
    const int passesOpen = m_bus.eventPasses();
    QTest::qWait(60);
    QCOMPARE(m_bus.eventPasses(), passesOpen);

    libusb_transfer *transfer = m_bus.allocTransfer(0);
    bool called = false;
    transfer->dev_handle = handle;
    transfer->endpoint = 0x01;
    transfer->type = LIBUSB_TRANSFER_TYPE_BULK;
    // Allocated with calloc because LIBUSB_TRANSFER_FREE_BUFFER has the buffer released with
    // free() when the transfer is freed.
    transfer->buffer = static_cast<unsigned char *>(calloc(8, 1));
    transfer->length = 8;
    transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    transfer->user_data = &called;
    // A lambda without captures converts to the C function pointer libusb expects, so the flag
    // travels through user_data. The callback frees the transfer, and the buffer with it, so
    // neither may be touched after completion.
    transfer->callback = [](libusb_transfer *done) {
        *static_cast<bool *>(done->user_data) = true;
        LibusbSeam::instance()->freeTransfer(done);
    };
    QCOMPARE(m_bus.submitTransfer(transfer), int(LIBUSB_SUCCESS));
    // The transfer went straight to the bus, past the context, so the context is told to look
    // again at when events are due.
    context->scheduleEvents();
    QTRY_VERIFY_WITH_TIMEOUT(called, 2000);
    // A pass or two for the completion, not one per turn of the event loop.
    QVERIFY2(m_bus.eventPasses() - passesOpen <= 3, qPrintable(QString::number(m_bus.eventPasses() - passesOpen)));
    // The handle is still open here, so the second idle wait shows that the pump also settles
    // after work, not just before it.
    const int passesDone = m_bus.eventPasses();
    QTest::qWait(60);
    QCOMPARE(m_bus.eventPasses(), passesDone);
    context->close(handle);
}

FERROW_TEST_MAIN(TestUsbAppContext)
#include "tst_usbappcontext.moc"
