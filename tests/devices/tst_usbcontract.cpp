// Contract of the real libusb and hidapi on this machine, which has no USB devices: both
// initialise, list nothing, and opening fails cleanly.
#include "core/errorprovider.h"
#include "devices/links/hid/hidapiseam.h"
#include "devices/links/hid/hiddevice.h"
#include "devices/links/usb/libusbseam.h"
#include "devices/links/usb/usbappcontext.h"
#include "devices/links/usb/usbdevice.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QSignalSpy>

// Runs the USB and HID entry points against the real libraries, from start-up and empty listings
// to the Device classes on top, and expects failures to be reported with a message or a code. The
// order of the slots matters: QtTest runs them as declared, and the first one has to be the first
// to ask for the context, because it captures the message logged at creation.
class TestUsbContract : public QObject
{
    Q_OBJECT
private slots:
    void libusbInitialisesAndListsNoVendorDevices();
    void libusbOpenByIdsFindsNothing();
    void libusbKnowsItsErrorNames();
    void hidapiInitialisesAndEnumeratesNothing();
    void hidapiOpenFailsWithAnErrorText();
    void linksOpenedByEndPointFailWithTheirCodes_data();
    void linksOpenedByEndPointFailWithTheirCodes();
};

void TestUsbContract::libusbInitialisesAndListsNoVendorDevices()
{
    MessageCapture capture;
    UsbAppContext *context = UsbAppContext::instance();
    // The spelling must match the logged text letter for letter.
    QVERIFY(capture.contains("UsbAppContxt: creating context"));
    QVERIFY2(!capture.contains("failed to initialise libusb"), qPrintable(capture.messages().join('\n')));
    QVERIFY(context->getPartialDeviceInfos().isEmpty());
    UsbDeviceInfo filter;
    filter.setVendorId(0x21BC);
    filter.setProductId(4);
    QVERIFY(context->getFullDeviceInfos(filter).isEmpty());
    QVERIFY(!context->tick());
    // With no transfer pending, a handling pass still has to return success.
    QCOMPARE(context->handleEvents(200), int(LIBUSB_SUCCESS));
}

void TestUsbContract::libusbOpenByIdsFindsNothing()
{
    MessageCapture capture;
    QVERIFY(!UsbAppContext::instance()->open(0x21BC, 4, "SERIAL"));
    QVERIFY(!capture.contains("UsbAppContext::open port"));
    QCOMPARE(UsbAppContext::instance()->openHandleCount(), 0);
}

void TestUsbContract::libusbKnowsItsErrorNames()
{
    QCOMPARE(QString(LibusbSeam::instance()->errorName(LIBUSB_ERROR_NO_DEVICE)), QString("LIBUSB_ERROR_NO_DEVICE"));
    // Zero isochronous packets, and never submitted, so no device is needed and the transfer can
    // be freed at once.
    libusb_transfer *transfer = LibusbSeam::instance()->allocTransfer(0);
    QVERIFY(transfer);
    LibusbSeam::instance()->freeTransfer(transfer);
}

void TestUsbContract::hidapiInitialisesAndEnumeratesNothing()
{
    HidapiSeam *hid = HidapiSeam::instance();
    QCOMPARE(hid->init(), 0);
    hid_device_info *devices = hid->enumerate(0, 0);
    // hidapi returns null for an empty list and for a failure alike, so init() is checked first.
    QVERIFY(!devices);
    hid->freeEnumeration(devices);
}

void TestUsbContract::hidapiOpenFailsWithAnErrorText()
{
    HidapiSeam *hid = HidapiSeam::instance();
    QVERIFY(!hid->open(0x21BC, 3, L"SERIAL"));
    // A failed open leaves no device to ask, so null is passed to get the library-wide error.
    QVERIFY(!QString::fromWCharArray(hid->error(nullptr)).isEmpty());
    QCOMPARE(hid->exit(), 0);
}

void TestUsbContract::linksOpenedByEndPointFailWithTheirCodes_data()
{
    QTest::addColumn<bool>("hid");
    QTest::addColumn<QString>("endPoint");
    QTest::addColumn<QString>("warning");
    // An end point is vendor id, product id and serial number joined by "::", with the ids in
    // decimal: 8636::4 means 0x21BC and 4.
    QTest::newRow("a vendor USB unit that is not attached") << false << "8636::4::SERIAL"
                                                            << "UsbIODevice::open failed to open usb device at:";
    QTest::newRow("a HID handheld that is not attached") << true << "8636::3::SERIAL"
                                                         << "HIDIODevice::open failed to open hid device at:";
}

// Both links over the real libraries: with nothing attached, opening fails with the link's
// warning, the open result wraps "CCO_009" and no handle stays open.
void TestUsbContract::linksOpenedByEndPointFailWithTheirCodes()
{
    QFETCH(bool, hid);
    QFETCH(QString, endPoint);
    QFETCH(QString, warning);
    // Lets QSignalSpy store the signal's StatusResult argument, so it comes before the spy is
    // made.
    qRegisterMetaType<StatusResult>("StatusResult");
    MessageCapture capture;
    // The cast gives both branches a common type; HIDDevice and UsbDevice pointers do not convert
    // to each other.
    QScopedPointer<Device> device(hid ? static_cast<Device *>(new HIDDevice) : new UsbDevice);
    QSignalSpy errors(device.data(), &Device::errorOccurred);
    const StatusResult result = device->open(endPoint);
    // The outer code comes first, the wrapped one second.
    QCOMPARE(result.flattenErrorCodes(), QStringList({"CCO_003", "CCO_009"}));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).value<StatusResult>().errorString(),
             ErrorProvider::Helper().getError("CCO_009", {endPoint, "NA"}));
    QVERIFY2(capture.contains(warning), qPrintable(capture.messages().join('\n')));
    QVERIFY(!device->isOpen());
    QCOMPARE(UsbAppContext::instance()->openHandleCount(), 0);
}

FERROW_TEST_MAIN(TestUsbContract)
#include "tst_usbcontract.moc"
