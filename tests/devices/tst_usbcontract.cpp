// Contract of the real libusb and hidapi on this machine, which has no USB devices: both
// initialise, list nothing, and opening fails cleanly.
#include "devices/hidapiseam.h"
#include "devices/libusbseam.h"
#include "devices/usbappcontext.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

class TestUsbContract : public QObject
{
    Q_OBJECT
private slots:
    void libusbInitialisesAndListsNoVendorDevices();
    void libusbOpenByIdsFindsNothing();
    void libusbKnowsItsErrorNames();
    void hidapiInitialisesAndEnumeratesNothing();
    void hidapiOpenFailsWithAnErrorText();
};

void TestUsbContract::libusbInitialisesAndListsNoVendorDevices()
{
    MessageCapture capture;
    UsbAppContext *context = UsbAppContext::instance();
    QVERIFY(capture.contains("UsbAppContxt: creating context"));
    QVERIFY2(!capture.contains("failed to initialise libusb"), qPrintable(capture.messages().join('\n')));
    QVERIFY(context->getPartialDeviceInfos().isEmpty());
    UsbDeviceInfo filter;
    filter.setVendorId(0x21BC);
    filter.setProductId(4);
    QVERIFY(context->getFullDeviceInfos(filter).isEmpty());
    QVERIFY(!context->tick());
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
    libusb_transfer *transfer = LibusbSeam::instance()->allocTransfer(0);
    QVERIFY(transfer);
    LibusbSeam::instance()->freeTransfer(transfer);
}

void TestUsbContract::hidapiInitialisesAndEnumeratesNothing()
{
    HidapiSeam *hid = HidapiSeam::instance();
    QCOMPARE(hid->init(), 0);
    hid_device_info *devices = hid->enumerate(0, 0);
    QVERIFY(!devices);
    hid->freeEnumeration(devices);
}

void TestUsbContract::hidapiOpenFailsWithAnErrorText()
{
    HidapiSeam *hid = HidapiSeam::instance();
    QVERIFY(!hid->open(0x21BC, 3, L"SERIAL"));
    QVERIFY(!QString::fromWCharArray(hid->error(nullptr)).isEmpty());
    QCOMPARE(hid->exit(), 0);
}

FERROW_TEST_MAIN(TestUsbContract)
#include "tst_usbcontract.moc"
