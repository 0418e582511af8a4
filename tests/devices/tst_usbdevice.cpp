// The vendor USB link against simulated units behind the libusb seam.
#include "core/errorprovider.h"
#include "devices/links/usb/usbappcontext.h"
#include "devices/links/usb/usbdevice.h"
#include "devices/links/usb/usbeventworker.h"
#include "devices/links/usb/usbiodevice.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tests/support/devices/openattempt.h"
#include "tools/simulators/usb/simusbbus.h"

#include <QSignalSpy>


// Drives UsbDevice against simulated units and checks three things: what reached the unit, what
// landed in the receive buffer and which signals came back. The bus is shared by the whole run,
// while init() plugs a new unit "A1" for each test. A typical test opens a link, scripts the
// unit's replies, statuses or latency, writes, and then waits in the event loop, because
// completions arrive later than the write. Refused writes are the exception and report at once.
// cleanup() then checks that no handle or transfer is left, so a test has to delete its link
// before it returns.
class TestUsbDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openParsesTheEndPoint_data();
    void openParsesTheEndPoint();
    void openReachesTheUnitWithTheNamedSerial();
    void requestSendsItsSetupPacketAndBuffersTheReply();
    void commandAndBulkDataNeverReachTheReceiveBuffer();
    void oversizedCommandIsRefusedAndLeavesNothingPending();
    void failedCompletionsFailWithTheirName_data();
    void failedCompletionsFailWithTheirName();
    void aStalledRequestDoesNotBlockLaterWrites();
    void completionsAreCreditedToTheirOwnKind();
    void aThirdWriteWhileRequestAndCommandArePendingIsRefused();
    void integerAndByteReadsNeedEnoughBytes();
    void aTransferThatCannotBeAllocatedIsReportedAndLeavesNothingPending_data();
    void aTransferThatCannotBeAllocatedIsReportedAndLeavesNothingPending();
    void closeCancelsTransfersInFlightBeforeTheHandleCloses();
    void deletingAnOpenDeviceLeavesNoCallbackBehind();
    void closingFromACompletionDefersTheHandleUntilTransfersEnd();

private:
    // The default serial matches the unit that init() plugs in.
    UsbDevice *openDevice(const QString &serial = "A1");
    // Nothing in this class deletes the bus, so it stays valid even after the test object is
    // destroyed.
    SimUsbBus &m_bus = *new SimUsbBus;
    // Replaced by init() before each test. cleanup() unplugs the unit, so the pointer is meant for
    // use inside one test only.
    SimUsbDevice *m_unit = nullptr;
};

// The order matters: the simulated bus is installed before this test first asks for the
// application context, so the context meets the simulation.
void TestUsbDevice::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant, so the type has to be registered before a
    // spy on errorOccurred can record it.
    qRegisterMetaType<StatusResult>("StatusResult");
    m_bus.install();
    UsbAppContext::instance();
}

// Runs before each data row as well as each plain test, which is why tests can read controls.at(0)
// as the first transfer of their own.
void TestUsbDevice::init()
{
    m_unit = m_bus.plug("A1");
}

// Handles and transfers may be released by later events, so those counts are polled. The in-flight
// counter is compared directly, because once no handle is open, no further close can change it.
void TestUsbDevice::cleanup()
{
    m_bus.unplugAll();
    QTRY_COMPARE(m_bus.openHandles(), 0);
    QCOMPARE(m_bus.handlesClosedWithTransfersInFlight(), 0);
    QTRY_COMPARE(m_bus.liveTransfers(), 0);
}

// Builds "vendor::product::serial", for example "8636::4::A1".
UsbDevice *TestUsbDevice::openDevice(const QString &serial)
{
    return openLink<UsbDevice>(this, "8636::4::" + serial);
}

// An empty code means the open must succeed. Three rows share CCO_009, so the warning column is
// what tells missing ids from a unit that was not found.
void TestUsbDevice::openParsesTheEndPoint_data()
{
    QTest::addColumn<QString>("endPoint");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("warning");
    QTest::newRow("two parts cannot be parsed") << "8636::4"
                                                << "CCO_006"
                                                << "";
    // Here the serial becomes "A1::x", which no unit has. If every separator split the text, the
    // serial would be "A1" and the open would wrongly succeed.
    QTest::newRow("only the first two separators split it: the rest is the serial")
        << "8636::4::A1::x"
        << "CCO_009"
        << "UsbIODevice::open failed to open usb device at:";
    // Fails before any unit is looked for, hence the different warning from the unknown serial
    // below.
    QTest::newRow("a vendor that is not a number leaves the ids unset") << "abc::4::A1"
                                                                        << "CCO_009"
                                                                        << "UsbIODevice::open device info not set";
    QTest::newRow("an unknown serial finds no unit") << "8636::4::Z9"
                                                     << "CCO_009"
                                                     << "UsbIODevice::open failed to open usb device at:";
    QTest::newRow("the attached unit opens") << "8636::4::A1"
                                             << ""
                                             << "";
}

void TestUsbDevice::openParsesTheEndPoint()
{
    QFETCH(QString, endPoint);
    QFETCH(QString, code);
    QFETCH(QString, warning);
    UsbDevice device;
    // Declared after the device, so it is destroyed first and never outlives the link it refers
    // to.
    const OpenAttempt attempt(device, endPoint);
    if (code.isEmpty()) {
        QVERIFY(attempt.result().isSuccessful());
        QVERIFY(device.isOpen());
        QVERIFY(device.close().isSuccessful());
        return;
    }
    attempt.verifyRefused(code, warning);
}

// Two units are attached here, "A1" from init() and this one, so the test can show that the
// request went to the named unit and not just to the first one found.
void TestUsbDevice::openReachesTheUnitWithTheNamedSerial()
{
    // A serial number is the device's own text, separators included.
    SimUsbDevice *second = m_bus.plug("B2::7");
    UsbDevice *device = openDevice("B2::7");
    QVERIFY(device->isOpen());
    QCOMPARE(device->writeRequest(UsbDevice::READ_SYNC_READY), 1);
    QTRY_COMPARE(second->controls.size(), 1);
    QCOMPARE(m_unit->controls.size(), 0);
    // Waits for the completion, so that close() below has no transfer to cancel.
    QTRY_VERIFY(device->pendingRequest() == UsbDevice::NO_REQUEST);
    device->close();
    delete device;
}

// Follows one control read from the write call to the buffer, checking each setup field on the
// way.
void TestUsbDevice::requestSendsItsSetupPacketAndBuffersTheReply()
{
    UsbDevice *device = openDevice();
    // The scripted reply is longer than the 63 bytes the request asks for, so only 63 of the 70
    // may arrive in the buffer.
    m_unit->replies.insert(UsbDevice::READ_SYNC_READY, QByteArray(70, 'r'));
    QSignalSpy completed(device, &UsbDevice::requestCompleted);
    QSignalSpy wrote(device, &UsbDevice::wrote);
    // All four bytes differ, so swapped bytes or a swapped value and index would show in the
    // record.
    QCOMPARE(device->writeRequest(UsbDevice::READ_SYNC_READY, 0x0102, 0x0304), 1);
    // Still pending here, because the completion is only handled once the event loop runs.
    QCOMPARE(device->pendingRequest(), UsbDevice::READ_SYNC_READY);
    QTRY_COMPARE(completed.size(), 1);
    QCOMPARE(completed.at(0).at(0).value<UsbDevice::RequestType>(), UsbDevice::READ_SYNC_READY);
    QCOMPARE(wrote.size(), 1);
    QCOMPARE(wrote.at(0).at(0).toInt(), 4);
    const SimUsbDevice::ControlRecord record = m_unit->controls.at(0);
    // The top bit, 0x80, marks a transfer from device to host. Commands go out as 0x40, without
    // it.
    QCOMPARE(int(record.requestType), 0xC0);
    QCOMPARE(int(record.request), 192);
    QCOMPARE(int(record.value), 0x0102);
    QCOMPARE(int(record.index), 0x0304);
    QCOMPARE(int(record.length), 63);
    QCOMPARE(device->bytesInBuffer(), qint64(63));
    QCOMPARE(device->readBlock(), QByteArray(63, 'r'));
    QCOMPARE(device->pendingRequest(), UsbDevice::NO_REQUEST);
    delete device;
}

// A command's own data and a bulk packet are what the host sent; a control read after them must
// find only the device's reply.
void TestUsbDevice::commandAndBulkDataNeverReachTheReceiveBuffer()
{
    UsbDevice *device = openDevice();
    QSignalSpy commands(device, &UsbDevice::commandCompleted);
    QSignalSpy wrote(device, &UsbDevice::wrote);
    QSignalSpy writing(device, &UsbDevice::commandWriting);
    // A return of 1 means the command was accepted, not that it has completed.
    QCOMPARE(device->writeCommand(UsbDevice::CUSTOM, "abc", 7, 0), 1);
    // Compared without waiting: commandWriting has to be emitted inside writeCommand(). Its second
    // argument is the data size, 3 for "abc".
    QCOMPARE(writing.size(), 1);
    QCOMPARE(writing.at(0).at(1).toInt(), 3);
    QTRY_COMPARE(commands.size(), 1);
    QCOMPARE(commands.at(0).at(0).value<UsbDevice::CommandType>(), UsbDevice::CUSTOM);
    QCOMPARE(m_unit->controls.at(0).data, QByteArray("abc"));
    QCOMPARE(int(m_unit->controls.at(0).requestType), 0x40);
    QCOMPARE(wrote.at(0).at(0).toInt(), 3);
    QCOMPARE(device->bytesInBuffer(), qint64(0));

    // Bulk writes return the number of bytes accepted, unlike requests and commands, which return
    // 1.
    QCOMPARE(device->writeBulkData(1, QByteArray(4096, 'b')), 4096);
    QTRY_COMPARE(wrote.size(), 2);
    QCOMPARE(wrote.at(1).at(0).toInt(), 4096);
    QCOMPARE(m_unit->bulkPackets, QList<int>({4096}));
    QCOMPARE(device->bytesInBuffer(), qint64(0));

    // If any host data had leaked into the buffer, the first byte read would be 'a' (97) or 'b'
    // (98) and not 5.
    m_unit->replies.insert(UsbDevice::READ_SYNC_READY, QByteArray("\x05", 1));
    QSignalSpy requests(device, &UsbDevice::requestCompleted);
    device->writeRequest(UsbDevice::READ_SYNC_READY);
    QTRY_COMPARE(requests.size(), 1);
    QCOMPARE(int(device->readByte()), 5);
    delete device;
}

// The refusal happens inside writeCommand(), so the error is checked without waiting. The unit
// must see nothing, and the pending command must be cleared, or it would count against later
// writes.
void TestUsbDevice::oversizedCommandIsRefusedAndLeavesNothingPending()
{
    UsbDevice *device = openDevice();
    MessageCapture capture;
    QSignalSpy errors(device, &UsbDevice::errorOccurred);
    // 64 bytes is one more than the 63 that a request asks for.
    QCOMPARE(device->writeCommand(UsbDevice::CUSTOM, QByteArray(64, 'x')), -1);
    QVERIFY(capture.contains("UsbIODevice::controlTransfer: data too large"));
    QCOMPARE(errors.size(), 1);
    const StatusResult result = errors.at(0).at(0).value<StatusResult>();
    QCOMPARE(result.errorCode(), QString("CCO_016"));
    QVERIFY(result.errorString().contains("-1"));
    QCOMPARE(m_unit->controls.size(), 0);
    QCOMPARE(device->pendingCommand(), UsbDevice::NO_COMMAND);
    QVERIFY(device->isOpen());
    delete device;
}

// The text column is the argument put into the CCO_017 message. Only a lost device closes the
// link; after the other statuses it stays open and usable.
void TestUsbDevice::failedCompletionsFailWithTheirName_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("closes");
    QTest::newRow("a stall") << int(LIBUSB_TRANSFER_STALL) << "libusb stalled: request not supported?" << false;
    QTest::newRow("a timeout") << int(LIBUSB_TRANSFER_TIMED_OUT) << "libusb transfer timeout" << false;
    QTest::newRow("an error") << int(LIBUSB_TRANSFER_ERROR) << "libusb transfer error" << false;
    QTest::newRow("a cancellation") << int(LIBUSB_TRANSFER_CANCELLED) << "libusb transfer cancelled" << false;
    QTest::newRow("an overflow") << int(LIBUSB_TRANSFER_OVERFLOW) << "libusb transfer overflow" << false;
    QTest::newRow("a vanished device also closes the link")
        << int(LIBUSB_TRANSFER_NO_DEVICE) << "libusb no device: the device was disconnected" << true;
}

// Only a completed transfer counts: a device unplugged mid-request must not read as a reply.
void TestUsbDevice::failedCompletionsFailWithTheirName()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(bool, closes);
    UsbDevice *device = openDevice();
    QSignalSpy completed(device, &UsbDevice::requestCompleted);
    QSignalSpy wrote(device, &UsbDevice::wrote);
    QSignalSpy errors(device, &UsbDevice::errorOccurred);
    QSignalSpy closed(device, &UsbDevice::closed);
    // Statuses are listed per request and used up in order. Once the list is empty, transfers
    // complete normally again.
    m_unit->forcedStatus[UsbDevice::END_WRITE_FILE] = {status};
    // Returns 1 although the transfer will fail: submission worked, and the failure comes later
    // through errorOccurred.
    QCOMPARE(device->writeRequest(UsbDevice::END_WRITE_FILE), 1);
    QTRY_COMPARE(errors.size(), 1);
    const StatusResult result = errors.at(0).at(0).value<StatusResult>();
    QCOMPARE(result.errorCode(), QString("CCO_017"));
    // The expected text is built by the same provider, so rewording the message does not break the
    // test.
    QCOMPARE(result.errorString(), ErrorProvider::Helper().getError("CCO_017", {text}));
    QCOMPARE(completed.size(), 0);
    QCOMPARE(wrote.size(), 0);
    QCOMPARE(device->bytesInBuffer(), qint64(0));
    QCOMPARE(device->pendingRequest(), UsbDevice::NO_REQUEST);
    if (closes) {
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!device->isOpen());
    } else {
        // Gives a wrong close the time to happen. Checked at once, isOpen() could still be true
        // just because the event had not run.
        QTest::qWait(20);
        QVERIFY(device->isOpen());
    }
    delete device;
}

// If the stalled request stayed pending, the command would fill the other place and the following
// request would be refused with -1.
void TestUsbDevice::aStalledRequestDoesNotBlockLaterWrites()
{
    UsbDevice *device = openDevice();
    QSignalSpy errors(device, &UsbDevice::errorOccurred);
    m_unit->forcedStatus[UsbDevice::READ_SYNC_READY] = {LIBUSB_TRANSFER_STALL};
    device->writeRequest(UsbDevice::READ_SYNC_READY);
    QTRY_COMPARE(errors.size(), 1);
    // Set only after the stall, so that the two writes below overlap and are both in flight
    // together.
    m_unit->latencyMs = 30;
    QCOMPARE(device->writeCommand(UsbDevice::CUSTOM, "x"), 1);
    QCOMPARE(device->writeRequest(UsbDevice::READ_SYNC_READY), 1);
    // A refused write reports immediately, so an unchanged count proves that both writes were
    // accepted.
    QCOMPARE(errors.size(), 1);
    QTRY_VERIFY(device->pendingRequest() == UsbDevice::NO_REQUEST && device->pendingCommand() == UsbDevice::NO_COMMAND);
    delete device;
}

// A command and a request are in flight together and the command fails. Its stall must produce one
// error and no commandCompleted, while the request still completes under its own type.
void TestUsbDevice::completionsAreCreditedToTheirOwnKind()
{
    UsbDevice *device = openDevice();
    QSignalSpy requests(device, &UsbDevice::requestCompleted);
    QSignalSpy commands(device, &UsbDevice::commandCompleted);
    QSignalSpy errors(device, &UsbDevice::errorOccurred);
    m_unit->forcedStatus[UsbDevice::WRITE_FILE] = {LIBUSB_TRANSFER_STALL};
    device->writeCommand(UsbDevice::WRITE_FILE, QByteArray(15, '\0'));
    device->writeRequest(UsbDevice::READ_DEVICE_READY_TO_REC);
    QTRY_COMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).at(0).value<UsbDevice::RequestType>(), UsbDevice::READ_DEVICE_READY_TO_REC);
    QCOMPARE(commands.size(), 0);
    QCOMPARE(errors.size(), 1);
    // No reply was scripted, so this 1 is what the simulated unit answers to a ready request by
    // default.
    QCOMPARE(int(device->readByte()), 1);
    delete device;
}

// Writes are accepted until a request and a command are both pending: two requests and a command
// return 1, then the bulk write returns -1. The refusal leaves the link open and the accepted
// transfers running.
void TestUsbDevice::aThirdWriteWhileRequestAndCommandArePendingIsRefused()
{
    UsbDevice *device = openDevice();
    // Keeps the transfers pending while all four writes are made.
    m_unit->latencyMs = 30;
    QSignalSpy errors(device, &UsbDevice::errorOccurred);
    QCOMPARE(device->writeRequest(UsbDevice::READ_SYNC_READY), 1);
    QCOMPARE(device->writeRequest(UsbDevice::READ_SYNC_READY), 1);
    QCOMPARE(device->writeCommand(UsbDevice::CUSTOM, "x"), 1);
    QCOMPARE(device->writeBulkData(1, "data"), -1);
    QCOMPARE(errors.size(), 1);
    const StatusResult refused = errors.at(0).at(0).value<StatusResult>();
    QCOMPARE(refused.errorCode(), QString("CCO_016"));
    QVERIFY2(refused.errorString().contains("a request and a command are already pending"),
             qPrintable(refused.errorString()));
    QVERIFY(device->isOpen());
    // Lets the accepted transfers finish, so the delete does not have to cancel them.
    QTRY_COMPARE(m_bus.pendingTransfers(), 0);
    delete device;
}

// The number only selects which write call the test makes, since each of the three allocates its
// own transfer.
void TestUsbDevice::aTransferThatCannotBeAllocatedIsReportedAndLeavesNothingPending_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("a request") << 0;
    QTest::newRow("a command") << 1;
    QTest::newRow("bulk data") << 2;
}

// An allocation that failed used to be written through at once.
void TestUsbDevice::aTransferThatCannotBeAllocatedIsReportedAndLeavesNothingPending()
{
    QFETCH(int, kind);
    UsbDevice *device = openDevice();
    QSignalSpy errors(device, &UsbDevice::errorOccurred);
    m_bus.failAllocations = true;
    int written = 0;
    if (kind == 0)
        written = device->writeRequest(UsbDevice::READ_SYNC_READY);
    else if (kind == 1)
        written = device->writeCommand(UsbDevice::CUSTOM, "x");
    else
        written = device->writeBulkData(1, "data");
    // Reset before the first comparison. A failing QCOMPARE returns from the test, and the shared
    // bus would then refuse allocations in later tests too.
    m_bus.failAllocations = false;
    QCOMPARE(written, -1);
    QCOMPARE(errors.size(), 1);
    const StatusResult error = errors.at(0).at(0).value<StatusResult>();
    QCOMPARE(error.errorCode(), QString("CCO_016"));
    QVERIFY2(error.errorString().contains("NO_MEM"), qPrintable(error.errorString()));
    QCOMPARE(m_bus.liveTransfers(), 0);
    // Nothing is left pending: the next request goes out and completes.
    QSignalSpy completed(device, &UsbDevice::requestCompleted);
    QCOMPARE(device->writeRequest(UsbDevice::READ_SYNC_READY), 1);
    QTRY_COMPARE(completed.size(), 1);
    delete device;
}

// A read that needs more bytes than the buffer holds returns 0, logs a warning and consumes
// nothing.
void TestUsbDevice::integerAndByteReadsNeedEnoughBytes()
{
    UsbDevice *device = openDevice();
    MessageCapture capture;
    // The result is 0 and not 'z', so the argument does not act as a fallback value.
    QCOMPARE(int(device->readByte('z')), 0);
    QVERIFY(capture.contains("Usbdevice::readByte: not enough data available ready to read. available: 0"));
    m_unit->replies.insert(UsbDevice::READ_SYNC_READY, QByteArray::fromHex("78563412"));
    m_unit->emptyReplies.clear();
    QSignalSpy completed(device, &UsbDevice::requestCompleted);
    device->writeRequest(UsbDevice::READ_SYNC_READY);
    QTRY_COMPARE(completed.size(), 1);
    // The bytes 78 56 34 12 are read with the lowest first, which gives 0x12345678.
    QCOMPARE(device->readInteger(), 0x12345678);
    // The 4-byte reply still fills the buffer to the requested 63 bytes. After the integer 59 are
    // left, and taking 57 leaves 2, too few for another integer.
    device->readWithLength(57);
    QCOMPARE(device->bytesInBuffer(), qint64(2));
    QCOMPARE(device->readInteger(), 0);
    QCOMPARE(device->bytesInBuffer(), qint64(2));
    QVERIFY(capture.contains("Usbdevice::readInteger: not enough data available ready to read into an integer. "
                             "available: 2"));
    delete device;
}

// A transfer still in flight names the link as its user data: closing must cancel it and let its
// callback run before the handle goes, and the callback must not reach the closed link.
void TestUsbDevice::closeCancelsTransfersInFlightBeforeTheHandleCloses()
{
    UsbDevice *device = openDevice();
    // Ten seconds is far longer than the test runs, so the transfers can only end by being
    // cancelled.
    m_unit->latencyMs = 10000;
    QSignalSpy completed(device, &UsbDevice::requestCompleted);
    QSignalSpy errors(device, &UsbDevice::errorOccurred);
    device->writeRequest(UsbDevice::READ_SYNC_READY);
    device->writeBulkData(1, QByteArray(4096, 'b'));
    QCOMPARE(m_bus.pendingTransfers(), 2);
    QVERIFY(device->close().isSuccessful());
    // These counts are compared without waiting, so close() must have cancelled the transfers and
    // run their callbacks before it returned.
    QCOMPARE(m_bus.pendingTransfers(), 0);
    QCOMPARE(m_bus.handlesClosedWithTransfersInFlight(), 0);
    QCOMPARE(m_bus.openHandles(), 0);
    QCOMPARE(m_bus.liveTransfers(), 0);
    QCOMPARE(completed.size(), 0);
    // A cancellation caused by close() is not reported as a failed transfer, unlike a cancelled
    // status from the unit.
    QCOMPARE(errors.size(), 0);
    QCOMPARE(device->pendingRequest(), UsbDevice::NO_REQUEST);
    delete device;
}

// The destructor alone has to do what close() does, and do it before delete returns, since nothing
// here runs the event loop afterwards.
void TestUsbDevice::deletingAnOpenDeviceLeavesNoCallbackBehind()
{
    UsbDevice *device = openDevice();
    m_unit->latencyMs = 10000;
    device->writeRequest(UsbDevice::READ_SYNC_READY);
    delete device;
    QCOMPARE(m_bus.handlesClosedWithTransfersInFlight(), 0);
    QCOMPARE(m_bus.openHandles(), 0);
    // The context keeps a count of its own, which has to drop along with the one on the bus.
    QCOMPARE(UsbAppContext::instance()->openHandleCount(), 0);
}

// close() is called from inside a completion while another transfer is still in flight. The handle
// cannot go at that point, so it must close later, after the remaining transfer has ended.
void TestUsbDevice::closingFromACompletionDefersTheHandleUntilTransfersEnd()
{
    UsbDevice *device = openDevice();
    QSignalSpy closed(device, &UsbDevice::closed);
    // The device is also the context object, so the connection goes away together with it.
    connect(device, &UsbDevice::commandCompleted, device, [device] { device->close(); });
    device->writeCommand(UsbDevice::CUSTOM, "x");
    // Set between the two writes, so that the command finishes first and the request is still in
    // flight when close() runs.
    m_unit->latencyMs = 50;
    device->writeRequest(UsbDevice::READ_SYNC_READY);
    QTRY_COMPARE(closed.size(), 1);
    QTRY_COMPARE(m_bus.openHandles(), 0);
    QCOMPARE(m_bus.handlesClosedWithTransfersInFlight(), 0);
    QCOMPARE(UsbAppContext::instance()->openHandleCount(), 0);
    delete device;
}

FERROW_TEST_MAIN(TestUsbDevice)
#include "tst_usbdevice.moc"
