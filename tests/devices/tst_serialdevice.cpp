/*
 * Tests the serial link against a simulated device on a pseudo-terminal: line rates, handing a
 * port from one device to another, draining on close, unplugging and the work delay. A typical
 * test builds a simulator, opens a SerialDevice on its port name, exchanges bytes and compares
 * both ends. Signal spies record what the device reports, and much of that arrives through the
 * event loop, so the tests wait for it instead of reading it straight after a call. The settings
 * object is shared by the tests, and its work delay is put back before each one.
 */
#include "core/errorprovider.h"
#include "devices/links/deviceioworker.h"
#include "core/ferrowsettings.h"
#include "devices/links/serial/serialdevice.h"
#include "tools/simulators/ptydevicesimulator.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QPointer>
#include <QSignalSpy>

namespace {
// Polls faster than the 20 ms default so the tests spend little time waiting.
constexpr int TestWorkDelay = 2;

// Adds up the first argument of each recorded signal. One write may be reported in several pieces,
// so totals are compared where bytes went out: pieces of 2 and 3 bytes give 5.
qint64 sumOf(const QSignalSpy &spy)
{
    qint64 sum = 0;
    for (const QList<QVariant> &call : spy)
        sum += call.at(0).toLongLong();
    return sum;
}

// Makes test data that does not repeat every 256 bytes, so a lost or moved block shows up in a
// comparison. The i / 251 term shifts the sequence: byte 0 is 0, but byte 256 is (1792 + 1) & 0xff
// = 1.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}
}

class TestSerialDevice : public QObject
{
    Q_OBJECT

    FerrowSettings m_settings;

    // Finds the worker of the current open. findChildren searches the whole tree below the device,
    // so it also reaches a worker whose parent is the port object. The result is null while no
    // worker is polling, so the tests check it before they use it.
    static DeviceIOWorker *workerOf(SerialDevice &device)
    {
        const QList<DeviceIOWorker *> workers = device.findChildren<DeviceIOWorker *>();
        for (DeviceIOWorker *worker : workers) {
            if (worker->isPolling())
                return worker;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        ErrorProvider::Instance();
        SerialDevice::setSettings(&m_settings);
    }

    // Qt Test runs init() before each test function and each data row. Without it, a delay of 7 or
    // 5000 set by one test would carry over into the next, as m_settings lives as long as the test
    // object.
    void init() { m_settings.setSerialWorkDelay(TestWorkDelay); }

    void exchangeAtLineRate_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("baud");
        QTest::newRow("at 115200 baud") << int(SerialDevice::Rate115200) << 115200;
        QTest::newRow("at 460800 baud") << int(SerialDevice::Rate460800) << 460800;
    }

    void exchangeAtLineRate()
    {
        QFETCH(int, rate);
        QFETCH(int, baud);
        PtyDeviceSimulator simulator;
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        // The block size below follows from the rate: 2880 bytes at 115200 baud and 11520 at
        // 460800, so both rows keep the line busy for about the same time.
        simulator.setLineRate(baud);
        // A block reply four times the size of what a poll could take at once at this rate.
        const QByteArray block = pattern(baud / 10 / 4);
        simulator.setResponder([block](const QByteArray &received) {
            return received.contains("READ\r") ? block + QByteArray("\r\nOK\r\n") : QByteArray();
        });

        SerialDevice device;
        device.setBaudRate(SerialDevice::RateType(rate));
        QSignalSpy opened(&device, &Device::opened);
        QSignalSpy wrote(&device, &Device::wrote);
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        QCOMPARE(simulator.portSpeed(), baud);
        QCOMPARE(int(device.baudRate()), rate);
        // QSignalSpy::wait() counts only a signal that arrives during the wait, so this passes
        // only if opened comes from the event loop after open() has returned.
        QVERIFY(opened.wait(1000));

        device.write(QStringLiteral("READ\r"));
        QTRY_COMPARE(sumOf(wrote), qint64(5));
        QVERIFY(simulator.waitForReceived(5));
        QCOMPARE(simulator.received(), QByteArray("READ\r"));
        QTRY_VERIFY_WITH_TIMEOUT(device.peekBuffer().endsWith("\r\nOK\r\n"), 5000);
        // The tag is taken off the returned bytes. It cannot occur inside the block, since
        // neighbouring pattern bytes rise by 7 or 8 modulo 256, while "\r\n" needs a step from 13
        // down to 10.
        QCOMPARE(device.readUntilTag(QByteArray("\r\nOK\r\n")), block);
        QVERIFY(device.close().isSuccessful());
    }

    void rateChoices_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("forced");
        QTest::newRow("460800 chosen before open gives a port at 460800")
            << int(SerialDevice::Rate460800) << 460800 << false;
        QTest::newRow("an invalid rate chosen gives 115200") << int(SerialDevice::RateInvalid) << 115200 << false;
        QTest::newRow("no rate chosen: the forced-rate warning, then 115200") << -1 << 115200 << true;
    }

    void rateChoices()
    {
        QFETCH(int, choice);
        QFETCH(int, baud);
        QFETCH(bool, forced);
        MessageCapture log;
        PtyDeviceSimulator simulator;
        SerialDevice device;
        // Sets the rate by property name and with a plain int, so the conversion to the enum is
        // tested too. The row with -1 skips this and leaves the device without a chosen rate.
        if (choice >= 0)
            device.setProperty("baudRate", choice);
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        QCOMPARE(simulator.portSpeed(), baud);
        // Works in both directions: the warning must be in the log when no rate was chosen and
        // must be absent in the other two rows.
        QCOMPARE(log.contains("SerialDevice: underlying port had unknown baud rate 9600 at time of open, so it "
                              "will be set forcibly to 115200"),
                 forced);
    }

    // A port closed by one device and opened at once by another (one step's link closing as the
    // next step's opens) is opened once the close has finished, not refused for the lock the
    // closing port still holds; the bytes of both opens reach the port.
    void aPortStillClosingOpensOnceTheCloseHasFinished_data()
    {
        QTest::addColumn<bool>("draining");
        QTest::newRow("a close with nothing left to write") << false;
        QTest::newRow("a close whose written bytes still drain") << true;
    }

    void aPortStillClosingOpensOnceTheCloseHasFinished()
    {
        QFETCH(bool, draining);
        PtyDeviceSimulator simulator;
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        SerialDevice first;
        first.setBaudRate(SerialDevice::Rate115200);
        QSignalSpy firstOpened(&first, &Device::opened);
        QVERIFY(first.open(simulator.portName()).isSuccessful());
        QVERIFY(firstOpened.wait(1000));
        first.write(QByteArray("FIRST\r"));
        // With this wait the six bytes of "FIRST\r" have arrived and the close has nothing left to
        // drain; without it the close starts while they may still be on their way.
        if (!draining)
            QVERIFY(simulator.waitForReceived(6));

        QList<QByteArray> order;
        // Both handlers append to one list, which shows the order of the two signals; two separate
        // spies would give just their counts.
        connect(&first, &Device::closed, this, [&order] { order << "first closed"; });
        SerialDevice second;
        second.setBaudRate(SerialDevice::Rate115200);
        connect(&second, &Device::opened, this, [&order, &second] {
            order << "second opened";
            second.write(QByteArray("SECOND\r"));
        });
        QSignalSpy errors(&second, &Device::errorOccurred);
        QVERIFY(first.close().isSuccessful());
        // No event loop runs between the close and this open. Success here means that the open was
        // accepted, not that the port is already taken; opened tells that later.
        const StatusResult opening = second.open(simulator.portName());
        QVERIFY2(opening.isSuccessful(), qPrintable(opening.flattenErrorCodes().join(',')));
        QTRY_COMPARE(order, (QList<QByteArray>{"first closed", "second opened"}));
        QVERIFY(simulator.waitForReceived(13));
        QCOMPARE(simulator.received(), QByteArray("FIRST\rSECOND\r"));
        QCOMPARE(errors.count(), 0);
        QVERIFY(second.isOpen());
        QVERIFY(second.close().isSuccessful());
    }

    // An open that waits for a draining close and is closed again before it took the port must not
    // hide the close still draining: a third open in that drain used to be refused for the lock.
    void aWaitingOpenClosedAgainLeavesTheDrainAwaited()
    {
        PtyDeviceSimulator simulator;
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        // With the simulator not reading, the pty fills up and the rest of the payload stays
        // pending, which keeps the first close draining for as long as the test needs.
        simulator.setReading(false);
        SerialDevice draining;
        draining.setBaudRate(SerialDevice::Rate115200);
        // Far longer than the waits of 5 and 10 seconds below, so the drain ends because the
        // simulator reads again and not because its time ran out.
        draining.setDrainTimeout(60000);
        QVERIFY(draining.open(simulator.portName()).isSuccessful());
        const QByteArray payload = pattern(200000);
        draining.write(payload);
        // The worker may not be polling yet, so the null check comes first, and the whole
        // condition is tried again until bytes are pending.
        QTRY_VERIFY(workerOf(draining) && workerOf(draining)->pendingWriteBytes() > 0);
        QVERIFY(draining.close().isSuccessful());
        QVERIFY(draining.isClosing());

        SerialDevice abandoned;
        abandoned.setBaudRate(SerialDevice::Rate115200);
        QSignalSpy abandonedOpened(&abandoned, &Device::opened);
        QSignalSpy abandonedClosed(&abandoned, &Device::closed);
        QVERIFY(abandoned.open(simulator.portName()).isSuccessful());
        // No event loop has run since the open, so abandoned is still waiting for the port when it
        // is closed.
        QVERIFY(abandoned.close().isSuccessful());
        QVERIFY(abandonedClosed.wait(5000));
        QVERIFY(draining.isClosing());

        SerialDevice third;
        third.setBaudRate(SerialDevice::Rate115200);
        QSignalSpy thirdOpened(&third, &Device::opened);
        QSignalSpy thirdErrors(&third, &Device::errorOccurred);
        const StatusResult opening = third.open(simulator.portName());
        QVERIFY2(opening.isSuccessful(), qPrintable(opening.flattenErrorCodes().join(',')));
        QCOMPARE(thirdOpened.count(), 0);

        // Reading again lets the drain finish, which frees the port for third. Until here its open
        // was accepted but had not been reported as opened.
        simulator.setReading(true);
        QVERIFY(thirdOpened.wait(10000));
        QVERIFY(!draining.isClosing());
        QCOMPARE(thirdErrors.count(), 0);
        QCOMPARE(abandonedOpened.count(), 0);
        third.write(QByteArray("THIRD\r"));
        QVERIFY(simulator.waitForReceived(payload.size() + 6, 10000));
        QCOMPARE(simulator.received(), payload + "THIRD\r");
        QVERIFY(third.close().isSuccessful());
    }

    // A port that another device holds open is refused at once, with the port's own reason.
    void aPortHeldOpenElsewhereIsRefused()
    {
        PtyDeviceSimulator simulator;
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        SerialDevice first;
        first.setBaudRate(SerialDevice::Rate115200);
        QVERIFY(first.open(simulator.portName()).isSuccessful());
        SerialDevice second;
        second.setBaudRate(SerialDevice::Rate115200);
        QSignalSpy opened(&second, &Device::opened);
        // first is open and not closing, so there is no close to wait for and the open fails
        // straight away.
        const StatusResult result = second.open(simulator.portName());
        QCOMPARE(result.flattenErrorCodes(), (QStringList{"CCO_003", "CCO_009"}));
        QVERIFY(!second.isOpen());
        QCOMPARE(opened.count(), 0);
        QVERIFY(first.close().isSuccessful());
    }

    void unopenablePortGivesCCO009AndNoThread()
    {
        SerialDevice device;
        QSignalSpy errors(&device, &Device::errorOccurred);
        const QString name = QStringLiteral("/dev/ferrow-no-such-port");
        const StatusResult result = device.open(name);
        QCOMPARE(result.flattenErrorCodes(), (QStringList{"CCO_003", "CCO_009"}));
        QCOMPARE(errors.count(), 1);
        const StatusResult inner = errors.at(0).at(0).value<StatusResult>();
        QVERIFY(inner.errorString().startsWith(QStringLiteral("Failed to open serial port ") + name + " - "));
        // The check above would also pass with an empty reason. The literal has two spaces where
        // the name goes, so its length plus that of the name is the length of a message without a
        // reason, and the real text must be longer.
        QVERIFY(inner.errorString().size() > QString("Failed to open serial port  - ").size() + name.size());
        QVERIFY(device.findChildren<DeviceIOWorker *>().isEmpty());
        QVERIFY(!device.isOpen());
    }

    void writingToAClosedDeviceSendsNothing()
    {
        PtyDeviceSimulator simulator;
        SerialDevice device;
        QSignalSpy wrote(&device, &Device::wrote);
        QSignalSpy errors(&device, &Device::errorOccurred);
        device.write(QByteArray("lost"));
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        // 30 ms is fifteen times the work delay of 2 ms, time enough for bytes kept from before
        // the open to turn up at the simulator.
        QTest::qWait(30);
        QCOMPARE(simulator.receivedCount(), qint64(0));
        QCOMPARE(wrote.count(), 0);
        QCOMPARE(errors.count(), 0);
    }

    void staleInputIsDroppedAtOpen()
    {
        PtyDeviceSimulator simulator;
        simulator.send("STALE");
        // The bytes must be in the pty before the open, or they would count as fresh input.
        QVERIFY(simulator.waitForSent());
        SerialDevice device;
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        simulator.send("FRESH");
        QTRY_COMPARE(device.peekBuffer(), QByteArray("FRESH"));
    }

    void writesCountOnlyWhatReachedTheSystem()
    {
        // QSerialPort takes any amount at once into its own buffer; a device that does not read
        // keeps most of it there. A write counts as done only once it is in the pty.
        PtyDeviceSimulator simulator;
        simulator.setReading(false);
        SerialDevice device;
        QSignalSpy wrote(&device, &Device::wrote);
        QSignalSpy errors(&device, &Device::errorOccurred);
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        const QByteArray payload = pattern(200000);
        device.write(payload.left(120000));
        device.write(payload.mid(120000));
        QTest::qWait(100);
        const qint64 whileBlocked = sumOf(wrote);
        // How much the pty takes is up to the system, so the test asks just for less than the
        // whole 200000 bytes.
        QVERIFY2(whileBlocked < payload.size(), qPrintable(QString::number(whileBlocked)));

        simulator.setReading(true);
        QVERIFY(simulator.waitForReceived(payload.size(), 10000));
        QTRY_COMPARE(sumOf(wrote), qint64(payload.size()));
        QCOMPARE(simulator.received(), payload);
        QCOMPARE(errors.count(), 0);
    }

    void closeDrainsWhatWasWritten()
    {
        // The old serial library wrote synchronously; with QSerialPort, closing right after a
        // large write used to deliver nothing of it.
        PtyDeviceSimulator simulator;
        SerialDevice device;
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        const QByteArray payload = pattern(200000);
        device.write(payload);
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.close().isSuccessful());
        QVERIFY(simulator.waitForReceived(payload.size(), 10000));
        QCOMPARE(simulator.received(), payload);
        QTRY_COMPARE(closed.count(), 1);
    }

    void unplugRaisesOneErrorAndCloses()
    {
        MessageCapture log;
        PtyDeviceSimulator simulator;
        SerialDevice device;
        QSignalSpy errors(&device, &Device::errorOccurred);
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        simulator.send("before");
        QTRY_COMPARE(device.peekBuffer(), QByteArray("before"));

        simulator.unplug();
        QVERIFY(errors.wait(2000));
        QTRY_COMPARE(closed.count(), 1);
        // The device has closed by now. Neither this write nor the 100 ms that follow may raise a
        // second error.
        device.write(QByteArray("after the unplug"));
        QTest::qWait(100);
        QCOMPARE(errors.count(), 1);
        const StatusResult error = errors.at(0).at(0).value<StatusResult>();
        QCOMPARE(error.errorCode(), QStringLiteral("CCO_016"));
        QVERIFY(!device.isOpen());
        QVERIFY(log.count("DeviceIOWorker:") <= 2);
        QCOMPARE(device.peekBuffer(), QByteArray("before"));
    }

    void reopenKeepsThePortAndTakesTheCurrentWorkDelay()
    {
        // Each open used to make a new port: the rate chosen lived on the old one, and one more
        // port object was left behind per reconnect.
        PtyDeviceSimulator simulator;
        SerialDevice device;
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        DeviceIOWorker *first = workerOf(device);
        QVERIFY(first);
        QCOMPARE(first->workDelay(), TestWorkDelay);
        // Kept for comparison with the parent of the next worker: the port object has to stay the
        // same while each open gets a new worker.
        QObject *port = first->parent();
        simulator.send("kept");
        QTRY_COMPARE(device.bytesInBuffer(), qint64(4));

        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.close().isSuccessful());
        // A device refuses to open while it is still closing, so the reopening has to wait for
        // this signal.
        QVERIFY(closed.wait(1000));
        QCOMPARE(device.bytesInBuffer(), qint64(4));

        // Changed between the two opens: the new worker must have 7, which shows that the delay is
        // taken from the settings at the open.
        m_settings.setSerialWorkDelay(7);
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        DeviceIOWorker *second = workerOf(device);
        QVERIFY(second);
        QVERIFY(second != first);
        QCOMPARE(second->parent(), port);
        QCOMPARE(second->workDelay(), 7);
        QCOMPARE(device.readAll(), QByteArray("kept"));
    }

    void workDelayOutsideItsBoundsIsClampedWithOneWarning_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("used");
        QTest::newRow("zero, which made the GUI thread spin, becomes 1") << 0 << 1;
        QTest::newRow("a negative value, which stopped the link, becomes 1") << -5 << 1;
        QTest::newRow("above a second becomes 1000") << 5000 << 1000;
        QTest::newRow("a value inside the bounds is used as it is") << 1000 << 1000;
    }

    // The delay used is the setting limited to the range 1 to 1000: -5 gives 1, 5000 gives 1000,
    // and 1000 itself passes unchanged and without a warning.
    void workDelayOutsideItsBoundsIsClampedWithOneWarning()
    {
        QFETCH(int, setting);
        QFETCH(int, used);
        MessageCapture log;
        m_settings.setSerialWorkDelay(setting);
        PtyDeviceSimulator simulator;
        simulator.setResponder(
            [](const QByteArray &received) { return received == "ping" ? QByteArray("pong") : QByteArray(); });
        SerialDevice device;
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        QVERIFY(workerOf(device));
        QCOMPARE(workerOf(device)->workDelay(), used);
        const int warnings = log.count("SerialDevice: serialWorkDelay");
        QCOMPARE(warnings, setting == used ? 0 : 1);
        // The link works whatever the setting: it reads and writes on the port's readiness.
        device.write(QByteArray("ping"));
        QTRY_COMPARE(device.peekBuffer(), QByteArray("pong"));
        // The count is the same after the exchange, so the warning belongs to the open and is not
        // repeated while the link runs.
        QCOMPARE(log.count("SerialDevice: serialWorkDelay"), warnings);
    }

    void closeDoesNotHoldUpTheEventLoopWhileItDrains()
    {
        // A close used to drain for up to three seconds inside close(), on the GUI thread.
        PtyDeviceSimulator simulator;
        simulator.setReading(false);
        SerialDevice device;
        device.setDrainTimeout(300);
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        device.write(pattern(200000));
        // Ten work delays of 2 ms, which gives the worker time to start on the write before the
        // close comes.
        QTest::qWait(20);
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.close().isSuccessful());
        // close() returned with the bytes still on their way, the worker still at them.
        QVERIFY(device.isClosing());
        QVERIFY(workerOf(device));
        QVERIFY(workerOf(device)->pendingWriteBytes() > 0);
        // The closing device itself refuses a new open with CCO_001, unlike a different device on
        // the same port, whose open is accepted and waits for the close.
        QCOMPARE(device.open(simulator.portName()).errorCode(), QStringLiteral("CCO_001"));
        // The device never takes the bytes: the close ends at its bound all the same.
        QVERIFY(closed.wait(5000));
        QVERIFY(!device.isClosing());
    }

    void deletingAnOpenDeviceIsSafe()
    {
        // Scripts own their devices and the collector may delete one that is still open; that
        // used to destroy a running thread and abort the program.
        PtyDeviceSimulator simulator;
        QPointer<SerialDevice> device = new SerialDevice;
        QVERIFY(device->open(simulator.portName()).isSuccessful());
        QTRY_VERIFY(workerOf(*device) && workerOf(*device)->isRunning());
        device->write(QByteArray("x"));
        delete device;
        // Runs the event loop after the delete, so that trouble from anything still queued for the
        // old device would show up here.
        QTest::qWait(20);

        // The port was closed: another device opens it again.
        SerialDevice again;
        QVERIFY(again.open(simulator.portName()).isSuccessful());
    }

    void rateEnumIsPublished()
    {
        const QMetaObject &meta = SerialDevice::staticMetaObject;
        const QMetaEnum rates = meta.enumerator(meta.indexOfEnumerator("RateType"));
        // Pins the number behind the name, so that reordering the enumerators fails here.
        QCOMPARE(rates.keyToValue("Rate460800"), 2);
        QVERIFY(meta.property(meta.indexOfProperty("baudRate")).isEnumType());
    }
};

FERROW_TEST_MAIN(TestSerialDevice)
#include "tst_serialdevice.moc"
