/*
 * Drives a file worker over an in-memory device and checks both ends of the transfer: the bytes
 * and packet sizes written when sending, and the file, leftover buffer and error code when
 * receiving. A test builds a device, attaches a worker, hooks a Run to it through watch() and only
 * then begins, so a finish raised inside the begin call is still recorded. Sending tests may let a
 * RawFileEngine take the written bytes and rebuild the file, while receiving tests push pieces
 * with feedPiece(). The folder is shared by the tests, so they write or remove their files first.
 */
#include "core/errorprovider.h"
#include "devices/transfers/devicefileworker.h"
#include "tools/simulators/deterministicbytes.h"
#include "tools/simulators/memorydevice.h"
#include "tests/support/devices/transferfolder.h"
#include "tests/support/devices/transferoutcome.h"
#include "tools/simulators/rawfileengine.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

Q_DECLARE_METATYPE(RawFileFaults)

namespace {
// The size is mixed into the seed, so two sizes start from different seeds, while calling it again
// with the same size gives the same bytes. The receiving rows depend on that repeatability: they
// call it once for the input and again for the expected file and remainder.
QByteArray fileOfSize(int size)
{
    return DeterministicBytes::noise(size, 0x51ED270Bu + quint32(size));
}

// Builds the four-byte size prefix in a fixed byte order whatever the host's order is. Negative
// sizes keep their two's complement form, so -5 becomes FB FF FF FF, which one receiving row uses.
QByteArray sizeBytes(qint32 size)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(size, bytes.data());
    return bytes;
}

StatusResult unplugged()
{
    return ErrorProvider::Helper().Warning(QStringLiteral("CCO_014"), QStringLiteral("test"), {1, "unplugged"});
}

// Selects which begin call receiving() makes. The data table stores it as an int, so the enum
// needs no metatype registration.
enum ReceiveKind { WithSize, ContainsSize, WithMarker };
} // namespace

class TestDeviceFileWorker : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    TransferFolder m_files;

    // The start values cannot be mistaken for results: sizes and byte counts of a transfer are not
    // -2, and a write count is not -1. A comparison therefore fails if the finish callback did not
    // fill them in.
    struct Run : TransferOutcome
    {
        qint64 totalSize = -2;
        qint64 transferred = -2;
        int writesAtFinish = -1;
    };

    // Copies the worker's numbers at the moment it finishes, because the worker is deleted soon
    // afterwards and could not be asked by the test. Pass a null device when the number of writes
    // does not matter; writesAtFinish then stays -1. Both the Run and the device must outlive the
    // transfer, since the callback holds plain pointers to them.
    void watch(DeviceFileWorker *worker, Run *run, MemoryDevice *device)
    {
        watchTransfer(worker, run, this, [run, worker, device](bool) {
            run->totalSize = worker->totalSize();
            run->transferred = worker->transferred();
            run->writesAtFinish = device ? device->writes().size() : -1;
        });
    }

    // Feeds one piece and lets the device take it, so each piece is one push to the worker.
    void feedPiece(MemoryDevice &device, const QByteArray &piece)
    {
        device.feed(piece);
        // Waiting for the link to be empty keeps two pieces from merging into one read, which
        // would defeat the rows about split markers and prefixes.
        QTRY_COMPARE(device.link()->bytesAvailable(), qint64(0));
    }

private slots:
    // The default idle timeout is static and one test lowers it to 300 ms, so it is restored
    // before every test and data row.
    void init() { DeviceTransferWorker::setDefaultIdleTimeout(DeviceTransferWorker::DefaultIdleTimeoutMs); }

    void sending_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("packetSize");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QList<int>>("writes");
        // The stream is the file plus 12 bytes: a 4-byte size prefix and the 8-byte marker
        // [qorend]. For 5000 bytes that makes 5012, which is 2048 + 2048 + 916.
        QTest::newRow("5000 bytes with the defaults go as 2048, 2048 and 916 bytes")
            << 5000 << 2048 << 65 << QList<int>{2048, 2048, 916};
        QTest::newRow("without a pause the next packet follows each completed write")
            << 5000 << 2048 << 0 << QList<int>{2048, 2048, 916};
        // 4084 + 12 = 4096, exactly four packets of 1024. It catches an extra empty write after
        // the last full packet.
        QTest::newRow("a packet size that divides the stream exactly")
            << 4084 << 1024 << 0 << QList<int>{1024, 1024, 1024, 1024};
        // Prefix, data and marker share one packet here: 4 + 3 + 8 = 15 bytes.
        QTest::newRow("a file smaller than one packet") << 3 << 2048 << 65 << QList<int>{15};
    }

    void sending()
    {
        QFETCH(int, size);
        QFETCH(int, packetSize);
        QFETCH(int, delay);
        QFETCH(QList<int>, writes);
        const QByteArray file = fileOfSize(size);
        m_files.writeFile("send", file);
        MemoryDevice device;
        auto engine = std::make_shared<RawFileEngine>();
        // The lambda holds its own share of the engine, so the engine stays alive as long as the
        // device may call the responder. The test keeps another share to inspect the rebuilt file
        // afterwards.
        device.setResponder([engine](const QByteArray &written) { return engine->onReceived(written); });
        QPointer<DeviceFileWorker> worker = new DeviceFileWorker(&device);
        worker->setSendPacketSize(packetSize);
        worker->setSendPacketDelay(delay);
        Run run;
        watch(worker, &run, &device);
        // The capture starts before beginSend() so that warnings from opening the file are counted
        // too.
        MessageCapture log;
        QVERIFY(worker->beginSend(m_files.path("send")));
        QTRY_VERIFY_WITH_TIMEOUT(run.finishes > 0, 20000);
        // The finish comes first and the deletion follows through the event loop, hence the second
        // wait on the QPointer.
        QTRY_VERIFY(worker.isNull());

        QCOMPARE(run.finishes, 1);
        QVERIFY(run.success);
        // The file's end is the normal end of every send, not a warning.
        QCOMPARE(log.countOfType(QtWarningMsg), 0);
        QCOMPARE(run.totalSize, qint64(size + 12));
        QCOMPARE(run.transferred, qint64(size + 12));
        // Compared with the full list of writes below, this shows that the finish came after the
        // last packet and that nothing was written later.
        QCOMPARE(run.writesAtFinish, writes.size());
        QList<int> sizes;
        for (const QByteArray &write : device.writes())
            sizes.append(write.size());
        QCOMPARE(sizes, writes);
        // The prefix carries the file size alone, 5000 and not 5012, although totalSize() includes
        // the 12 framing bytes.
        QCOMPARE(device.written().left(4), sizeBytes(size));
        QVERIFY(device.written().endsWith("[qorend]"));
        QVERIFY(engine->isComplete());
        QCOMPARE(engine->file(), file);
    }

    // Checks the helper itself against a literal: 5000 is 0x1388, so the low byte 88 comes first.
    // The explicit length keeps the zero bytes in the expected value.
    void theSizeBytesOf5000AreLittleEndian() { QCOMPARE(sizeBytes(5000), QByteArray("\x88\x13\x00\x00", 4)); }

    void aReadOnlyFileIsSent()
    {
        m_files.writeFile("readonly", "content");
        // With owner read as the sole permission, an open that also asked for write access would
        // be refused for an ordinary user.
        QFile::setPermissions(m_files.path("readonly"), QFile::ReadOwner);
        MemoryDevice device;
        auto *worker = new DeviceFileWorker(&device);
        worker->setSendPacketDelay(0);
        Run run;
        watch(worker, &run, &device);
        QVERIFY(worker->beginSend(m_files.path("readonly")));
        QTRY_VERIFY(run.finishes > 0);
        QVERIFY(run.success);
        QCOMPARE(device.written(), sizeBytes(7) + "content[qorend]");
        QCOMPARE(m_files.readFile("readonly"), QByteArray("content"));
    }

    void sendingFailures_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("unplug");
        QTest::addColumn<QString>("code");
        QTest::newRow("a missing file") << QByteArray() << false << false << "DTW_001";
        QTest::newRow("an empty file") << QByteArray() << true << false << "DTW_006";
        // 9000 bytes need several default packets of 2048, so the link can fail while data is
        // still outstanding.
        QTest::newRow("a link unplugged between packets") << fileOfSize(9000) << true << true << "DTW_007";
    }

    void sendingFailures()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(bool, unplug);
        QFETCH(QString, code);
        // The folder outlives a single row, so a file left by an earlier row or test would make
        // the missing-file row find something to send.
        QFile::remove(m_files.path("send"));
        if (exists)
            m_files.writeFile("send", content);
        MemoryDevice device;
        auto engine = std::make_shared<RawFileEngine>();
        engine->faults.unplugAfterReceived = 2048;
        if (unplug)
            engine->unplug = [&device]() {
                // The engine calls this hook while it is still handling a write. The zero timer
                // moves the failure to a later event loop turn, after that write has returned, and
                // using the device as context drops the call if the device is gone.
                QTimer::singleShot(0, &device, [&device]() { device.failLink(unplugged()); });
            };
        device.setResponder([engine](const QByteArray &written) { return engine->onReceived(written); });
        QPointer<DeviceFileWorker> worker = new DeviceFileWorker(&device);
        Run run;
        watch(worker, &run, &device);
        // The flag doubles as the expected return value: the missing and the empty file are
        // refused by beginSend() itself, whereas the unplugged row starts normally and fails
        // later.
        QCOMPARE(worker->beginSend(m_files.path("send")), unplug);
        QTRY_VERIFY_WITH_TIMEOUT(run.finishes > 0, 20000);
        QCOMPARE(run.finishes, 1);
        QVERIFY(!run.success);
        QCOMPARE(run.code, code);
        QTRY_VERIFY(worker.isNull());
        if (unplug)
            QVERIFY(device.written().size() < content.size());
    }

    // A row gives the begin call's arguments, the pieces to feed and the expected result. The
    // preloaded column counts the pieces fed before the worker exists, and left is what must
    // remain in the device buffer for whoever reads next. An empty code means success; failing
    // rows expect the earlier file content.
    void receiving_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<qint64>("expectedSize");
        QTest::addColumn<bool>("containsSize");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("preloaded");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<QString>("code");

        const QByteArray m("[qorend]");
        const QByteArray earlier("earlier");
        using Pieces = QList<QByteArray>;
        QTest::newRow("a marker split in its middle over two reads ends after the second")
            << int(WithMarker) << m << qint64(-1) << false << Pieces{"hello[qor", "end]tail"} << 0
            << QByteArray("hello") << QByteArray("tail") << QString();
        QTest::newRow("a marker split over three reads")
            << int(WithMarker) << m << qint64(-1) << false << Pieces{"abc[", "qore", "nd]"} << 0 << QByteArray("abc")
            << QByteArray() << QString();
        QTest::newRow("a long file before the marker is written as it comes")
            << int(WithMarker) << m << qint64(-1) << false
            << RawFileEngine::senderPieces(fileOfSize(10000), false, m, "next", {1500}) << 0 << fileOfSize(10000)
            << QByteArray("next") << QString();
        // The single piece is 4 + 146 = 150 bytes. The prefix asks for 100, so 46 data bytes must
        // stay in the buffer.
        QTest::newRow("a size prefix of 100 with 150 bytes buffered writes 100 and leaves the rest")
            << int(ContainsSize) << QByteArray() << qint64(-1) << true << Pieces{sizeBytes(100) + fileOfSize(146)} << 1
            << fileOfSize(146).left(100) << fileOfSize(146).mid(100) << QString();
        // The prefix 05 00 00 00 is cut after two bytes, so the worker has to wait for the other
        // half. Then "hel" and "lo" make up the five bytes and "rest" is left.
        QTest::newRow("a size prefix that arrives in two pieces")
            << int(ContainsSize) << QByteArray() << qint64(-1) << true
            << Pieces{QByteArray("\x05\x00", 2), QByteArray("\x00\x00hel", 5), "lorest"} << 0 << QByteArray("hello")
            << QByteArray("rest") << QString();
        // Without a marker, zero is a real length: the transfer ends right after the prefix and
        // "data" is left untouched. The next row has a marker, and there the same prefix leaves
        // the end to the marker.
        QTest::newRow("a size prefix of 0 without a marker is an empty file")
            << int(ContainsSize) << QByteArray() << qint64(-1) << true << Pieces{sizeBytes(0) + "data"} << 0
            << QByteArray() << QByteArray("data") << QString();
        QTest::newRow("a size prefix of 0 leaves the end to the marker")
            << int(WithMarker) << m << qint64(-1) << true << Pieces{sizeBytes(0) + "[qorend]after"} << 0 << QByteArray()
            << QByteArray("after") << QString();
        QTest::newRow("a size prefix of 0 and a marker in pieces, as a sender of nothing writes them")
            << int(WithMarker) << m << qint64(-1) << true
            << Pieces{sizeBytes(0).left(2), sizeBytes(0).mid(2) + "[qo", "rend]"} << 0 << QByteArray() << QByteArray()
            << QString();
        // The four prefix bytes are consumed before the failure, but the data behind them is not.
        QTest::newRow("a negative size prefix fails")
            << int(ContainsSize) << QByteArray() << qint64(-1) << true << Pieces{sizeBytes(-5) + "data"} << 0 << earlier
            << QByteArray("data") << "DTW_009";
        QTest::newRow("a size of 10 with 25 bytes buffered writes 10 and leaves 15")
            << int(WithSize) << QByteArray() << qint64(10) << false << Pieces{fileOfSize(25)} << 1
            << fileOfSize(25).left(10) << fileOfSize(25).mid(10) << QString();
        QTest::newRow("a size of 10 sent exactly ends with the tenth byte")
            << int(WithSize) << QByteArray() << qint64(10) << false << Pieces{fileOfSize(4), fileOfSize(6)} << 0
            << fileOfSize(4) + fileOfSize(6) << QByteArray() << QString();
        QTest::newRow("a size prefix of 5 followed by exactly five bytes ends with the fifth")
            << int(ContainsSize) << QByteArray() << qint64(-1) << true << Pieces{sizeBytes(5) + "hel", "lo"} << 0
            << QByteArray("hello") << QByteArray() << QString();
        // Nothing tells the worker where the file ends. The begin call still succeeds; the failure
        // comes with the first bytes, which stay unread.
        QTest::newRow("neither size, size prefix nor marker fails at the first data")
            << int(ContainsSize) << QByteArray() << qint64(-1) << false << Pieces{"data"} << 0 << earlier
            << QByteArray("data") << "DFW_001";
        // The prefix counts 12 data bytes, so the marker text at offset 2 is plain content and the
        // real marker is looked for after the twelfth byte.
        QTest::newRow("with a size prefix and a marker, marker bytes inside the data are data")
            << int(WithMarker) << m << qint64(-1) << true
            << RawFileEngine::senderPieces("ab[qorend]cd", true, m, "after", {5}) << 0 << QByteArray("ab[qorend]cd")
            << QByteArray("after") << QString();
        // After the four counted bytes the marker must follow at once. Here "xx" stands in its
        // place, so the transfer fails and the mismatching bytes remain in the buffer.
        QTest::newRow("with a size prefix and a marker, other bytes where the marker belongs fail")
            << int(WithMarker) << m << qint64(-1) << true
            << RawFileEngine::senderPieces("abcd", true, m, QByteArray(), {64},
                                           [] {
                                               RawFileFaults f;
                                               f.noiseBeforeMarker = "xx";
                                               return f;
                                           }())
            << 0 << earlier << QByteArray("xx[qorend]") << "DTW_015";
        QTest::newRow("the stream the sender writes is received whole")
            << int(WithMarker) << m << qint64(-1) << true
            << RawFileEngine::senderPieces(fileOfSize(5000), true, m, QByteArray(), {2048}) << 0 << fileOfSize(5000)
            << QByteArray() << QString();
    }

    void receiving()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, marker);
        QFETCH(qint64, expectedSize);
        QFETCH(bool, containsSize);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, preloaded);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, left);
        QFETCH(QString, code);
        m_files.writeFile("target", "earlier");
        MemoryDevice device;
        // Feeding before the worker is built means no new data signal will announce these bytes;
        // the worker has to notice what is already buffered.
        for (int i = 0; i < preloaded; ++i)
            feedPiece(device, pieces.at(i));
        QPointer<DeviceFileWorker> worker = new DeviceFileWorker(&device);
        Run run;
        watch(worker, &run, nullptr);
        StatusResult begun;
        if (kind == WithSize)
            begun = worker->beginReceiveWithSize(m_files.path("target"), expectedSize);
        else if (kind == ContainsSize)
            begun = worker->beginReceiveContainsSize(m_files.path("target"), containsSize);
        else
            begun = worker->beginReceiveWithMarker(m_files.path("target"), marker, containsSize);
        // This holds for the failing rows as well, because their errors depend on data and are
        // reported through the finish.
        QVERIFY(begun.isSuccessful());
        for (int i = preloaded; i < pieces.size(); ++i)
            feedPiece(device, pieces.at(i));
        QTRY_VERIFY_WITH_TIMEOUT(run.finishes > 0, 20000);
        QTRY_VERIFY(worker.isNull());
        QCOMPARE(run.finishes, 1);
        QCOMPARE(run.code, code);
        QCOMPARE(run.success, code.isEmpty());
        QCOMPARE(m_files.readFile("target"), file);
        QCOMPARE(device.peekBuffer(), left);
        // Checked for success and failure alike: the temporary file must be renamed or removed,
        // not left beside the target.
        QCOMPARE(m_files.partialFiles(), QStringList());
    }

    void aSenderThatStopsBeforeTheMarkerEndsByTheIdleTimeout()
    {
        DeviceTransferWorker::setDefaultIdleTimeout(300);
        m_files.writeFile("target", "earlier");
        MemoryDevice device;
        auto *worker = new DeviceFileWorker(&device);
        Run run;
        watch(worker, &run, nullptr);
        // No size prefix is expected, so without the marker the silence is what ends this
        // transfer.
        QVERIFY(worker->beginReceiveWithMarker(m_files.path("target"), QStringLiteral("[qorend]")).isSuccessful());
        feedPiece(device, "part of the file");
        QTRY_VERIFY_WITH_TIMEOUT(run.finishes > 0, 20000);
        QCOMPARE(run.code, QStringLiteral("CCS_001"));
        QCOMPARE(m_files.readFile("target"), QByteArray("earlier"));
        QCOMPARE(m_files.partialFiles(), QStringList());
    }

    void anUnpluggedLinkBeforeTheMarkerKeepsTheEarlierFile()
    {
        m_files.writeFile("target", "earlier");
        MemoryDevice device;
        auto *worker = new DeviceFileWorker(&device);
        Run run;
        watch(worker, &run, nullptr);
        QVERIFY(
            worker->beginReceiveWithMarker(m_files.path("target"), QStringLiteral("[qorend]"), true).isSuccessful());
        // The prefix promises 100 bytes and four arrive, so the transfer is under way but far from
        // complete when the link fails.
        feedPiece(device, sizeBytes(100) + "part");
        device.failLink(unplugged());
        QTRY_VERIFY_WITH_TIMEOUT(run.finishes > 0, 20000);
        QCOMPARE(run.code, QStringLiteral("DTW_007"));
        QCOMPARE(m_files.readFile("target"), QByteArray("earlier"));
        QCOMPARE(m_files.partialFiles(), QStringList());
    }
};

FERROW_TEST_MAIN(TestDeviceFileWorker)
#include "tst_devicefileworker.moc"
