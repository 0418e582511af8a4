// The HID link against simulated handhelds behind the hidapi seam.
#include "core/errorprovider.h"
#include "devices/links/hid/hiddevice.h"
#include "devices/links/hid/hidmessage.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tests/support/devices/openattempt.h"
#include "tools/simulators/usb/simhidbus.h"

#include <QSignalSpy>
#include <functional>

namespace {
// The third part is the serial number that init() plugs, so the two have to change together.
const QString EndPoint = QStringLiteral("8636::3::H1");

// fromHex() skips characters that are not hex digits, so a space inside one of the row strings
// below does not change its bytes.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A report as the device must see it: the given leading bytes, zero up to 65.
QByteArray report(const QByteArray &lead)
{
    // Only the missing tail is added. The comparison therefore also proves that the rest of the 65
    // bytes goes out as zeros: a lead of 5 bytes gets 60 of them.
    return lead + QByteArray(HIDMessage::Size - lead.size(), '\0');
}

// An empty spy gives a default StatusResult, so a test that expected an error fails on the code
// comparison instead of indexing into an empty list.
StatusResult firstError(const QSignalSpy &spy)
{
    return spy.isEmpty() ? StatusResult() : spy.at(0).at(0).value<StatusResult>();
}
}

using Request = std::function<int(HIDDevice *)>;
// QTest::addColumn() and QFETCH carry these types through QVariant, which needs the declarations.
// They specialise a Qt template, so they stay outside the anonymous namespace.
Q_DECLARE_METATYPE(Request)
Q_DECLARE_METATYPE(HIDDevice::ResponseIntent)

class TestHIDDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openParsesTheEndPoint_data();
    void openParsesTheEndPoint();
    void openTakesTheUnitWithTheNamedSerial();
    void requestsSendTheirReportBytes_data();
    void requestsSendTheirReportBytes();
    void aSingleReplyIsPushedAndEndsTheMessage();
    void aRequestFromTheReactionToASingleReplyIsKept();
    void aDataReadReassemblesASplitReply();
    void aDataReadTrustsTheLengthFieldOnlyWithinTheBody_data();
    void aDataReadTrustsTheLengthFieldOnlyWithinTheBody();
    void anExtendedReadPushesEveryReplyUntilFinished();
    void aRequestWhileAMessageIsInFlightIsRefusedAndReported();
    void aSecondPingAbandonsTheFirst();
    void reportsWithNothingInFlightAreDiscarded();
    void oversizedDataWritesCarryFortyEightBytes();
    void aRequestOnAClosedDeviceIsRefused();
    void anUnpluggedDeviceFailsOnceAndStopsPolling_data();
    void anUnpluggedDeviceFailsOnceAndStopsPolling();
    void closeAndReopenBuildsANewWorker();
    void destroyingAnOpenDeviceReleasesTheHandle();

private:
    HIDDevice *openDevice();
    SimHidBus m_bus;
    // Set by init() before each test and each data row, and null again after cleanup(). Tests
    // script the handheld's behaviour through it.
    SimHidDevice *m_unit = nullptr;
};

void TestHIDDevice::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant, so the type has to be registered before
    // firstError() can take a StatusResult back out.
    qRegisterMetaType<StatusResult>("StatusResult");
    // The simulated bus has to be in place before the first device opens.
    m_bus.install();
}

void TestHIDDevice::init()
{
    m_unit = m_bus.plug("H1");
}

void TestHIDDevice::cleanup()
{
    // Handles are released before the unit is pulled; otherwise a link still polling would see the
    // unplug as a failure of its own.
    QTRY_COMPARE(m_bus.openHandles(), 0);
    // The test of unplugged devices may already have pulled the unit, and it must not be pulled
    // twice.
    if (m_unit && !m_unit->unplugged)
        m_bus.unplug(m_unit);
    m_unit = nullptr;
}

// Each test that takes a device from here deletes it itself, which lets cleanup() see the handle
// count fall to zero.
HIDDevice *TestHIDDevice::openDevice()
{
    return openLink<HIDDevice>(this, EndPoint);
}

void TestHIDDevice::openParsesTheEndPoint_data()
{
    QTest::addColumn<QString>("endPoint");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("warning");
    QTest::newRow("two parts cannot be parsed") << "8636::3"
                                                << "CCO_006"
                                                << "";
    // The serial becomes "H1::x", which no plugged unit has. The failure is therefore a failed
    // open (CCO_009), not a parse error (CCO_006).
    QTest::newRow("only the first two separators split it: the rest is the serial")
        << "8636::3::H1::x"
        << "CCO_009"
        << "HIDIODevice::open failed to open hid device at:";
    // The code is the same as for an unknown serial, so the logged warning is what tells the two
    // apart: here no open is tried, because the device info was never set.
    QTest::newRow("an empty serial leaves the port unset") << "8636::3::"
                                                           << "CCO_009"
                                                           << "HIDIODevice::open device info not set";
    QTest::newRow("a vendor that is not a number leaves the port unset") << "abc::3::H1"
                                                                         << "CCO_009"
                                                                         << "HIDIODevice::open device info not set";
    QTest::newRow("an unknown serial finds no device") << "8636::3::Z9"
                                                       << "CCO_009"
                                                       << "HIDIODevice::open failed to open hid device at:";
    QTest::newRow("the attached device opens") << EndPoint << ""
                                               << "";
}

void TestHIDDevice::openParsesTheEndPoint()
{
    QFETCH(QString, endPoint);
    QFETCH(QString, code);
    QFETCH(QString, warning);
    HIDDevice device;
    const OpenAttempt attempt(device, endPoint);
    if (code.isEmpty()) {
        QVERIFY(attempt.result().isSuccessful());
        QVERIFY(device.isOpen());
        // Polls every millisecond must never wait for a report.
        QCOMPARE(m_bus.nonblockingHandles(), 1);
        QVERIFY(device.close().isSuccessful());
        return;
    }
    attempt.verifyRefused(code, warning);
    // A failed check inside verifyRefused() returns only from that helper, so the test has to look
    // for the failure and stop by itself.
    if (QTest::currentTestFailed())
        return;
    // A refused open must not leave a handle behind.
    QCOMPARE(m_bus.openHandles(), 0);
}

void TestHIDDevice::openTakesTheUnitWithTheNamedSerial()
{
    // A serial number is the device's own text, separators included.
    SimHidDevice *second = m_bus.plug("H2::7");
    // Two units are attached now, H1 from init() and this one. The report counts below show which
    // of them the link really opened.
    HIDDevice device;
    QVERIFY(device.open("8636::3::H2::7").isSuccessful());
    QSignalSpy pushed(&device, &Device::pushedBuffer);
    device.requestPing();
    QVERIFY(pushed.wait(10000));
    QCOMPARE(second->reports.size(), 1);
    QCOMPARE(m_unit->reports.size(), 0);
    device.close();
    // cleanup() knows only m_unit, so a unit plugged here has to be pulled here, after the link to
    // it is closed.
    m_bus.unplug(second);
}

// The count column is both the return value of the request and the number later given by wrote().
// It is 4 for the plain requests and the number of data bytes for a write, never the 65 bytes of
// the report.
void TestHIDDevice::requestsSendTheirReportBytes_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<HIDDevice::ResponseIntent>("intent");
    QTest::addColumn<int>("count");

    const QByteArray data = QByteArray("0123456789abcdef0123456789abcdef");
    QTest::newRow("ping") << Request([](HIDDevice *d) { return d->requestPing(); }) << report(hex("000156aa55"))
                          << HIDDevice::IntentSingleReply << 4;
    QTest::newRow("device info") << Request([](HIDDevice *d) { return d->requestDeviceInfo(); })
                                 << report(hex("000256aa55")) << HIDDevice::IntentSingleReply << 4;
    QTest::newRow("reset rounds (Ostrel)") << Request([](HIDDevice *d) { return d->requestResetRoundsOstrel(); })
                                           << report(hex("000356aa55")) << HIDDevice::IntentSingleReply << 4;
    QTest::newRow("reset rounds (Tolvek) is the same command")
        << Request([](HIDDevice *d) { return d->requestResetRoundsTolvek(); }) << report(hex("000356aa55"))
        << HIDDevice::IntentSingleReply << 4;
    QTest::newRow("reset") << Request([](HIDDevice *d) { return d->requestReset(); }) << report(hex("000656aa55"))
                           << HIDDevice::IntentSingleReply << 4;
    QTest::newRow("clear membership") << Request([](HIDDevice *d) { return d->clearMembership(); })
                                      << report(hex("000856aa55")) << HIDDevice::IntentSingleReply << 4;
    QTest::newRow("reset odometer") << Request([](HIDDevice *d) { return d->requestResetOdometer(); })
                                    << report(hex("000401aa55")) << HIDDevice::IntentSingleReply << 4;
    QTest::newRow("odometer data") << Request([](HIDDevice *d) { return d->requestOdometerData(); })
                                   << report(hex("000501aa55")) << HIDDevice::IntentExtendedRead << 4;
    // The address and the length each take four bytes, low byte first: 0x1000 goes out as 00 10 00
    // 00 from offset 5, and 32 as 20 00 00 00 from offset 13.
    QTest::newRow("data read of 32 bytes at 0x1000")
        << Request([](HIDDevice *d) { return d->requestDataFrom(0x1000, 32); })
        << report(hex("007255aa650010000000000000200000 00")) << HIDDevice::IntentDataRead << 4;
    // Four different address bytes expose a wrong byte order or a lost high byte: 0xA1B2C3D4 must
    // appear as d4 c3 b2 a1.
    QTest::newRow("data read at a high address")
        << Request([](HIDDevice *d) { return d->requestDataFrom(0xA1B2C3D4, 48); })
        << report(hex("007255aa65d4c3b2a1000000003000000000")) << HIDDevice::IntentDataRead << 4;
    QTest::newRow("data write carries its bytes at offset 17")
        << Request([data](HIDDevice *d) { return d->writeDataTo(data, 0x00010020); })
        << report(hex("007155aa65200001000000000020000000") + data) << HIDDevice::IntentWriteOnly << 32;
    // A write of nothing returns 0 and is still a real message: the report goes out and wrote() is
    // emitted with 0.
    QTest::newRow("data write of no bytes")
        << Request([](HIDDevice *d) { return d->writeDataTo(QByteArray(), 0x2000); })
        << report(hex("007155aa65002000000000000000000000")) << HIDDevice::IntentWriteOnly << 0;
}

void TestHIDDevice::requestsSendTheirReportBytes()
{
    QFETCH(Request, request);
    QFETCH(QByteArray, expected);
    QFETCH(HIDDevice::ResponseIntent, intent);
    QFETCH(int, count);
    m_unit->dropReplies = 1; // keep the message in flight to see its intent
    HIDDevice *device = openDevice();
    QSignalSpy wrote(device, &Device::wrote);
    // The return value and the intent are checked before the event loop runs, so both must be set
    // by the call itself and not once the report is written.
    QCOMPARE(request(device), count);
    QCOMPARE(device->intent(), intent);
    QCOMPARE(device->inExtendedRead(), intent == HIDDevice::IntentExtendedRead);
    QVERIFY(wrote.wait(10000));
    QCOMPARE(m_unit->reports.size(), 1);
    // Comparing as hex text makes a mismatch readable in the test output.
    QCOMPARE(m_unit->reports.at(0).toHex(), expected.toHex());
    QCOMPARE(wrote.size(), 1);
    QCOMPARE(wrote.at(0).at(0).toInt(), count);
    // A data write ends when written; every other request waits for its reply.
    QCOMPARE(device->intent(), intent == HIDDevice::IntentWriteOnly ? HIDDevice::IntentNone : intent);
    device->close();
    delete device;
}

void TestHIDDevice::aSingleReplyIsPushedAndEndsTheMessage()
{
    HIDDevice *device = openDevice();
    QSignalSpy pushed(device, &Device::pushedBuffer);
    QCOMPARE(device->requestDeviceInfo(), 4);
    QVERIFY(pushed.wait(10000));
    // The message is already over when the push is seen, while the reply stays in the buffer until
    // readAll() takes it.
    QCOMPARE(device->intent(), HIDDevice::IntentNone);
    // A single reply is pushed as read: the whole body, header fields included.
    const QByteArray body = device->readAll();
    QCOMPARE(body, HIDReplyBody::build(HIDMessage::DeviceInfo, 0, m_unit->infoText.size(), m_unit->infoText));
    delete device;
}

// The reaction to a reply is where a caller naturally sends its next request; clearing the
// message after the push would throw that request's reply away.
void TestHIDDevice::aRequestFromTheReactionToASingleReplyIsKept()
{
    HIDDevice *device = openDevice();
    QList<QByteArray> replies;
    connect(device, &Device::pushedBuffer, this, [&] {
        // Each reply is drained at once, so every list entry holds exactly one body.
        replies.append(device->readAll());
        // Only the first reply triggers another request; without the condition each answer would
        // ask for the next one without end.
        if (replies.size() == 1)
            QCOMPARE(device->requestDeviceInfo(), 4);
    });
    QSignalSpy wrote(device, &Device::wrote);
    device->requestPing();
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 2, 10000);
    // The command in the second reply shows that it answers the device info request and is not the
    // ping's reply again.
    QCOMPARE(HIDReplyBody(replies.at(1)).command(), HIDMessage::DeviceInfo);
    QTRY_COMPARE_WITH_TIMEOUT(wrote.size(), 2, 10000);
    delete device;
}

void TestHIDDevice::aDataReadReassemblesASplitReply()
{
    MessageCapture capture;
    m_unit->poke(0x3000, "split reply payload");
    // The first report carries 40 bytes of the 64-byte body. The second carries the remaining 24
    // plus 6 extra, 70 in all, so 6 have to be dropped.
    m_unit->splitAt = 40;
    m_unit->splitTailExtra = 6; // 40 + 30 bytes: six more than a body holds
    HIDDevice *device = openDevice();
    QSignalSpy pushed(device, &Device::pushedBuffer);
    device->requestDataFrom(0x3000, 19);
    QVERIFY(pushed.wait(10000));
    // Two reports, one push: the reader must not be told before the body is complete.
    QCOMPARE(pushed.size(), 1);
    QCOMPARE(device->readAll(), QByteArray("split reply payload"));
    QCOMPARE(device->intent(), HIDDevice::IntentNone);
    QVERIFY(capture.contains("HIDDevice::workerRead: discarding 6 bytes due to overflowing the message structure"));
    delete device;
}

// The payload starts at byte 16 of a 64-byte body, which leaves room for 48 bytes. A length from 0
// to 48 is taken as it is; 4000 becomes 48 and -7 becomes 0, each with a warning.
void TestHIDDevice::aDataReadTrustsTheLengthFieldOnlyWithinTheBody_data()
{
    QTest::addColumn<qint32>("lengthField");
    QTest::addColumn<int>("pushedBytes");
    QTest::addColumn<bool>("warned");
    QTest::newRow("a length of 5 pushes payload bytes 16 to 20") << 5 << 5 << false;
    QTest::newRow("a length of 48 fills the body") << 48 << 48 << false;
    QTest::newRow("a length past the body is clamped to 48") << 4000 << 48 << true;
    QTest::newRow("a negative length gives no payload") << -7 << 0 << true;
}

void TestHIDDevice::aDataReadTrustsTheLengthFieldOnlyWithinTheBody()
{
    QFETCH(qint32, lengthField);
    QFETCH(int, pushedBytes);
    QFETCH(bool, warned);
    MessageCapture capture;
    QByteArray memory;
    for (int i = 0; i < 48; ++i)
        memory.append(char('A' + i % 26));
    m_unit->poke(0x100, memory);
    // The request asks for 48 bytes in every row; only the length that the reply claims changes.
    m_unit->overrideLength = true;
    m_unit->lengthField = lengthField;
    HIDDevice *device = openDevice();
    QSignalSpy pushed(device, &Device::pushedBuffer);
    device->requestDataFrom(0x100, 48);
    // The row with -7 needs a push too, with nothing to read behind it.
    QVERIFY(pushed.wait(10000));
    QCOMPARE(device->readAll(), memory.left(pushedBytes));
    QCOMPARE(capture.contains("HIDDevice::workerRead: reply length field out of range:"), warned);
    delete device;
}

void TestHIDDevice::anExtendedReadPushesEveryReplyUntilFinished()
{
    m_unit->odometerReports = {"ODO-1", "ODO-2", "ODO-3"};
    HIDDevice *device = openDevice();
    QSignalSpy pushed(device, &Device::pushedBuffer);
    device->requestOdometerData();
    // Unlike a single reply, a push does not end this message. The intent stays until
    // finishExtendedRead() is called.
    QTRY_COMPARE_WITH_TIMEOUT(pushed.size(), 3, 10000);
    QVERIFY(device->inExtendedRead());
    const QByteArray all = device->readAll();
    QCOMPARE(all.size(), 3 * HIDReplyBody::Size);
    // The three bodies lie one after another in the buffer, 64 bytes each, so the third starts at
    // 128.
    QCOMPARE(HIDReplyBody(all.mid(128)).payload(), QByteArray("ODO-3"));
    device->finishExtendedRead();
    QCOMPARE(device->intent(), HIDDevice::IntentNone);
    QVERIFY(!device->inExtendedRead());
    delete device;
}

// A refusal that looks like a send leaves a transfer waiting for a reply that never comes.
void TestHIDDevice::aRequestWhileAMessageIsInFlightIsRefusedAndReported()
{
    MessageCapture capture;
    // The unanswered data read stays in flight, which makes the next two requests arrive while the
    // link is busy.
    m_unit->dropReplies = 1;
    HIDDevice *device = openDevice();
    QSignalSpy errors(device, &Device::errorOccurred);
    QSignalSpy wrote(device, &Device::wrote);
    QCOMPARE(device->requestDataFrom(0x10, 8), 4);
    QCOMPARE(device->requestPing(), -1);
    QCOMPARE(device->writeDataTo("abc", 0x10), -1);
    // Each refusal is reported during the call itself; no event loop has run up to this point.
    QCOMPARE(errors.size(), 2);
    QCOMPARE(firstError(errors).errorCode(), QString("CCO_015"));
    QVERIFY(capture.contains("HIDDevice::send: Cannot send data to an HID device when data is already pending"));
    QVERIFY(wrote.wait(10000));
    QCOMPARE(wrote.size(), 1);
    QCOMPARE(m_unit->reports.size(), 1);
    // The refused ping and write must leave the intent of the running read alone, or its reply
    // would be handled as something else.
    QCOMPARE(device->intent(), HIDDevice::IntentDataRead);
    QVERIFY(device->isOpen()); // a refusal does not close the link
    delete device;
}

void TestHIDDevice::aSecondPingAbandonsTheFirst()
{
    MessageCapture capture;
    m_unit->dropReplies = 2;
    HIDDevice *device = openDevice();
    QSignalSpy wrote(device, &Device::wrote);
    QCOMPARE(device->requestPing(), 4);
    // A ping may replace a ping that is still waiting, whereas the previous test shows a ping
    // refused during a data read.
    QCOMPARE(device->requestPing(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(wrote.size(), 2, 10000);
    QCOMPARE(wrote.at(1).at(0).toInt(), 4);
    QCOMPARE(m_unit->reports.size(), 2);
    // Two reports of 65 bytes were written, but the count ends one report below zero and is put
    // back to 0. The line above checks that both pings still reached the unit.
    QVERIFY(capture.contains("HIDDevice::workerWrote: pending data size dropped below: -65. will reset to 0"));
    delete device;
}

void TestHIDDevice::reportsWithNothingInFlightAreDiscarded()
{
    MessageCapture capture;
    HIDDevice *device = openDevice();
    QSignalSpy pushed(device, &Device::pushedBuffer);
    m_unit->queueReport(QByteArray(64, 'x'));
    // No signal is expected for a stray report, so the log line is the only thing to wait for.
    // Intent 0 is the idle state.
    QVERIFY(capture.waitFor("HIDDevice::workerRead: intent is: 0 and will discard 64 bytes", 10000));
    QCOMPARE(pushed.size(), 0);
    QCOMPARE(device->bytesInBuffer(), qint64(0));
    delete device;
}

void TestHIDDevice::oversizedDataWritesCarryFortyEightBytes()
{
    MessageCapture capture;
    HIDDevice *device = openDevice();
    QSignalSpy wrote(device, &Device::wrote);
    // The header takes 17 of the report's 65 bytes and leaves 48 for data, so of the 50 bytes
    // offered the last two are cut off and the return value says so.
    QCOMPARE(device->writeDataTo(QByteArray(50, 'd'), 0x40), 48);
    QVERIFY(capture.contains(
        "HIDDevice::writeDataTo: attempt to write more than 48 bytes of data: 50. the overflow will be discarded"));
    QVERIFY(wrote.wait(10000));
    QCOMPARE(wrote.at(0).at(0).toInt(), 48);
    // Reading 50 bytes back shows that nothing was written past the 48th.
    QCOMPARE(m_unit->peek(0x40, 50), QByteArray(48, 'd') + QByteArray(2, '\0'));
    delete device;
}

void TestHIDDevice::aRequestOnAClosedDeviceIsRefused()
{
    HIDDevice device;
    QSignalSpy errors(&device, &Device::errorOccurred);
    QCOMPARE(device.requestPing(), -1);
    QCOMPARE(device.intent(), HIDDevice::IntentNone);
    // A closed link has its own code, different from the CCO_015 of a busy one.
    QCOMPARE(firstError(errors).errorCode(), QString("CCO_005"));
    // Nothing stays in flight: once open, requests go out.
    QVERIFY(device.open(EndPoint).isSuccessful());
    QSignalSpy pushed(&device, &Device::pushedBuffer);
    QCOMPARE(device.requestPing(), 4);
    QVERIFY(pushed.wait(10000));
    device.close();
}

void TestHIDDevice::anUnpluggedDeviceFailsOnceAndStopsPolling_data()
{
    QTest::addColumn<bool>("whileWriting");
    QTest::newRow("a write to an unplugged device") << true;
    QTest::newRow("a read from an unplugged device") << false;
}

// An unplugged device used to be retried every millisecond, for ever, with two warnings each
// time; a failed read went unnoticed.
void TestHIDDevice::anUnpluggedDeviceFailsOnceAndStopsPolling()
{
    QFETCH(bool, whileWriting);
    MessageCapture capture;
    HIDDevice *device = openDevice();
    QSignalSpy errors(device, &Device::errorOccurred);
    QSignalSpy closed(device, &Device::closed);
    if (whileWriting) {
        // The unit stays plugged and only refuses the write, so the failure comes from the ping.
        // In the other row no request is made, and the polling read has to notice the loss.
        m_unit->refuseWrites = true;
        device->requestPing();
    } else {
        m_bus.unplug(m_unit);
    }
    QVERIFY(closed.wait(10000));
    QCOMPARE(errors.size(), 1);
    const StatusResult error = firstError(errors);
    QCOMPARE(error.errorCode(), QString("CCO_016"));
    QVERIFY2(error.errorString().contains("disconnected"), qPrintable(error.errorString()));
    QVERIFY(!device->isOpen());
    QCOMPARE(device->intent(), HIDDevice::IntentNone);
    // The counters are taken after closed() and compared again 100 ms later. A worker still
    // polling every millisecond would have raised them many times over.
    const int reads = m_unit->readCalls;
    const int writes = m_unit->failedWrites;
    QTest::qWait(100);
    QCOMPARE(m_unit->readCalls, reads);
    QCOMPARE(m_unit->failedWrites, writes);
    // Only the failed write is logged by the worker; the failed read reaches the caller through
    // errorOccurred() alone.
    QCOMPARE(capture.count("DeviceIOWorker:error:"), whileWriting ? 1 : 0);
    QCOMPARE(errors.size(), 1);
    // The handle is released by the failure itself, while the device object still exists.
    QCOMPARE(m_bus.openHandles(), 0);
    delete device;
}

void TestHIDDevice::closeAndReopenBuildsANewWorker()
{
    HIDDevice *device = openDevice();
    QSignalSpy pushed(device, &Device::pushedBuffer);
    QSignalSpy closed(device, &Device::closed);
    device->requestPing();
    QVERIFY(pushed.wait(10000));
    QVERIFY(device->close().isSuccessful());
    // The device is opened again only after closed() has arrived; close() returning success comes
    // before that signal.
    QVERIFY(closed.wait(10000));
    QCOMPARE(m_bus.openHandles(), 0);
    QVERIFY(device->open(EndPoint).isSuccessful());
    // The first ping's reply was never read. Dropping it here keeps it from being taken for the
    // answer to the second ping.
    device->readAll();
    device->requestPing();
    QVERIFY(pushed.wait(10000));
    QCOMPARE(HIDReplyBody(device->readAll()).payload(), QByteArray("PONG"));
    delete device;
}

void TestHIDDevice::destroyingAnOpenDeviceReleasesTheHandle()
{
    HIDDevice *device = openDevice();
    QCOMPARE(m_bus.openHandles(), 1);
    delete device;
    // There is no close() and no waiting here: the destructor must have released the handle by the
    // time it returns.
    QCOMPARE(m_bus.openHandles(), 0);
}

FERROW_TEST_MAIN(TestHIDDevice)
#include "tst_hiddevice.moc"
