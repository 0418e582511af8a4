// The HID block transfer ("QX" files and memory reads) against a simulated handheld's memory.
#include "devices/links/hid/hiddevice.h"
#include "devices/transfers/qxfileheader.h"
#include "devices/transfers/tolvektransferworker.h"
#include "tests/support/devices/refusingdisk.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tools/simulators/usb/simhidbus.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>

namespace {
// The defaults give a header the worker accepts, so a test spells out only the field it wants
// wrong: a major of 2, or an id such as "XY". A non-zero continuation says another header follows
// directly; 0 marks the last one.
QByteArray header(quint32 address, quint32 length, quint8 continuation, quint8 major = 1, QByteArray id = "QX")
{
    QxFileHeader h;
    h.id = id;
    h.major = major;
    h.minor = 0;
    h.continuation = continuation;
    h.address = address;
    h.length = length;
    return h.toData();
}

// A well-formed file: the headers, then each block's data in order.
QByteArray qxFile(const QList<QPair<quint32, QByteArray>> &blocks)
{
    // The headers come first and the data after the last header. For blocks of 70 and 3 bytes the
    // continuation values are 1 and 0, and the file is 2 * 13 + 73 = 99 bytes long.
    QByteArray file;
    for (int i = 0; i < blocks.size(); ++i)
        file += header(blocks.at(i).first, quint32(blocks.at(i).second.size()), i + 1 < blocks.size() ? 1 : 0);
    for (const auto &block : blocks)
        file += block.second;
    return file;
}

// The bytes repeat with a period of 23, which does not divide the 32-byte transfer block. The
// second block of a pattern therefore starts 9 steps into the cycle (32 % 23), and a block that is
// swapped, repeated or dropped changes the content being compared.
QByteArray pattern(int size, char seed)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(seed + i % 23));
    return bytes;
}

using Writes = QList<QPair<quint32, int>>;

// A transfer worker on the link, with spies on how it ends; the worker belongs to the link.
struct WatchedWorker
{
    // The spies are attached while the worker is still idle, so a signal emitted from inside
    // beginSend or beginReceive is recorded too. Nothing here deletes the worker.
    explicit WatchedWorker(HIDDevice *device)
        : worker(new TolvekTransferWorker(device)), finished(worker, &DeviceTransferWorker::finished),
          errors(worker, &DeviceTransferWorker::errorOccurred)
    {
    }

    // Gives a default StatusResult when no error was reported, so it can be called on a run that
    // succeeded without indexing an empty spy.
    StatusResult firstError() const
    {
        return errors.isEmpty() ? StatusResult() : errors.at(0).at(0).value<StatusResult>();
    }

    // Must stay declared before the two spies: members are initialised in declaration order, and
    // both spies connect to this pointer.
    TolvekTransferWorker *worker;
    QSignalSpy finished;
    QSignalSpy errors;
};
}

// Lets the list be a test data column. The alias is needed because the comma inside QPair<quint32,
// int> would split the macro's argument in two, and the macro has to stand at global scope.
Q_DECLARE_METATYPE(Writes)

class TestTolvekTransferWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // QtTest runs init and cleanup around each test and each data row, so the faults set on one
    // simulated unit do not carry over to the next row.
    void init();
    void cleanup();
    void sendWritesEachBlockToItsAddress_data();
    void sendWritesEachBlockToItsAddress();
    void sendOfAMissingFileFailsInTheOpen();
    void receiveReadsTheRequestedRangeInBlocks();
    void receiveRefusesABadRange_data();
    void receiveRefusesABadRange();
    void aShortReplyFailsTheReceiveAtOnce();
    void anEmptyReplyFailsTheReceiveAtOnce_data();
    void anEmptyReplyFailsTheReceiveAtOnce();
    void aBlockThatDoesNotReachTheDiskFailsTheReceive();
    void aRefusedRequestFailsTheTransferAtOnce();
    void anUnpluggedDeviceFailsTheTransfer();
    void aSilentDeviceTimesOutAndFreesTheLink();
    void bytesLeftInTheBufferAreNotTakenForABlock_data();
    void bytesLeftInTheBufferAreNotTakenForABlock();

private:
    QString writeFile(const QByteArray &bytes);
    HIDDevice *m_device = nullptr;
    SimHidBus m_bus;
    // Plugged anew by init. It is still read after an unplug, when cleanup looks at its unplugged
    // flag.
    SimHidDevice *m_unit = nullptr;
    QString m_dir;
};

void TestTolvekTransferWorker::initTestCase()
{
    // The spies store the argument of errorOccurred as a QVariant, which needs the type registered
    // under the name the signal uses.
    qRegisterMetaType<StatusResult>("StatusResult");
    // Has to come before the first open, which is to find the simulated unit.
    m_bus.install();
    m_dir = QDir::tempPath() + "/tolvek";
    QDir().mkpath(m_dir);
}

void TestTolvekTransferWorker::init()
{
    // The unit must be on the bus before the open, whose last field repeats the name given here.
    m_unit = m_bus.plug("T1");
    m_device = new HIDDevice;
    QVERIFY(m_device->open("8636::3::T1").isSuccessful());
}

void TestTolvekTransferWorker::cleanup()
{
    // The device goes first, without an explicit close, so the handle count that follows shows
    // whether its destructor gave the handle back.
    delete m_device;
    m_device = nullptr;
    QCOMPARE(m_bus.openHandles(), 0);
    // A test may have pulled the unit out itself, as anUnpluggedDeviceFailsTheTransfer does; it is
    // not unplugged twice.
    if (!m_unit->unplugged)
        m_bus.unplug(m_unit);
}

QString TestTolvekTransferWorker::writeFile(const QByteArray &bytes)
{
    const QString name = m_dir + "/send.qx";
    // The same name is used for each file, so Truncate is needed to keep a shorter file from
    // ending in the tail of a longer one. The QFile closes on return, which flushes the bytes
    // before the worker opens the name.
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(name));
    return name;
}

void TestTolvekTransferWorker::sendWritesEachBlockToItsAddress_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QStringList>("codes");
    // An empty message means that the test compares only the error codes for that row.
    QTest::addColumn<QString>("message");

    const QByteArray forty = pattern(40, 'a');
    const QByteArray one = qxFile({{0x10000, forty}});
    // 40 bytes split into 32 at 0x10000 and the remaining 8 at 0x10000 + 32 = 0x10020.
    QTest::newRow("one header of 40 bytes goes out as 32 and 8")
        << one << Writes{{0x10000, 32}, {0x10020, 8}} << QStringList() << "";
    // The header takes 13 bytes and describes 40, so 53 are expected; the extra "x" makes 54.
    QTest::newRow("a byte more than the headers describe is refused before anything is written")
        << one + "x" << Writes() << QStringList{"DTW_015"}
        << "Expected file length does not match file size: expected:'53', actual:'54'.";
    QTest::newRow("a block of length 0 is a data write of no bytes at its address")
        << header(0x500, 40, 1) + header(0x9000, 0, 0) + forty << Writes{{0x500, 32}, {0x520, 8}, {0x9000, 0}}
        << QStringList() << "";
    // 70 bytes become 32, 32 and 6. The second block has the lower address and still goes out
    // last, so the writes follow the file and are not sorted.
    QTest::newRow("two blocks go to their own addresses in file order")
        << qxFile({{0x2000, pattern(70, 'k')}, {0x100, pattern(3, 'z')}})
        << Writes{{0x2000, 32}, {0x2020, 32}, {0x2040, 6}, {0x100, 3}} << QStringList() << "";
    QTest::newRow("a major version of 2 is unknown")
        << header(0x10, 1, 0, 2) + "q" << Writes() << QStringList{"DTW_011"}
        << "Unknown header version id:'QX\x02', major:'2', minor:'0'.";
    QTest::newRow("an id other than QX is unknown")
        << header(0x10, 1, 0, 1, "XY") + "q" << Writes() << QStringList{"DTW_010"} << "Unknown header id:'XY\x01'.";
    // 0xFFFFFFF0 + 32 is 0x100000010, which in 32 bits would come round to 0x10 and write over low
    // memory.
    QTest::newRow("a block that would wrap past the 32-bit address space is refused")
        << qxFile({{0xFFFFFFF0, pattern(32, 'w')}}) << Writes() << QStringList{"DTW_015"} << "";
    // 0xFFFFFFE0 + 32 is exactly 0x100000000: the last byte lands on 0xFFFFFFFF, so a range check
    // has to allow this sum and refuse the next one.
    QTest::newRow("a block may end exactly at the end of the address space")
        << qxFile({{0xFFFFFFE0, pattern(32, 'e')}}) << Writes{{0xFFFFFFE0, 32}} << QStringList() << "";
    // 9 of the 13 header bytes are left: the 5-byte prefix is whole, but only 4 of the 8 bytes of
    // address and length remain. The refusal is expected under the code for an unknown id.
    QTest::newRow("a file cut short inside its headers has no valid id")
        << header(0x10, 8, 1).left(9) << Writes() << QStringList{"DTW_010"} << "";
}

void TestTolvekTransferWorker::sendWritesEachBlockToItsAddress()
{
    QFETCH(QByteArray, file);
    QFETCH(Writes, writes);
    QFETCH(QStringList, codes);
    QFETCH(QString, message);
    WatchedWorker run(m_device);
    QSignalSpy progress(run.worker, &DeviceTransferWorker::transferProgress);
    run.worker->beginSend(writeFile(file));
    QTRY_COMPARE_WITH_TIMEOUT(run.finished.size(), 1, 20000);
    QCOMPARE(run.finished.at(0).at(0).toBool(), codes.isEmpty());

    // Reduces what the unit received to address and size. The comparison is by order as well, and
    // for a refused file it demands that no write was sent at all.
    Writes seen;
    for (const SimHidDevice::DataWrite &write : qAsConst(m_unit->dataWrites))
        seen.append({write.address, write.data.size()});
    QCOMPARE(seen, writes);
    if (codes.isEmpty()) {
        QVERIFY(run.errors.isEmpty());
        // Every block landed in the device's memory where its header put it.
        quint64 offset = 0;
        // Parses the file again in the two steps of 5 and 8 bytes. Each header moves the offset on
        // by 13, so after the last one it points at the first data byte: 26 in the row with blocks
        // of 70 and 3 bytes, whose second block is then read at 96.
        QList<QPair<quint32, quint32>> headers;
        forever
        {
            const QxFileHeader h = [&] {
                QxFileHeader parsed = QxFileHeader::fromPrefix(file.mid(int(offset), 5));
                parsed.setLocation(file.mid(int(offset) + 5, 8));
                return parsed;
            }();
            headers.append({h.address, h.length});
            offset += QxFileHeader::Size;
            if (h.isLast())
                break;
        }
        for (const auto &h : headers) {
            QCOMPARE(m_unit->peek(h.first, int(h.second)), file.mid(int(offset), int(h.second)));
            offset += h.second;
        }
        // The total counts the headers, the progress only the data bytes.
        const QList<QVariant> last = progress.last();
        QCOMPARE(last.at(1).toInt(), file.size());
        // For the 40-byte file the last progress is 40 of 53, so transferred never equals the
        // total here, and a caller cannot take equality as the sign of the end.
        QCOMPARE(last.at(0).toLongLong(), qint64(file.size() - QxFileHeader::Size * headers.size()));
    } else {
        QCOMPARE(run.errors.size(), 1);
        const StatusResult error = run.firstError();
        QCOMPARE(error.flattenErrorCodes(), codes);
        if (!message.isEmpty())
            QCOMPARE(error.errorString(), message);
    }
    // Checked after a success and after a refusal alike: the worker has to give the link back
    // either way.
    QCOMPARE(m_device->intent(), HIDDevice::IntentNone);
}

void TestTolvekTransferWorker::sendOfAMissingFileFailsInTheOpen()
{
    // Must exist before beginSend, as the message may be logged during the call.
    MessageCapture capture;
    WatchedWorker run(m_device);
    run.worker->beginSend(m_dir + "/missing.qx");
    QTRY_COMPARE(run.finished.size(), 1);
    QCOMPARE(run.finished.at(0).at(0).toBool(), false);
    QVERIFY(capture.contains("Unable to open file: " + m_dir + "/missing.qx."));
    // Keeps the event loop running a little longer, so that a second finished signal still queued
    // would be counted by the next line.
    QTest::qWait(20);
    QCOMPARE(run.finished.size(), 1);
    QVERIFY(m_unit->reports.isEmpty());
}

void TestTolvekTransferWorker::receiveReadsTheRequestedRangeInBlocks()
{
    const QByteArray memory = pattern(70, 'M');
    m_unit->poke(0x2000, memory);
    const QString target = m_dir + "/received.bin";
    WatchedWorker run(m_device);
    // Calls through the meta-object, by name and argument types. A changed signature would still
    // compile here and make invokeMethod return false at run time.
    QVERIFY(QMetaObject::invokeMethod(run.worker, "beginReceive", Q_ARG(QString, target), Q_ARG(int, 0x2000),
                                      Q_ARG(int, 70)));
    QTRY_COMPARE_WITH_TIMEOUT(run.finished.size(), 1, 20000);
    QCOMPARE(run.finished.at(0).at(0).toBool(), true);
    QCOMPARE(m_unit->dataReads.size(), 3);
    // 70 bytes are asked for as 32, 32 and 6; the last request is cut to what is left instead of
    // reading a full block past the range.
    const QList<QPair<quint32, quint32>> expected{{0x2000, 32}, {0x2020, 32}, {0x2040, 6}};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(m_unit->dataReads.at(i).address, expected.at(i).first);
        QCOMPARE(m_unit->dataReads.at(i).count, expected.at(i).second);
    }
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), memory);
    QTest::qWait(20);
    QCOMPARE(run.finished.size(), 1);
}

void TestTolvekTransferWorker::receiveRefusesABadRange_data()
{
    QTest::addColumn<int>("location");
    QTest::addColumn<int>("size");
    QTest::newRow("location 0") << 0 << 70;
    QTest::newRow("size 0") << 0x2000 << 0;
    QTest::newRow("a negative size") << 0x2000 << -5;
    // The cast gives -16 as an int. Taken as an unsigned 32-bit address it is 0xFFFFFFF0, and 32
    // bytes from there pass the end of the address space.
    QTest::newRow("a range that wraps past 32 bits") << int(0xFFFFFFF0) << 32;
}

// A size of 0 or less used to leave the transfer waiting for ever.
void TestTolvekTransferWorker::receiveRefusesABadRange()
{
    QFETCH(int, location);
    QFETCH(int, size);
    WatchedWorker run(m_device);
    run.worker->beginReceive(m_dir + "/bad.bin", location, size);
    QTRY_COMPARE(run.finished.size(), 1);
    QCOMPARE(run.finished.at(0).at(0).toBool(), false);
    QCOMPARE(run.firstError().errorCode(), QString("DTW_009"));
    // The range is refused before a request goes to the unit and before the target file comes into
    // being.
    QVERIFY(m_unit->reports.isEmpty());
    QVERIFY(!QFile::exists(m_dir + "/bad.bin"));
}

// A reply shorter than asked for used to sit in the buffer while the transfer waited for ever.
void TestTolvekTransferWorker::aShortReplyFailsTheReceiveAtOnce()
{
    m_unit->poke(0x4000, pattern(64, 'S'));
    // The first request asks for 32 bytes and gets 32 - 12 = 20, the two numbers in the expected
    // message.
    m_unit->shortReplyBy = 12;
    WatchedWorker run(m_device);
    // Ten minutes is far beyond the 20 seconds the test waits, so a finish within that time has to
    // come from the length check and not from the idle timeout.
    run.worker->setIdleTimeout(600000);
    run.worker->beginReceive(m_dir + "/short.bin", 0x4000, 64);
    QTRY_COMPARE_WITH_TIMEOUT(run.finished.size(), 1, 20000);
    QCOMPARE(run.finished.at(0).at(0).toBool(), false);
    const StatusResult error = run.firstError();
    QCOMPARE(error.errorCode(), QString("DTW_013"));
    QCOMPARE(error.errorString(), QString("Requested read size and data size do not match: '32' and '20'."));
    QVERIFY(!QFile::exists(m_dir + "/short.bin"));
    QCOMPARE(m_device->intent(), HIDDevice::IntentNone);
}

void TestTolvekTransferWorker::anEmptyReplyFailsTheReceiveAtOnce_data()
{
    QTest::addColumn<int>("lengthField");
    QTest::newRow("a length field of 0") << 0;
    QTest::newRow("a negative length field") << -4;
}

// A reply without payload adds nothing to the buffer; the transfer used to wait for more.
void TestTolvekTransferWorker::anEmptyReplyFailsTheReceiveAtOnce()
{
    QFETCH(int, lengthField);
    m_unit->poke(0x4000, pattern(64, 'E'));
    // The data in memory is good; only the length the reply states is replaced. A length of -4 is
    // expected to be reported as '0', just like a length of 0.
    m_unit->overrideLength = true;
    m_unit->lengthField = lengthField;
    WatchedWorker run(m_device);
    run.worker->setIdleTimeout(600000);
    run.worker->beginReceive(m_dir + "/empty.bin", 0x4000, 64);
    QTRY_COMPARE_WITH_TIMEOUT(run.finished.size(), 1, 20000);
    QCOMPARE(run.finished.at(0).at(0).toBool(), false);
    QCOMPARE(run.firstError().errorString(), QString("Requested read size and data size do not match: '32' and '0'."));
    QVERIFY(!QFile::exists(m_dir + "/empty.bin"));
    QCOMPARE(m_device->intent(), HIDDevice::IntentNone);
}

void TestTolvekTransferWorker::aBlockThatDoesNotReachTheDiskFailsTheReceive()
{
    m_unit->poke(0x2000, pattern(70, 'D'));
    const QString target = m_dir + "/refused.bin";
    // A file left by an earlier run would make the final check fail, since that check wants no
    // file at the target.
    QFile::remove(target);
    // WatchedWorker creates a plain TolvekTransferWorker, so this variant gets its spies by hand.
    auto *worker = new WorkerOnARefusingDisk<TolvekTransferWorker>(m_device, 2);
    QSignalSpy finished(worker, &DeviceTransferWorker::finished);
    QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
    worker->beginReceive(target, 0x2000, 70);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(errors.at(0).at(0).value<StatusResult>().errorCode(), QString("CGN_010"));
    // The whole range would take three reads. Stopping at two shows that the worker does not ask
    // for the last 6 bytes once a block could not be stored.
    QCOMPARE(m_unit->dataReads.size(), 2);
    QVERIFY(!QFile::exists(target));
}

// A request refused because another message is in flight used to look sent: the transfer then
// waited for a confirmation that never came.
void TestTolvekTransferWorker::aRefusedRequestFailsTheTransferAtOnce()
{
    m_device->requestOdometerData(); // an extended read stays in flight until finished
    WatchedWorker run(m_device);
    run.worker->setIdleTimeout(600000);
    run.worker->beginSend(writeFile(qxFile({{0x10, pattern(8, 'r')}})));
    QTRY_COMPARE_WITH_TIMEOUT(run.finished.size(), 1, 20000);
    QCOMPARE(run.finished.at(0).at(0).toBool(), false);
    // The worker's own code comes first and the link's reason after it; the unplugged case below
    // has the same first code with another reason.
    QCOMPARE(run.firstError().flattenErrorCodes(), QStringList({"DTW_007", "CCO_015"}));
    QVERIFY(m_unit->dataWrites.isEmpty());
    // The odometer read was someone else's: it is still in flight.
    QVERIFY(m_device->inExtendedRead());
}

void TestTolvekTransferWorker::anUnpluggedDeviceFailsTheTransfer()
{
    m_unit->poke(0x8000, pattern(48, 'U'));
    // With the first reply dropped, the transfer is surely waiting for an answer when the unit is
    // pulled out.
    m_unit->dropReplies = 1;
    WatchedWorker run(m_device);
    run.worker->setIdleTimeout(600000);
    run.worker->beginReceive(m_dir + "/unplugged.bin", 0x8000, 48);
    // The unplug has to wait until the request has arrived; earlier, the test would exercise a
    // failed request instead of a lost reply.
    QTRY_COMPARE_WITH_TIMEOUT(m_unit->dataReads.size(), 1, 20000);
    m_bus.unplug(m_unit);
    QTRY_COMPARE_WITH_TIMEOUT(run.finished.size(), 1, 20000);
    QCOMPARE(run.firstError().flattenErrorCodes(), QStringList({"DTW_007", "CCO_016"}));
    QVERIFY(!m_device->isOpen());
}

// After a device that never answered, the link must take the next request.
void TestTolvekTransferWorker::aSilentDeviceTimesOutAndFreesTheLink()
{
    // Only one reply is dropped, so the ping at the end of the test can be answered.
    m_unit->dropReplies = 1;
    WatchedWorker run(m_device);
    run.worker->setIdleTimeout(300);
    run.worker->beginReceive(m_dir + "/silent.bin", 0x100, 16);
    QTRY_COMPARE_WITH_TIMEOUT(run.finished.size(), 1, 20000);
    QCOMPARE(run.firstError().errorCode(), QString("CCS_001"));
    QCOMPARE(m_device->intent(), HIDDevice::IntentNone);
    QSignalSpy pushed(m_device, &Device::pushedBuffer);
    QCOMPARE(m_device->requestPing(), 4);
    QVERIFY(pushed.wait(10000));
}

void TestTolvekTransferWorker::bytesLeftInTheBufferAreNotTakenForABlock_data()
{
    QTest::addColumn<bool>("failedReceive");
    QTest::newRow("a ping reply nobody read") << false;
    QTest::newRow("the rejected reply of a failed receive, kept across a close") << true;
}

// The receive buffer outlives a transfer and a close; what an earlier exchange left in it used to
// be taken as the first block of the next receive (and could be written to its file).
void TestTolvekTransferWorker::bytesLeftInTheBufferAreNotTakenForABlock()
{
    QFETCH(bool, failedReceive);
    if (failedReceive) {
        m_unit->poke(0x4000, pattern(32, 'S'));
        m_unit->shortReplyBy = 12;
        WatchedWorker failed(m_device);
        failed.worker->beginReceive(m_dir + "/failed.bin", 0x4000, 32);
        QTRY_COMPARE_WITH_TIMEOUT(failed.finished.size(), 1, 20000);
        QCOMPARE(failed.firstError().errorCode(), QString("DTW_013"));
        // The fault has to be cleared, or the second receive would fail for its own short reply.
        // The 20 rejected bytes are still in the buffer.
        m_unit->shortReplyBy = 0;
        QVERIFY(m_device->close().isSuccessful());
        // The close may finish later than the call returns, and the reopen waits for that.
        QTRY_VERIFY_WITH_TIMEOUT(!m_device->isClosing(), 10000);
        QVERIFY(m_device->open("8636::3::T1").isSuccessful());
    } else {
        QSignalSpy pushed(m_device, &Device::pushedBuffer);
        QCOMPARE(m_device->requestPing(), 4);
        QVERIFY(pushed.wait(10000));
    }
    // Guards the test itself: with an empty buffer the receive below would succeed and prove
    // nothing.
    QVERIFY(m_device->bytesInBuffer() > 0);

    const QByteArray memory = pattern(70, 'B');
    m_unit->poke(0x2000, memory);
    const QString target = m_dir + "/after.bin";
    WatchedWorker run(m_device);
    run.worker->beginReceive(target, 0x2000, 70);
    QTRY_COMPARE_WITH_TIMEOUT(run.finished.size(), 1, 20000);
    QVERIFY2(run.finished.at(0).at(0).toBool(), qPrintable(run.firstError().errorString()));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), memory);
    // The leftover bytes have to be discarded, not merely skipped over; none may remain behind the
    // last block.
    QCOMPARE(m_device->bytesInBuffer(), qint64(0));
}

FERROW_TEST_MAIN(TestTolvekTransferWorker)
#include "tst_tolvektransferworker.moc"
