// The vendor USB file transfers (control reads, bulk writes) against simulated units.
#include "core/errorprovider.h"
#include "devices/transfers/crc16modbus.h"
#include "devices/transfers/readfileheader.h"
#include "devices/links/usb/usbappcontext.h"
#include "devices/transfers/usbbulktransferworker.h"
#include "devices/transfers/usbcontroltransferworker.h"
#include "devices/links/usb/usbdevice.h"
#include "devices/links/usb/usbeventworker.h"
#include "devices/transfers/writefileheader.h"
#include "tests/support/devices/refusingdisk.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tests/support/devices/openattempt.h"
#include "tools/simulators/usb/simusbbus.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

namespace {
// The i / 251 term keeps the pattern from repeating every 256 bytes. With i * 7 alone each
// 4096-byte packet would look the same; with it, the second packet starts with 16 and not 0, so
// swapped or repeated packets show.
QByteArray pattern(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 7 + i / 251) & 0xFF));
    return bytes;
}

using Requests = QList<int>;

// Widens the request numbers from quint8 to int, so the result can be compared directly with the
// expected list of a data row.
Requests seen(const SimUsbDevice *unit)
{
    Requests requests;
    for (quint8 request : unit->requestsSeen())
        requests.append(request);
    return requests;
}

// What a worker reported: the arguments of its first finished signal and its first error. An empty
// list means finished never came within the wait.
struct Outcome
{
    QList<QVariant> finished;
    StatusResult error;
};
}

// Lets test data columns hold the type. It has to stand outside the unnamed namespace, since the
// macro specializes a template of Qt's at global scope.
Q_DECLARE_METATYPE(Requests)

class TestUsbTransferWorkers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readsAFileInBlocks_data();
    void readsAFileInBlocks();
    void readRefusesWhatItCannotStoreFaithfully_data();
    void readRefusesWhatItCannotStoreFaithfully();

    void sendsAFileInPacketsWithItsHeaderAndCrc();
    void theCrcPassYieldsToTheEventLoop_data();
    void theCrcPassYieldsToTheEventLoop();
    void sendFollowsTheStatusReplies_data();
    void sendFollowsTheStatusReplies();
    void onlyCompletedTransfersMoveTheSendOn_data();
    void onlyCompletedTransfersMoveTheSendOn();
    void aFailedReadCompletionFailsTheRead();
    void theRateIsSafeInTheFirstMillisecond();
    void aUnitThatStaysBusyFailsTheSendInBoundedTime_data();
    void aUnitThatStaysBusyFailsTheSendInBoundedTime();
    void aBlockThatDoesNotReachTheDiskFailsTheRead();

private:
    UsbDevice *openDevice(const QString &serial = "A1");
    QString writeFile(const QByteArray &bytes);
    Outcome waitFor(DeviceTransferWorker *worker, QSignalSpy &finished, QSignalSpy &errors);

    SimUsbBus &m_bus = *new SimUsbBus;
    SimUsbDevice *m_unit = nullptr;
    // Opened by init() and deleted by cleanup(), so tests may close it but must not delete it.
    UsbDevice *m_device = nullptr;
    // The file names inside are fixed and reused, so tests that check for a missing file remove
    // the old one first.
    QString m_dir;
};

void TestUsbTransferWorkers::initTestCase()
{
    qRegisterMetaType<StatusResult>("StatusResult");
    m_bus.install();
    UsbAppContext::instance();
    // Shortens the waits of the send worker for the whole run, as the setting belongs to the class
    // and not to one worker. The retry counts and time limits below depend on it.
    UsbBulkTransferWorker::setDelays(20, 5);
    m_dir = QDir::tempPath() + "/usbtransfers";
    QDir().mkpath(m_dir);
}

void TestUsbTransferWorkers::init()
{
    m_unit = m_bus.plug("A1");
    m_device = openDevice();
    QVERIFY(m_device->isOpen());
}

// The link is deleted before the units are unplugged, so the unplugging does not reach an open
// link and start a close of its own.
void TestUsbTransferWorkers::cleanup()
{
    delete m_device;
    m_device = nullptr;
    m_bus.unplugAll();
    QTRY_COMPARE(m_bus.openHandles(), 0);
    QCOMPARE(m_bus.handlesClosedWithTransfersInFlight(), 0);
    QTRY_COMPARE(m_bus.liveTransfers(), 0);
}

UsbDevice *TestUsbTransferWorkers::openDevice(const QString &serial)
{
    // Without a parent, the link must be deleted by whoever opened it: cleanup() for m_device, the
    // test itself for any other.
    return openLink<UsbDevice>(nullptr, "8636::4::" + serial);
}

// Each call overwrites the same file, and Truncate keeps a shorter file from ending in bytes of a
// longer one. Leaving the function closes the file, so its content is written out before a worker
// opens it.
QString TestUsbTransferWorkers::writeFile(const QByteArray &bytes)
{
    const QString name = m_dir + "/send.bin";
    QFile file(name);
    // QVERIFY cannot be used here, because on failure it returns without a value.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(name));
    return name;
}

// Waits for finished and not for the error, then picks up both. An error therefore has to be
// emitted by the time finished arrives.
Outcome TestUsbTransferWorkers::waitFor(DeviceTransferWorker *, QSignalSpy &finished, QSignalSpy &errors)
{
    Outcome outcome;
    // At most 200 waits of 100 ms, so about 20 seconds. Testing isEmpty() first avoids a wait when
    // the worker finished before this call.
    for (int i = 0; i < 200 && finished.isEmpty(); ++i)
        finished.wait(100);
    if (!finished.isEmpty())
        outcome.finished = finished.at(0);
    if (!errors.isEmpty())
        outcome.error = errors.at(0).at(0).value<StatusResult>();
    return outcome;
}

// A read is one header request, one request 194 per block of 63 bytes and a closing 217. 100 bytes
// need two blocks, 63 and 37, and exactly 63 bytes must not ask for an empty second one. With size
// 0 there is no 217 either.
void TestUsbTransferWorkers::readsAFileInBlocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<Requests>("requests");
    QTest::newRow("100 bytes are two blocks, the second giving 37 bytes")
        << 100 << Requests{UsbDevice::READ_ROUNDS_HEADER, 194, 194, 217};
    QTest::newRow("63 bytes are one block") << 63 << Requests{UsbDevice::READ_ROUNDS_HEADER, 194, 217};
    QTest::newRow("an empty file ends after its header") << 0 << Requests{UsbDevice::READ_ROUNDS_HEADER};
}

void TestUsbTransferWorkers::readsAFileInBlocks()
{
    QFETCH(int, size);
    QFETCH(Requests, requests);
    m_unit->readFile = pattern(size);
    const QString target = m_dir + "/read.bin";
    auto *worker = new UsbControlTransferWorker(m_device);
    QSignalSpy finished(worker, &DeviceTransferWorker::finished);
    QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
    // Invoked by name, so this also checks that the method and its enum argument are known to the
    // meta-object; otherwise invokeMethod() returns false.
    QVERIFY(QMetaObject::invokeMethod(worker, "beginReceive", Q_ARG(QString, target),
                                      Q_ARG(UsbDevice::RequestType, UsbDevice::READ_ROUNDS_HEADER)));
    const Outcome outcome = waitFor(worker, finished, errors);
    QCOMPARE(outcome.finished.value(0).toBool(), true);
    QCOMPARE(seen(m_unit), requests);
    for (int i = 0; i < m_unit->controls.size(); ++i) {
        const SimUsbDevice::ControlRecord &record = m_unit->controls.at(i);
        QCOMPARE(int(record.requestType), 0xC0);
        QCOMPARE(int(record.length), 63);
        QCOMPARE(int(record.index), 0);
        // The header is record 0, so the block request in record i must ask for block i - 1. The
        // header and the closing request carry 0.
        QCOMPARE(int(record.value), record.request == 194 ? i - 1 : 0);
    }
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), m_unit->readFile);
}

// Each row damages one thing: the announced size, one block or the header reply. The expected
// requests show how far the read may get before it stops. A shortBlock of -1 means that no block
// is cut.
void TestUsbTransferWorkers::readRefusesWhatItCannotStoreFaithfully_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<int>("shortBlock");
    QTest::addColumn<bool>("emptyHeader");
    QTest::addColumn<QString>("code");
    QTest::addColumn<Requests>("requests");
    const int header = UsbDevice::READ_LOGS_HEADER;
    // 65536 * 63 + 1 bytes need 65537 blocks, but the block index travels in a 16-bit value, so
    // index 65536 would turn into 0 and fetch the first block again. The read stops after the
    // header.
    QTest::newRow("a file past 65536 blocks would wrap the block index")
        << 10 << qint64(65536) * 63 + 1 << -1 << false << "DTW_009" << Requests{header};
    // Blocks count from 0, so the second one is cut to 20 bytes. The remaining blocks of the
    // 200-byte file must not be asked for.
    QTest::newRow("a short block mid-file would shift the rest")
        << 200 << qint64(-1) << 1 << false << "DTW_013" << Requests{header, 194, 194};
    QTest::newRow("an empty header reply has no size to trust")
        << 200 << qint64(-1) << -1 << true << "DTW_013" << Requests{header};
}

void TestUsbTransferWorkers::readRefusesWhatItCannotStoreFaithfully()
{
    QFETCH(int, size);
    QFETCH(qint64, announced);
    QFETCH(int, shortBlock);
    QFETCH(bool, emptyHeader);
    QFETCH(QString, code);
    QFETCH(Requests, requests);
    m_unit->readFile = pattern(size);
    m_unit->announcedSize = announced;
    if (shortBlock >= 0)
        m_unit->shortBlocks.insert(shortBlock, 20);
    if (emptyHeader)
        m_unit->emptyReplies.append(UsbDevice::READ_LOGS_HEADER);
    const QString target = m_dir + "/refused.bin";
    // Removes what an earlier row may have left, so the final check speaks for this run only.
    QFile::remove(target);
    auto *worker = new UsbControlTransferWorker(m_device);
    QSignalSpy finished(worker, &DeviceTransferWorker::finished);
    QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
    worker->beginReceive(target, UsbDevice::READ_LOGS_HEADER);
    const Outcome outcome = waitFor(worker, finished, errors);
    QCOMPARE(outcome.finished.value(0).toBool(), false);
    QCOMPARE(outcome.error.errorCode(), code);
    // Leaves time for a stray request, which would then show up in the list below.
    QTest::qWait(50);
    QCOMPARE(seen(m_unit), requests);
    QVERIFY(!QFile::exists(target));
}

// The read breaks off in the middle of a file. The worker reports its own DTW_007 with the CCO_017
// of the link inside it, and the part already received must not remain on disk.
void TestUsbTransferWorkers::aFailedReadCompletionFailsTheRead()
{
    m_unit->readFile = pattern(300);
    // The first block completes and the second one stalls, so there is already data when the
    // failure comes.
    m_unit->forcedStatus[UsbDevice::READ_PACKET_DATA] = {LIBUSB_TRANSFER_COMPLETED, LIBUSB_TRANSFER_STALL};
    auto *worker = new UsbControlTransferWorker(m_device);
    QSignalSpy finished(worker, &DeviceTransferWorker::finished);
    QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
    worker->beginReceive(m_dir + "/stalled.bin", UsbDevice::READ_CLUBS_HEADER);
    const Outcome outcome = waitFor(worker, finished, errors);
    QCOMPARE(outcome.finished.value(0).toBool(), false);
    QCOMPARE(outcome.error.flattenErrorCodes(), QStringList({"DTW_007", "CCO_017"}));
    QVERIFY(outcome.error.innerResult().errorString().contains("libusb stalled"));
    QVERIFY(!QFile::exists(m_dir + "/stalled.bin"));
}

// 4096 + 4096 + 1 bytes, to the unit whose serial was opened, with the CRC of the whole file.
void TestUsbTransferWorkers::sendsAFileInPacketsWithItsHeaderAndCrc()
{
    // Keeps "A1", which m_device still holds open, to show at the end that nothing was sent to it.
    SimUsbDevice *other = m_unit;
    m_unit = m_bus.plug("B2");
    m_unit->latencyMs = 3;
    UsbDevice *device = openDevice("B2");
    const QByteArray file = pattern(8193);
    auto *worker = new UsbBulkTransferWorker(device);
    QSignalSpy finished(worker, &DeviceTransferWorker::finished);
    QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
    QSignalSpy progress(worker, &DeviceTransferWorker::transferProgress);
    // Started as scripts start it, through the meta-object with the published enum.
    QVERIFY(QMetaObject::invokeMethod(worker, "beginSend", Q_ARG(QString, writeFile(file)),
                                      Q_ARG(WriteFileHeader::UsbFileTransferType, WriteFileHeader::MapPack)));
    const Outcome outcome = waitFor(worker, finished, errors);
    QVERIFY2(outcome.finished.value(0).toBool(), qPrintable(outcome.error.errorString()));

    // 8193 bytes are two full packets and one of a single byte.
    QCOMPARE(m_unit->bulkPackets, QList<int>({4096, 4096, 1}));
    QCOMPARE(m_unit->received, file);
    // The bulk packets are not in this list, which holds control transfers only: the header
    // command, the ready question, the write status and the write end.
    QCOMPARE(seen(m_unit),
             Requests({UsbDevice::WRITE_FILE, UsbDevice::READ_DEVICE_READY_TO_REC, UsbDevice::GET_WRITE_STATUS,
                       UsbDevice::END_WRITE_FILE}));
    const SimUsbDevice::ControlRecord command = m_unit->controls.at(0);
    QCOMPARE(int(command.requestType), 0x40);
    QCOMPARE(int(command.length), 15);
    QByteArray expected(1, char(WriteFileHeader::MapPack));
    expected += QByteArray::fromHex("01200000"); // size 8193
    expected += QByteArray::fromHex("00000000"); // address
    // Stored low byte first, like the other fields of the header.
    const quint16 crc = Crc16Modbus::checksum(file);
    expected += char(crc & 0xFF);
    expected += char(crc >> 8);
    expected += QByteArray(4, '\0'); // packets, reserved
    QCOMPARE(command.data.toHex(), expected.toHex());
    // After the header, all further control transfers are reads; the file itself travels in bulk
    // packets only.
    for (int i = 1; i < m_unit->controls.size(); ++i)
        QCOMPARE(int(m_unit->controls.at(i).requestType), 0xC0);
    QCOMPARE(progress.last().at(0).toInt(), 8193);
    QCOMPARE(progress.last().at(1).toInt(), 8193);
    QVERIFY(other->controls.isEmpty());
    // cleanup() deletes only m_device, so this second link has to be deleted here or its handle
    // would still be open in the check there.
    delete device;
}

void TestUsbTransferWorkers::theCrcPassYieldsToTheEventLoop_data()
{
    QTest::addColumn<bool>("cancelDuringPass");
    QTest::newRow("a file of several slices goes out with the CRC of the whole file") << false;
    QTest::newRow("a cancel during the CRC pass ends the send before its header") << true;
}

// The CRC of a large file used to be computed in one go before the header, stalling the GUI
// thread for the whole read; it is now read in slices with the event loop running in between.
void TestUsbTransferWorkers::theCrcPassYieldsToTheEventLoop()
{
    QFETCH(bool, cancelDuringPass);
    // Three slices at least, whatever the speed of the machine.
    const int size = 2 * UsbBulkTransferWorker::CrcChunksPerSlice * UsbBulkTransferWorker::CrcChunkSize + 4097;
    const QByteArray file = pattern(size);
    auto *worker = new UsbBulkTransferWorker(m_device);
    // Ten minutes, far more than waitFor() allows, so the idle timeout cannot be what ends this
    // send.
    worker->setIdleTimeout(600000);
    // The ticker may fire after the worker is gone. The pointer is then null, and the lambda tests
    // it before anything else.
    QPointer<UsbBulkTransferWorker> alive(worker);
    QSignalSpy finished(worker, &DeviceTransferWorker::finished);
    QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
    int ticksDuringPass = 0;
    // -1 means that no progress was reported yet, and -2 that something reached the unit too
    // early. Either one fails the comparison with ticksDuringPass at the end.
    int ticksBeforeFirstPacket = -1;
    QTimer ticker;
    // With an interval of 0 the timer fires whenever the event loop gets to run, so each counted
    // tick shows that the loop ran during the CRC pass.
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (!alive || alive->isFinished() || alive->step() != UsbBulkTransferWorker::ComputingCrc)
            return;
        // Nothing may reach the unit while its header's CRC is still being read.
        if (!m_unit->controls.isEmpty() || !m_unit->bulkPackets.isEmpty())
            ticksBeforeFirstPacket = -2;
        ++ticksDuringPass;
        // Cancels on the first tick only. The guard above then keeps the count at 1, because the
        // worker has left the CRC step.
        if (cancelDuringPass && ticksDuringPass == 1)
            alive->cancel(QStringLiteral("test"));
    });
    // Records the number of ticks at the first progress report. If that equals the final count,
    // the whole CRC pass was over before data was reported as sent.
    connect(worker, &DeviceTransferWorker::transferProgress, this, [&] {
        if (ticksBeforeFirstPacket == -1)
            ticksBeforeFirstPacket = ticksDuringPass;
    });
    ticker.start();
    worker->beginSend(writeFile(file), WriteFileHeader::MapPack);
    const Outcome outcome = waitFor(worker, finished, errors);
    ticker.stop();
    // Checks that finished arrived at all, since the at(0) calls below need an entry.
    QCOMPARE(outcome.finished.size(), 1);

    if (cancelDuringPass) {
        QCOMPARE(outcome.finished.at(0).toBool(), false);
        QCOMPARE(outcome.error.errorCode(), QStringLiteral("DTW_004"));
        QCOMPARE(ticksDuringPass, 1);
        // The rest of the pass must not wake up and talk to the unit after the outcome.
        QTest::qWait(100);
        QVERIFY(m_unit->controls.isEmpty());
        QVERIFY(m_unit->bulkPackets.isEmpty());
        QCOMPARE(finished.size(), 1);
        return;
    }
    QVERIFY2(outcome.finished.at(0).toBool(), qPrintable(outcome.error.errorString()));
    // Three slices have two gaps between them, and the event loop has to run in each.
    QVERIFY2(ticksDuringPass >= 2, qPrintable(QString::number(ticksDuringPass)));
    QCOMPARE(ticksBeforeFirstPacket, ticksDuringPass);
    QCOMPARE(m_unit->received, file);
    // The division drops the remainder, so the 1 stands for the last, shorter packet.
    QCOMPARE(m_unit->bulkPackets.size(), size / UsbBulkTransferWorker::PacketSize + 1);
    const SimUsbDevice::ControlRecord command = m_unit->controls.at(0);
    QCOMPARE(int(command.request), int(UsbDevice::WRITE_FILE));
    const quint16 crc = Crc16Modbus::checksum(file);
    // The CRC starts at offset 9, after 1 byte of type, 4 of size and 4 of address, with its low
    // byte first.
    QCOMPARE(quint8(command.data.at(9)) | quint8(command.data.at(10)) << 8, int(crc));
}

// The first three columns script the unit's answers to the ready, write status and write end
// requests. An empty list leaves the simulated default, which lets the send go on. The column
// empty names a request that gets no data back, with 0 for none, and an empty error means success.
// The last three columns are how often each request must have been made.
void TestUsbTransferWorkers::sendFollowsTheStatusReplies_data()
{
    QTest::addColumn<QList<int>>("ready");
    QTest::addColumn<QList<int>>("status");
    QTest::addColumn<QList<int>>("end");
    QTest::addColumn<int>("empty");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("readyRequests");
    QTest::addColumn<int>("statusRequests");
    QTest::addColumn<int>("endRequests");

    const QString unknown = ErrorProvider::Helper().getError("DTW_018", {7});
    const QString none = ErrorProvider::Helper().getError("DTW_018", {"none"});
    QTest::newRow("a unit not ready is asked again until ready")
        << QList<int>{0, 0, 1} << QList<int>() << QList<int>() << 0 << "" << 3 << 1 << 1;
    QTest::newRow("an unknown ready reply is asked again")
        << QList<int>{7, 1} << QList<int>() << QList<int>() << 0 << "" << 2 << 1 << 1;
    // Six unknown answers are queued but only four requests go out, the first one and three
    // retries. The send then fails before any status is asked.
    QTest::newRow("unknown ready replies fail after bounded retries")
        << QList<int>{7, 7, 7, 7, 7, 7} << QList<int>() << QList<int>() << 0 << unknown << 4 << 0 << 0;
    // 1 and 5 mean busy here and 0 lets the send go on, so three requests are made.
    QTest::newRow("busy write statuses 1 and 5 are asked again")
        << QList<int>() << QList<int>{1, 5, 0} << QList<int>() << 0 << "" << 1 << 3 << 1;
    QTest::newRow("unknown write statuses fail after bounded retries")
        << QList<int>() << QList<int>{7, 7, 7, 7, 7} << QList<int>() << 0 << unknown << 1 << 4 << 0;
    // A busy write end goes back to the status step: end, status, end again. Together with the
    // first status that makes two of each.
    QTest::newRow("a busy write end asks for the status and ends again")
        << QList<int>() << QList<int>() << QList<int>{1} << 0 << "" << 1 << 2 << 2;
    QTest::newRow("write end 2 is a generic failure") << QList<int>() << QList<int>() << QList<int>{2} << 0
                                                      << ErrorProvider::Helper().getError("DTW_016") << 1 << 1 << 1;
    QTest::newRow("write end 3 is a CRC failure") << QList<int>() << QList<int>() << QList<int>{3} << 0
                                                  << ErrorProvider::Helper().getError("DTW_017") << 1 << 1 << 1;
    // Unlike an unknown ready or status reply, an unknown write end is not asked again: one
    // request, then the failure.
    QTest::newRow("write end 7 is an unknown value")
        << QList<int>() << QList<int>() << QList<int>{7} << 0 << unknown << 1 << 1 << 1;
    // No data at all is treated differently from an unknown value. It fails at once with "none" in
    // the text, without any retry.
    QTest::newRow("an empty ready reply is no answer")
        << QList<int>() << QList<int>() << QList<int>() << int(UsbDevice::READ_DEVICE_READY_TO_REC) << none << 1 << 0
        << 0;
    QTest::newRow("an empty write status is no answer")
        << QList<int>() << QList<int>() << QList<int>() << int(UsbDevice::GET_WRITE_STATUS) << none << 1 << 1 << 0;
    QTest::newRow("an empty write end is no confirmation")
        << QList<int>() << QList<int>() << QList<int>() << int(UsbDevice::END_WRITE_FILE) << none << 1 << 1 << 1;
}

void TestUsbTransferWorkers::sendFollowsTheStatusReplies()
{
    QFETCH(QList<int>, ready);
    QFETCH(QList<int>, status);
    QFETCH(QList<int>, end);
    QFETCH(int, empty);
    QFETCH(QString, error);
    QFETCH(int, readyRequests);
    QFETCH(int, statusRequests);
    QFETCH(int, endRequests);
    m_unit->readySequence = ready;
    m_unit->writeStatusSequence = status;
    m_unit->endWriteSequence = end;
    // 0 stands for no empty reply, so it must not be added as a request number.
    if (empty)
        m_unit->emptyReplies.append(quint8(empty));
    auto *worker = new UsbBulkTransferWorker(m_device);
    QSignalSpy finished(worker, &DeviceTransferWorker::finished);
    QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
    // 5000 bytes make two packets, 4096 and 904.
    worker->beginSend(writeFile(pattern(5000)), WriteFileHeader::Firmware);
    const Outcome outcome = waitFor(worker, finished, errors);
    QCOMPARE(outcome.finished.size(), 1);
    QCOMPARE(outcome.finished.at(0).toBool(), error.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(outcome.error.errorString(), error);
    // Nothing goes out after the outcome.
    QTest::qWait(60);
    QCOMPARE(m_unit->count(UsbDevice::READ_DEVICE_READY_TO_REC), readyRequests);
    QCOMPARE(m_unit->count(UsbDevice::GET_WRITE_STATUS), statusRequests);
    QCOMPARE(m_unit->count(UsbDevice::END_WRITE_FILE), endRequests);
    // The write status is only asked after the data, so a send that failed at the ready step must
    // have sent no packet, and one that asked for the status must have sent some.
    QCOMPARE(m_unit->bulkPackets.isEmpty(), readyRequests > 0 && m_unit->count(UsbDevice::GET_WRITE_STATUS) == 0);
}

// Each row breaks one step of the send. The key is a control request number or BulkKey for a bulk
// packet. Rows that unplug the unit leave the status at 0, as it is not used there.
void TestUsbTransferWorkers::onlyCompletedTransfersMoveTheSendOn_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("unplug");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("closes");
    QTest::newRow("a stalled write header") << int(UsbDevice::WRITE_FILE) << int(LIBUSB_TRANSFER_STALL) << false
                                            << "libusb stalled: request not supported?" << false;
    QTest::newRow("a ready request that times out")
        << int(UsbDevice::READ_DEVICE_READY_TO_REC) << int(LIBUSB_TRANSFER_TIMED_OUT) << false
        << "libusb transfer timeout" << false;
    QTest::newRow("a bulk packet ending in error")
        << SimUsbDevice::BulkKey << int(LIBUSB_TRANSFER_ERROR) << false << "libusb transfer error" << false;
    QTest::newRow("a cancelled write status") << int(UsbDevice::GET_WRITE_STATUS) << int(LIBUSB_TRANSFER_CANCELLED)
                                              << false << "libusb transfer cancelled" << false;
    QTest::newRow("an overflowing write end") << int(UsbDevice::END_WRITE_FILE) << int(LIBUSB_TRANSFER_OVERFLOW)
                                              << false << "libusb transfer overflow" << false;
    QTest::newRow("a unit unplugged while the write end is in flight")
        << int(UsbDevice::END_WRITE_FILE) << 0 << true << "libusb no device: the device was disconnected" << true;
    QTest::newRow("a unit unplugged during a bulk packet")
        << SimUsbDevice::BulkKey << 0 << true << "libusb no device: the device was disconnected" << true;
}

// A unit unplugged under the end-of-write request used to read as status 0: a file it never
// confirmed was reported as loaded. A bulk packet ending in error used to wait for ever.
void TestUsbTransferWorkers::onlyCompletedTransfersMoveTheSendOn()
{
    QFETCH(int, key);
    QFETCH(int, status);
    QFETCH(bool, unplug);
    QFETCH(QString, text);
    QFETCH(bool, closes);
    if (unplug)
        m_unit->unplugOn = key;
    else
        m_unit->forcedStatus[key] = {status};
    auto *worker = new UsbBulkTransferWorker(m_device);
    // With the idle timeout out of reach, the failure has to come from the transfer that ended
    // badly.
    worker->setIdleTimeout(600000);
    QSignalSpy finished(worker, &DeviceTransferWorker::finished);
    QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
    // The spy is created before the send starts, because the link may close while waitFor() is
    // still running.
    QSignalSpy closed(m_device, &Device::closed);
    worker->beginSend(writeFile(pattern(9000)), WriteFileHeader::Settings);
    const Outcome outcome = waitFor(worker, finished, errors);
    QCOMPARE(outcome.finished.size(), 1);
    QCOMPARE(outcome.finished.at(0).toBool(), false);
    // The worker's own code comes first and the link's code is nested inside, so a caller can tell
    // which transfer status was behind the failure.
    QCOMPARE(outcome.error.flattenErrorCodes(), QStringList({"DTW_007", "CCO_017"}));
    QCOMPARE(outcome.error.innerResult().errorString(), ErrorProvider::Helper().getError("CCO_017", {text}));
    if (closes) {
        // Polled, since the link may close a little later than the worker reports its result.
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!m_device->isOpen());
    } else {
        QVERIFY(m_device->isOpen());
    }
}

// Checks the rate calculation alone first, then a quick send that has to write its progress line
// to the log.
void TestUsbTransferWorkers::theRateIsSafeInTheFirstMillisecond()
{
    // With no time elapsed the rate is 0, so there is no division by zero.
    QCOMPARE(UsbBulkTransferWorker::rate(20 * 4096, 0), qint64(0));
    // 81920 bytes in 500 ms are 163840 bytes per second: the second argument is in milliseconds
    // and the result is per second.
    QCOMPARE(UsbBulkTransferWorker::rate(20 * 4096, 500), qint64(163840));
    // Twenty packets inside the first second must log, not crash.
    MessageCapture capture;
    auto *worker = new UsbBulkTransferWorker(m_device);
    QSignalSpy finished(worker, &DeviceTransferWorker::finished);
    QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
    // Exactly twenty full packets with no remainder, which the log line below reports as 20 of 20.
    worker->beginSend(writeFile(pattern(20 * 4096)), WriteFileHeader::Logs);
    const Outcome outcome = waitFor(worker, finished, errors);
    QCOMPARE(outcome.finished.value(0).toBool(), true);
    QVERIFY(capture.contains("transferred 20 of  20 in ms:"));
}

// Known busy answers are not limited by a retry count as unknown ones are, so only the time limit
// can end these sends.
void TestUsbTransferWorkers::aUnitThatStaysBusyFailsTheSendInBoundedTime_data()
{
    QTest::addColumn<QList<int>>("ready");
    QTest::addColumn<QList<int>>("status");
    QTest::addColumn<QList<int>>("end");
    // 100000 answers cannot run out during the test, so the unit never falls back to its default
    // reply and lets the send through.
    const QList<int> always0 = QVector<int>(100000, 0).toList();
    const QList<int> always1 = QVector<int>(100000, 1).toList();
    const QList<int> always5 = QVector<int>(100000, 5).toList();
    QTest::newRow("never ready") << always0 << QList<int>() << QList<int>();
    QTest::newRow("write status busy (1) for ever") << QList<int>() << always1 << QList<int>();
    QTest::newRow("write status busy (5) for ever") << QList<int>() << always5 << QList<int>();
    // This row goes back and forth between write end and write status, so neither request may
    // restart the time limit.
    QTest::newRow("write end busy for ever") << QList<int>() << QList<int>() << always1;
}

// Busy answers used to be asked again without end (ten a second, the link held, a flood of log).
void TestUsbTransferWorkers::aUnitThatStaysBusyFailsTheSendInBoundedTime()
{
    QFETCH(QList<int>, ready);
    QFETCH(QList<int>, status);
    QFETCH(QList<int>, end);
    m_unit->readySequence = ready;
    m_unit->writeStatusSequence = status;
    m_unit->endWriteSequence = end;
    MessageCapture capture;
    auto *worker = new UsbBulkTransferWorker(m_device);
    // The unit keeps answering the whole time, so a busy answer must not count as progress;
    // otherwise this limit would never be reached.
    worker->setIdleTimeout(400);
    QSignalSpy finished(worker, &DeviceTransferWorker::finished);
    QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
    worker->beginSend(writeFile(pattern(5000)), WriteFileHeader::Firmware);
    const Outcome outcome = waitFor(worker, finished, errors);
    QCOMPARE(outcome.finished.size(), 1);
    QCOMPARE(outcome.finished.at(0).toBool(), false);
    // The same code as for a failed transfer, but here as the outer error of an idle timeout.
    QCOMPARE(outcome.error.errorCode(), QString("DTW_007"));
    // At 5 ms a retry, 400 ms are some 80 rounds: a line or two per round would show here.
    QVERIFY2(capture.items().size() < 40, qPrintable(QString::number(capture.items().size())));
}

// The unit answers correctly and the local file refuses the data. The worker must stop asking for
// blocks, report the file error CGN_010 and leave no partial file.
void TestUsbTransferWorkers::aBlockThatDoesNotReachTheDiskFailsTheRead()
{
    // 200 bytes would take four blocks, 63 + 63 + 63 + 11, so stopping after the second is clearly
    // visible.
    m_unit->readFile = pattern(200);
    const QString target = m_dir + "/refused.bin";
    QFile::remove(target);
    auto *worker = new WorkerOnARefusingDisk<UsbControlTransferWorker>(m_device, 2);
    QSignalSpy finished(worker, &DeviceTransferWorker::finished);
    QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
    worker->beginReceive(target, UsbDevice::READ_LOGS_HEADER);
    const Outcome outcome = waitFor(worker, finished, errors);
    QCOMPARE(outcome.finished.value(0).toBool(), false);
    QCOMPARE(outcome.error.errorCode(), QString("CGN_010"));
    // Without this pause, a third block request sent late would go unnoticed.
    QTest::qWait(50);
    // The extra parentheses keep the preprocessor from splitting the list at its commas into
    // several macro arguments.
    QCOMPARE(seen(m_unit), (Requests{UsbDevice::READ_LOGS_HEADER, 194, 194}));
    QVERIFY(!QFile::exists(target));
}

FERROW_TEST_MAIN(TestUsbTransferWorkers)
#include "tst_usbtransferworkers.moc"
