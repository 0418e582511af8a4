/*
 * Runs DeviceXModemWorker against a simulated peer, with no serial port involved. The worker
 * writes to a MemoryDevice, whose responder hands the bytes to an XModemEngine playing the other
 * end, and the engine's reply goes back into the device. Data rows describe the faults the engine
 * commits and, as short scripts, the exact bytes the worker must put on the line. Each transfer
 * test installs the responder and watches the worker before it begins, then runs the event loop
 * until the worker has finished and deleted itself. Timeouts are process-wide defaults, so they
 * are restored before every test.
 */
#include "core/errorprovider.h"
#include "devices/transfers/devicexmodemworker.h"
#include "tools/simulators/deterministicbytes.h"
#include "tools/simulators/memorydevice.h"
#include "tests/support/devices/crossingline.h"
#include "tests/support/devices/transferfolder.h"
#include "tests/support/devices/refusingdisk.h"
#include "tests/support/devices/transferoutcome.h"
#include "tools/simulators/xmodemengine.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

// Lets a QVariant hold the fault set, which the test data tables need for addColumn and QFETCH.
// The macro has to stand outside any namespace, hence its place above the anonymous one.
Q_DECLARE_METATYPE(XModemFaults)

namespace {
using Mode = DeviceXModemWorker::XModemMode;

// Bytes that cover every value, 0x1A and the control bytes included, without a simple period.
QByteArray fileOfSize(int size)
{
    // The seed depends on the size alone, so two calls with the same size give the same bytes.
    // Tests rely on this when they build the file a second time to compare it with what arrived.
    return DeterministicBytes::noise(size, 0x2545F491u + quint32(size));
}

// Gives the file as the far end sees it when no size is known: filled up with 0x1A to a whole
// number of blocks.
QByteArray padded(const QByteArray &file, int block)
{
    // Rounds up: 1000 bytes in blocks of 128 give 1127 / 128 = 8 blocks, so 24 padding bytes
    // follow. A file that already fills its blocks gets none, as 2048 bytes in blocks of 1024 stay
    // 2 blocks.
    const int blocks = (file.size() + block - 1) / block;
    return file + QByteArray(blocks * block - file.size(), 0x1A);
}

// "1 2 2 E": packets by their place in the file (numbered modulo 256 on the line), E for EOT and
// X for the two CAN bytes of a cancel.
QList<QByteArray> senderWrites(const QString &script, Mode mode, const QByteArray &file)
{
    // One list entry stands for one write to the device, so a comparison also notices a packet
    // sent in pieces or two packets sent together.
    QList<QByteArray> writes;
    const int block = DeviceXModemWorker::blockSize(mode);
    // Skipping empty parts makes an empty script mean no writes at all, which is what a transfer
    // that never starts expects.
    for (const QString &token : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (token == QLatin1String("E")) {
            writes.append(QByteArray(1, DeviceXModemWorker::EOT));
        } else if (token == QLatin1String("X")) {
            // Both CAN bytes belong to a single write.
            writes.append(QByteArray(2, DeviceXModemWorker::CAN));
        } else {
            const int index = token.toInt();
            // The script counts packets from 1, so packet 1 starts at offset 0. Packet 256 goes
            // out as number 0 and packet 257 as 1, while their data still comes from the true
            // place in the file. For the last packet mid() may return less than a block (104 bytes
            // for packet 8 of a 1000-byte file), and buildPacket fills the rest.
            writes.append(DeviceXModemWorker::buildPacket(mode, index % 256, file.mid((index - 1) * block, block)));
        }
    }
    return writes;
}

// Spells out a run of packets for a writes script: range(3, 5) gives "3 4 5". A first above last
// gives an empty string.
QString range(int first, int last)
{
    QStringList tokens;
    for (int i = first; i <= last; ++i)
        tokens.append(QString::number(i));
    return tokens.join(QLatin1Char(' '));
}

// "C A*8 N A": the receiver's answers in order; X is the two CAN bytes of a cancel.
QByteArray receiverBytes(const QString &script)
{
    // The answers are joined into one array because the receiving tests compare all written bytes
    // at once, not write by write. "C A*8 N A" becomes 1 + 8 + 1 + 1 = 11 bytes.
    QByteArray bytes;
    for (const QString &token : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = token.split(QLatin1Char('*'));
        // A token without a star counts once.
        const int times = parts.size() > 1 ? parts.at(1).toInt() : 1;
        QByteArray one;
        // Only the first letter of the token decides. A letter without a case leaves the array
        // empty and so adds nothing to the expected bytes.
        switch (parts.at(0).at(0).toLatin1()) {
        case 'C':
            one = "C";
            break;
        case 'A':
            one = QByteArray(1, DeviceXModemWorker::ACK);
            break;
        case 'N':
            one = QByteArray(1, DeviceXModemWorker::NAK);
            break;
        case 'X':
            one = QByteArray(2, DeviceXModemWorker::CAN);
            break;
        }
        for (int i = 0; i < times; ++i)
            bytes.append(one);
    }
    return bytes;
}

// Starts from a fault set with default values and lets the caller change just the fields a row is
// about, so that a row can be written as one expression.
XModemFaults faults(const std::function<void(XModemFaults &)> &set)
{
    XModemFaults f;
    set(f);
    return f;
}

// The error with which the device reports its lost link. The tests expect the worker to finish
// with DTW_007, not with the CCO_014 given here, so the worker's own code is what reaches the user
// of a transfer.
StatusResult unplugged()
{
    return ErrorProvider::Helper().Warning(QStringLiteral("CCO_014"), QStringLiteral("test"), {1, "unplugged"});
}
} // namespace

// A device on a serial line of 115200 baud: a packet takes its line time to reach the receiver,
// so nothing that comes back sooner can answer it.
class SerialLineMemoryDevice : public MemoryDevice
{
public:
    int lineRate() const override { return 115200; }
};

// Qt Test calls each private slot as a test, pairs it with the slot of the same name ending in
// _data, and runs it once for every row.
class TestDeviceXModemWorker : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    // Shared by all tests and rows, which reuse the names "send" and "target". A test that depends
    // on the content of such a file therefore writes it first.
    TransferFolder m_files;

    // What one run of a worker showed: how it finished, and what it reported while finishing.
    struct Run : TransferOutcome
    {
        Mode mode = DeviceXModemWorker::None;
        // No row expects -2. A worker that never learned its total reports -1, so the two cases
        // stay apart and a callback that did not run shows up as a mismatch.
        qint64 totalSize = -2;
        bool deleted = false;
    };

    // Mode and total are copied inside the finish callback because the worker deletes itself
    // afterwards and cannot be asked later. Call this before beginSend or beginReceive so that no
    // finish is missed, and keep the Run alive until the worker is gone.
    void watch(DeviceXModemWorker *worker, Run *run)
    {
        watchTransfer(worker, run, this, [run, worker](bool) {
            run->mode = worker->mode();
            run->totalSize = worker->totalSize();
        });
    }

    void waitForEnd(Run *run, const QPointer<DeviceXModemWorker> &guard)
    {
        // The check runs the event loop while it waits, which is what drives timers and the
        // transfer. When the time runs out it returns from this helper only, and the caller goes
        // on to its own comparisons, where a finish count of 0 or an unexpected code then fails.
        QTRY_VERIFY_WITH_TIMEOUT(run->finishes > 0, 30000);
        // The guard turns null when the worker has been destroyed. Waiting for that matters
        // because the device is a local of the test, and the worker must not outlive the device it
        // points to.
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
        run->deleted = true;
    }

private slots:
    void init()
    {
        // These defaults are static and survive from one test to the next. Qt Test calls init
        // before every row, so a row that sets a wait of 200 ms cannot shorten the waits of the
        // rows behind it.
        DeviceTransferWorker::setDefaultIdleTimeout(DeviceTransferWorker::DefaultIdleTimeoutMs);
        DeviceXModemWorker::setDefaultTimeouts(DeviceXModemWorker::DefaultReplyTimeoutMs,
                                               DeviceXModemWorker::DefaultCharacterTimeoutMs);
        DeviceXModemWorker::setDefaultRoundTrip(DeviceXModemWorker::DefaultRoundTripMs);
        DeviceXModemWorker::setDefaultResync(DeviceXModemWorker::DefaultResyncMs);
    }

    void checksumsAreThoseOfTheProtocol()
    {
        // 0x31C3 is the published check value of the XMODEM CRC-16 for the digits 1 to 9.
        QCOMPARE(DeviceXModemWorker::crc16("123456789"), quint16(0x31C3));
        // The 8-bit check is a plain sum modulo 256: 0xff + 0x02 + 0x01 = 0x102, which leaves
        // 0x02.
        QCOMPARE(DeviceXModemWorker::crc8(QByteArray("\xff\x02\x01", 3)), quint8(0x02));
        const QByteArray packet = DeviceXModemWorker::buildPacket(DeviceXModemWorker::XModem_CRC, 255, "abc");
        // 3 header bytes, 128 data bytes and 2 CRC bytes.
        QCOMPARE(packet.size(), 133);
        // The header is the start byte, the number and its complement, and 255 is the number whose
        // complement is 0. The length is given because a plain string would end at that zero byte.
        QCOMPARE(packet.left(3), QByteArray("\x01\xff\x00", 3));
        // The three data bytes lie at offsets 3 to 5, so the padding starts at 6 and fills the
        // remaining 128 - 3 = 125 bytes.
        QCOMPARE(packet.mid(6, 125), QByteArray(125, 0x1A));
        // 3 + 1024 + 2 bytes with a CRC; the checksum packet below has only one check byte, 3 +
        // 128 + 1 = 132.
        QCOMPARE(DeviceXModemWorker::buildPacket(DeviceXModemWorker::XModem_1k, 1, "a").size(), 1029);
        QCOMPARE(DeviceXModemWorker::buildPacket(DeviceXModemWorker::XModem_128, 1, "a").size(), 132);
    }

    // The requested column is what the caller asks for, and mode is what the worker ends up using
    // once the receiver has made its first request. An empty code means success. The writes column
    // is a script for senderWrites, cut into blocks by the final mode.
    void sending_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("engineCheck");
        QTest::addColumn<int>("requested");
        QTest::addColumn<XModemFaults>("faults");
        QTest::addColumn<int>("replyTimeout");
        QTest::addColumn<int>("idleTimeout");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("writes");
        QTest::addColumn<QString>("code");
        QTest::addColumn<qint64>("totalSize");

        const int crc = XModemEngine::Crc;
        const int sum = XModemEngine::Checksum;
        // Far longer than a row needs, so a resend in such a row can only come from an answer of
        // the receiver and not from a timer.
        const int long_ = 20000;
        const int idle = DeviceTransferWorker::DefaultIdleTimeoutMs;
        const XModemFaults clean;
        // The total counts the file, each packet's header and check (never the padding) and the EOT.
        QTest::newRow("1000 bytes in CRC mode go as 8 packets of 133 bytes")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC) << clean << long_ << idle
            << int(DeviceXModemWorker::XModem_CRC) << range(1, 8) + " E" << QString() << qint64(1041);
        // The total is 2048 data bytes + 2 * 5 bytes of header and CRC + 1 EOT = 2059.
        QTest::newRow("2048 bytes in 1K mode go as 2 packets of 1029 bytes")
            << 2048 << crc << int(DeviceXModemWorker::XModem_1k) << clean << long_ << idle
            << int(DeviceXModemWorker::XModem_1k) << "1 2 E" << QString() << qint64(2059);
        // One check byte instead of two makes the overhead 4 bytes a packet: 1000 + 8 * 4 + 1 =
        // 1033.
        QTest::newRow("a receiver that starts with NAK gets 128-byte checksum packets")
            << 1000 << sum << int(DeviceXModemWorker::XModem_128) << clean << long_ << idle
            << int(DeviceXModemWorker::XModem_128) << range(1, 8) + " E" << QString() << qint64(1033);
        // The receiver's first byte outweighs the request, so both mode and total are those of the
        // checksum row above.
        QTest::newRow("a NAK first starts checksum mode when CRC with 128-byte blocks was asked for")
            << 1000 << sum << int(DeviceXModemWorker::XModem_CRC) << clean << long_ << idle
            << int(DeviceXModemWorker::XModem_128) << range(1, 8) + " E" << QString() << qint64(1033);
        // A block of 1024 bytes holds the whole file, so a single packet goes and the total is
        // 1000 + 5 + 1 = 1006.
        QTest::newRow("128-byte blocks asked for and answered with C run in 1K mode")
            << 1000 << crc << int(DeviceXModemWorker::XModem_128) << clean << long_ << idle
            << int(DeviceXModemWorker::XModem_1k) << "1 E" << QString() << qint64(1006);
        // Packet 2 is refused twice and accepted the third time. The total stays at 1000 + 8 * 5 +
        // 1 = 1041 because resends do not count.
        QTest::newRow("a packet answered with NAK twice goes three times")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC) << faults([](XModemFaults &f) { f.nakPacket[2] = 2; })
            << long_ << idle << int(DeviceXModemWorker::XModem_CRC) << "1 2 2 2 " + range(3, 8) + " E" << QString()
            << qint64(1041);
        // The first copy and five resends make six packets on the line. The total is expected even
        // though the transfer fails, since it is fixed when the mode is known.
        QTest::newRow("five NAKs are each answered with a resend, the sixth with CAN")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC) << faults([](XModemFaults &f) { f.nakPacket[1] = 6; })
            << long_ << idle << int(DeviceXModemWorker::XModem_CRC) << "1 1 1 1 1 1 X"
            << "DMW_003" << qint64(1041);
        QTest::newRow("a receiver that NAKs the first EOT gets the EOT again")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC)
            << faults([](XModemFaults &f) { f.nakFirstEot = true; }) << long_ << idle
            << int(DeviceXModemWorker::XModem_CRC) << range(1, 8) + " E E" << QString() << qint64(1041);
        // The NAK arrives when no data is left to send. It must still be taken as an answer to
        // packet 8, because an EOT at this point would end the file without its last block.
        QTest::newRow("a NAK of the last packet resends it and EOT follows its ACK")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC) << faults([](XModemFaults &f) { f.nakPacket[8] = 1; })
            << long_ << idle << int(DeviceXModemWorker::XModem_CRC) << range(1, 8) + " 8 E" << QString()
            << qint64(1041);
        // The script ends with packet 3: the worker does not answer a cancel with CAN bytes of its
        // own.
        QTest::newRow("CAN from the receiver ends the transfer")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC) << faults([](XModemFaults &f) { f.cancelAt = 3; })
            << long_ << idle << int(DeviceXModemWorker::XModem_CRC) << "1 2 3"
            << "DMW_001" << qint64(1041);
        QTest::newRow("a lone CAN after an ACK is noise: the transfer goes on")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC)
            << faults([](XModemFaults &f) { f.noiseAfterAnswer[2] = QByteArray(1, DeviceXModemWorker::CAN); }) << long_
            << idle << int(DeviceXModemWorker::XModem_CRC) << range(1, 8) + " E" << QString() << qint64(1041);
        // The CAN behind the answer to packet 2 and the one ahead of the answer to packet 3 are
        // neighbours in the byte stream, although they come in separate chunks. The worker has to
        // remember the first one across reads, and the ACK behind the second one no longer
        // releases packet 4.
        QTest::newRow("two CAN bytes split over two answers cancel")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC) << faults([](XModemFaults &f) {
                   f.noiseAfterAnswer[2] = QByteArray(1, DeviceXModemWorker::CAN);
                   f.noiseBeforeAnswer[3] = QByteArray(1, DeviceXModemWorker::CAN);
               })
            << long_ << idle << int(DeviceXModemWorker::XModem_CRC) << "1 2 3"
            << "DMW_001" << qint64(1041);
        QTest::newRow("ACK followed by CR LF counts as ACK")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC)
            << faults([](XModemFaults &f) { f.noiseAfterAnswer[1] = "\r\n"; }) << long_ << idle
            << int(DeviceXModemWorker::XModem_CRC) << range(1, 8) + " E" << QString() << qint64(1041);
        // A NAK with an ACK right behind it must not cause a resend, so packet 2 appears once in
        // the script.
        QTest::newRow("NAK followed by ACK counts as ACK")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC)
            << faults([](XModemFaults &f) { f.noiseBeforeAnswer[2] = QByteArray(1, DeviceXModemWorker::NAK); }) << long_
            << idle << int(DeviceXModemWorker::XModem_CRC) << range(1, 8) + " E" << QString() << qint64(1041);
        QTest::newRow("CR LF followed by NAK counts as NAK")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC) << faults([](XModemFaults &f) {
                   f.noiseBeforeAnswer[2] = "\r\n";
                   f.nakPacket[2] = 1;
               })
            << long_ << idle << int(DeviceXModemWorker::XModem_CRC) << "1 2 2 " + range(3, 8) + " E" << QString()
            << qint64(1041);
        // Waits long enough that a busy machine cannot run one out early and add a resend to the
        // exact bytes expected.
        QTest::newRow("a lost ACK: the packet goes again after the wait and its repeat is acknowledged")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC)
            << faults([](XModemFaults &f) { f.loseAckOf.insert(3); }) << 1000 << idle
            << int(DeviceXModemWorker::XModem_CRC) << "1 2 3 3 " + range(4, 8) + " E" << QString() << qint64(1041);
        // A byte that is neither ACK nor NAK does not trigger a resend by itself. The result is
        // the same as for a lost ACK: packet 3 goes twice and the file holds it once.
        QTest::newRow("a garbled ACK: the packet goes again after the wait")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC)
            << faults([](XModemFaults &f) { f.garbleAckOf.insert(3); }) << 1000 << idle
            << int(DeviceXModemWorker::XModem_CRC) << "1 2 3 3 " + range(4, 8) + " E" << QString() << qint64(1041);
        // Packet 1 is answered and packet 2 never is. Six copies at 200 ms each take about 1.2
        // seconds before the cancel.
        QTest::newRow("a receiver that falls silent gets the packet six times, then CAN")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC) << faults([](XModemFaults &f) { f.silentFrom = 2; })
            << 200 << idle << int(DeviceXModemWorker::XModem_CRC) << "1 2 2 2 2 2 2 X"
            << "DMW_003" << qint64(1041);
        // The reply wait of 200 ms is shorter than the idle timeout of 300 ms, yet nothing is
        // written and the idle code is expected: before the first request there is no packet to
        // repeat. The mode stays None and the total -1.
        QTest::newRow("a receiver that never asks: the idle timeout ends the transfer")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC)
            << faults([](XModemFaults &f) { f.silentStart = true; }) << 200 << 300 << int(DeviceXModemWorker::None)
            << ""
            << "CCS_001" << qint64(-1);
        // Nothing follows packet 3, not even a cancel, since the link is gone.
        QTest::newRow("a link unplugged during the transfer ends it")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC) << faults([](XModemFaults &f) { f.unplugAt = 3; })
            << long_ << idle << int(DeviceXModemWorker::XModem_CRC) << "1 2 3"
            << "DTW_007" << qint64(1041);
        // 260 full blocks need no padding, and the row is long enough to reach the extra check of
        // packet numbers at the end of sending().
        QTest::newRow("packet numbers wrap from 255 to 0")
            << 260 * 128 << crc << int(DeviceXModemWorker::XModem_CRC) << clean << long_ << idle
            << int(DeviceXModemWorker::XModem_CRC) << range(1, 260) + " E" << QString() << qint64(260 * 133 + 1);
    }

    void sending()
    {
        QFETCH(int, size);
        QFETCH(int, engineCheck);
        QFETCH(int, requested);
        QFETCH(XModemFaults, faults);
        QFETCH(int, replyTimeout);
        QFETCH(int, idleTimeout);
        QFETCH(int, mode);
        QFETCH(QString, writes);
        QFETCH(QString, code);
        QFETCH(qint64, totalSize);

        // The waits are set before the worker is created, because it takes them from these
        // defaults.
        DeviceXModemWorker::setDefaultTimeouts(replyTimeout, DeviceXModemWorker::DefaultCharacterTimeoutMs);
        DeviceTransferWorker::setDefaultIdleTimeout(idleTimeout);
        const QByteArray file = fileOfSize(size);
        m_files.writeFile("send", file);

        MemoryDevice device;
        // The responder stored in the device holds a share of the engine too, so the engine lives
        // as long as either of them needs it.
        std::shared_ptr<XModemEngine> engine(XModemEngine::receiver(XModemEngine::Check(engineCheck)));
        engine->faults = faults;
        // The zero timer puts the failure off until control is back in the event loop. Without it
        // the link would fail inside the write the engine is just answering. The device is the
        // timer's context, so a pending failure is dropped with it.
        engine->unplug = [&device]() { QTimer::singleShot(0, &device, [&device]() { device.failLink(unplugged()); }); };
        device.setResponder([engine](const QByteArray &written) { return engine->onReceived(written); });

        MessageCapture capture;
        QPointer<DeviceXModemWorker> worker = new DeviceXModemWorker(&device);
        Run run;
        watch(worker, &run);
        // The last value and the highest are kept apart: the last one must meet the total, while
        // the highest catches a count that overshoots and then falls back.
        qint64 progress = 0;
        qint64 mostProgress = 0;
        connect(worker, &DeviceTransferWorker::transferProgress, this, [&](int done, int, double) {
            progress = done;
            mostProgress = qMax<qint64>(mostProgress, done);
        });
        QVERIFY(worker->beginSend(m_files.path("send"), Mode(requested)));
        // In XMODEM the receiver speaks first. The worker has to be started already, since it
        // sends nothing until this request arrives.
        device.feed(engine->start());
        waitForEnd(&run, worker);

        // Exactly one finish: a cancel, a timeout and a lost link may follow closely on each
        // other, but only one of them may be reported.
        QCOMPARE(run.finishes, 1);
        QCOMPARE(run.code, code);
        // The progress counts what the receiver acknowledged, resends and repeated EOTs once.
        QVERIFY2(mostProgress <= qMax<qint64>(0, totalSize), qPrintable(QString::number(mostProgress)));
        // A failed transfer stops short of its total, so the final value is compared only on
        // success.
        if (code.isEmpty())
            QCOMPARE(progress, totalSize);
        QCOMPARE(run.success, code.isEmpty());
        QCOMPARE(int(run.mode), mode);
        QCOMPARE(run.totalSize, totalSize);
        // Built from the mode the run ended in and not the requested one. A row that asks for
        // 128-byte blocks and gets 1K mode would otherwise be cut into the wrong packets.
        const QList<QByteArray> expected = senderWrites(writes, Mode(mode), file);
        // Comparing the counts first keeps the loop below within the list, as a mismatch ends the
        // test here.
        QCOMPARE(device.writes().size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(device.writes().at(i) == expected.at(i), qPrintable(QStringLiteral("write %1").arg(i)));
        if (code.isEmpty()) {
            QVERIFY(engine->succeeded());
            // The simulated receiver keeps the padding of the last block, so the file is compared
            // in its padded form.
            QCOMPARE(engine->received(), padded(file, DeviceXModemWorker::blockSize(Mode(mode))));
            // Resends and a repeated EOT included, the progress ends on its total.
            QVERIFY(!capture.contains(QStringLiteral("invalid progress")));
        }
        // Only the row with 260 packets is larger than 255 * 128 = 32640 bytes. It has no resends,
        // so index 253 is packet 254 and the five numbers from there span the wrap.
        if (size > 255 * 128)
            QCOMPARE(engine->packetNumbers().mid(253, 5), (QList<int>{254, 255, 0, 1, 2}));
    }

    // Here mode is the one the worker asks for and engineBlock the size the sender uses, so the
    // two may differ. An expectedSize of -1 means the size is unknown. The answers column is a
    // script for receiverBytes and covers everything the worker writes.
    void receiving_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("engineBlock");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expectedSize");
        QTest::addColumn<XModemFaults>("faults");
        QTest::addColumn<int>("replyTimeout");
        QTest::addColumn<int>("characterTimeout");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("keptSize");

        const int crc = DeviceXModemWorker::XModem_CRC;
        const int k1 = DeviceXModemWorker::XModem_1k;
        const int sum = DeviceXModemWorker::XModem_128;
        const int long_ = 20000;
        const int chr = 20000;
        const XModemFaults clean;
        // keptSize: the size of the file that results (-1: the earlier file stays).
        QTest::newRow("1000 bytes in CRC mode with the size known arrive without padding")
            << 1000 << 128 << crc << 1000 << clean << long_ << chr << "C A*9" << QString() << 1000;
        // With no size to check against, the first EOT is answered with NAK and only its repeat
        // with ACK. The padding cannot be told from data, so 8 * 128 = 1024 bytes stay.
        QTest::newRow("without a size the padding of the last block stays")
            << 1000 << 128 << crc << -1 << clean << long_ << chr << "C A*8 N A" << QString() << 1024;
        // Two packets and the EOT make three ACKs.
        QTest::newRow("2048 bytes in 1K mode")
            << 2048 << 1024 << k1 << 2048 << clean << long_ << chr << "C A*3" << QString() << 2048;
        // The opening request is NAK instead of C, which is how a receiver asks for the 8-bit sum.
        QTest::newRow("128-byte blocks with an 8-bit sum")
            << 1000 << 128 << sum << 1000 << clean << long_ << chr << "N A*9" << QString() << 1000;
        QTest::newRow("a 1K receiver takes 128-byte blocks checked with CRC-16")
            << 1000 << 128 << k1 << 1000 << clean << long_ << chr << "C A*9" << QString() << 1000;
        // Three blocks carry 3072 bytes, and the known size cuts the last 72 off again.
        QTest::newRow("a 1K receiver takes 1K blocks of a file that ends inside a block")
            << 3000 << 1024 << k1 << 3000 << clean << long_ << chr << "C A*4" << QString() << 3000;
        // The repeat costs one ACK more, 8 + 1 + 1 for the EOT, and must not add its 128 bytes to
        // the file.
        QTest::newRow("a repeated packet is acknowledged and dropped")
            << 1000 << 128 << crc << 1000 << faults([](XModemFaults &f) { f.duplicatePacket.insert(2); }) << long_
            << chr << "C A*10" << QString() << 1000;
        // Packets 1 and 2 pass, the two damaged copies of packet 3 draw a NAK each, and the seven
        // ACKs at the end are packets 3 to 8 and the EOT.
        QTest::newRow("a damaged packet is answered with NAK and taken when it comes again")
            << 1000 << 128 << crc << 1000 << faults([](XModemFaults &f) { f.corruptPacket[3] = 2; }) << long_ << chr
            << "C A A N N A*7" << QString() << 1000;
        // The single EOT before packet 2 and the single CAN before packet 3 cost no extra answer.
        // The three bytes before packet 4 cost one NAK, after which packets 4 to 8 and the EOT
        // give six ACKs.
        QTest::newRow("noise before packets, stray EOT and CAN included, is dropped")
            << 1000 << 128 << crc << 1000 << faults([](XModemFaults &f) {
                   f.noiseBeforePacket[2] = QByteArray(1, DeviceXModemWorker::EOT);
                   f.noiseBeforePacket[3] = QByteArray(1, DeviceXModemWorker::CAN);
                   f.noiseBeforePacket[4] = QByteArray("\xff\x00\x43", 3);
               })
            << long_ << chr << "C A*3 N A*6" << QString() << 1000;
        // The first NAK answers the stray EOT and the second the real one. Taking the stray one at
        // its word would end the file after 4 of its 8 blocks.
        QTest::newRow("without a size a lone stray EOT is asked to be repeated and the transfer goes on")
            << 1000 << 128 << crc << -1 << faults([](XModemFaults &f) { f.strayEotForPacket = 5; }) << long_ << chr
            << "C A*4 N A*4 N A" << QString() << 1024;
        // Six NAKs go out for the EOT, with five ACKs for the repeated packet 8 between them.
        // Those ACKs must not reset the count of failed tries, or the two sides would go on like
        // this for ever.
        QTest::newRow("without a size a sender that repeats its last packet for every NAK of its EOT is cancelled")
            << 1000 << 128 << crc << -1 << faults([](XModemFaults &f) { f.repeatLastPacketOnEotNak = true; }) << long_
            << chr << "C A*8 N A N A N A N A N A N X"
            << "DMW_003" << -1;
        // Only 10 bytes of packet 2 arrive, so the short wait of 300 ms is what ends it. Packets 2
        // to 8 and the EOT then make eight ACKs.
        QTest::newRow("a packet that stops short is dropped after the character wait and asked again")
            << 1000 << 128 << crc << 1000 << faults([](XModemFaults &f) { f.truncatePacket[2] = 10; }) << long_ << 300
            << "C A N A*8" << QString() << 1000;
        QTest::newRow("six damaged packets in a row: five NAKs, then CAN")
            << 1000 << 128 << crc << 1000 << faults([](XModemFaults &f) { f.corruptPacket[1] = 6; }) << long_ << chr
            << "C N*5 X"
            << "DMW_003" << -1;
        QTest::newRow("CAN from the sender ends the transfer")
            << 1000 << 128 << crc << 1000 << faults([](XModemFaults &f) { f.cancelAt = 3; }) << long_ << chr << "C A A"
            << "DMW_001" << -1;
        // Four packets carry 512 of the 1000 bytes. The first EOT gets a NAK, in case it was
        // noise, and the transfer is cancelled when the sender insists.
        QTest::newRow("an end before the known size is reached fails")
            << 1000 << 128 << crc << 1000 << faults([](XModemFaults &f) { f.endAfterPacket = 4; }) << long_ << chr
            << "C A*4 N X"
            << "DTW_015" << -1;
        // The first C and five repeats make six requests, 200 ms apart. They stay C and do not
        // become NAK, because no packet has arrived yet.
        QTest::newRow("a silent sender is asked six times, then cancelled")
            << 1000 << 128 << crc << 1000 << faults([](XModemFaults &f) { f.silentFrom = 1; }) << 200 << chr
            << "C C*5 X"
            << "DMW_003" << -1;
        QTest::newRow("a link unplugged during the transfer ends it")
            << 1000 << 128 << crc << 1000 << faults([](XModemFaults &f) { f.unplugAt = 3; }) << long_ << chr << "C A A"
            << "DTW_007" << -1;
        // 260 packets and the EOT give 261 ACKs.
        QTest::newRow("packet numbers wrap from 255 to 0")
            << 260 * 128 << 128 << crc << 260 * 128 << clean << long_ << chr << "C A*261" << QString() << 260 * 128;
    }

    void receiving()
    {
        QFETCH(int, size);
        QFETCH(int, engineBlock);
        QFETCH(int, mode);
        QFETCH(int, expectedSize);
        QFETCH(XModemFaults, faults);
        QFETCH(int, replyTimeout);
        QFETCH(int, characterTimeout);
        QFETCH(QString, answers);
        QFETCH(QString, code);
        QFETCH(int, keptSize);

        DeviceXModemWorker::setDefaultTimeouts(replyTimeout, characterTimeout);
        const QByteArray file = fileOfSize(size);
        // Content that no transfer produces, so that a failed run can be seen to have left the
        // existing file alone.
        m_files.writeFile("target", "earlier");

        MemoryDevice device;
        std::shared_ptr<XModemEngine> engine(XModemEngine::sender(file, engineBlock));
        engine->faults = faults;
        engine->unplug = [&device]() { QTimer::singleShot(0, &device, [&device]() { device.failLink(unplugged()); }); };
        device.setResponder([engine](const QByteArray &written) { return engine->onReceived(written); });

        QPointer<DeviceXModemWorker> worker = new DeviceXModemWorker(&device);
        Run run;
        watch(worker, &run);
        // No start of the engine is needed in this direction: the worker's opening request reaches
        // it through the responder and draws the first packet.
        QVERIFY(worker->beginReceive(m_files.path("target"), Mode(mode), expectedSize));
        waitForEnd(&run, worker);

        QCOMPARE(run.finishes, 1);
        QCOMPARE(run.code, code);
        QCOMPARE(run.success, code.isEmpty());
        QCOMPARE(device.written(), receiverBytes(answers));
        if (keptSize < 0) {
            QCOMPARE(m_files.readFile("target"), QByteArray("earlier"));
        } else {
            // The kept size is either the true size, which cuts all padding off (1000), or the
            // size in full blocks, which keeps it (1024). Padding to 128 serves the 1K rows as
            // well, because 3000 bytes reach 3072 either way.
            QCOMPARE(m_files.readFile("target"), padded(file, 128).left(keptSize));
            // Without a known size this expects -1, so the worker must not make up a total.
            QCOMPARE(run.totalSize, qint64(expectedSize));
        }
        // Holds for success and failure alike: no partly received file may be left in the folder.
        QCOMPARE(m_files.partialFiles(), QStringList());
    }

    // A receiver repeats its request until a whole packet has reached it, so one may cross packet 1
    // on the line: the program reads it after packet 1 went and before the answer to packet 1.
    // Packet 1 is never on the line twice at once and every answer moves the send by one packet.
    void aRequestCrossingPacketOne_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("engineCheck");
        QTest::addColumn<int>("requested");
        QTest::addColumn<XModemFaults>("faults");
        QTest::addColumn<QString>("writes");

        const int crc = XModemEngine::Crc;
        const int sum = XModemEngine::Checksum;
        // Gives every row the crossing request and a NAK of the first EOT, which is why each
        // script ends in "E E". The row's own faults are applied last, so they can override both.
        const auto crossing = [](const std::function<void(XModemFaults &)> &more) {
            return faults([more](XModemFaults &f) {
                f.crossRequestAt = 40;
                f.nakFirstEot = true;
                more(f);
            });
        };
        const auto nothingMore = [](XModemFaults &) {};
        QTest::newRow("a C crossing packet 1 in CRC mode: its ACK follows and packet 1 goes once")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC) << crossing(nothingMore) << range(1, 8) + " E E";
        // 5000 bytes need five blocks of 1024, the last one partly filled.
        QTest::newRow("a C crossing packet 1 in 1K mode")
            << 5000 << crc << int(DeviceXModemWorker::XModem_1k) << crossing(nothingMore) << range(1, 5) + " E E";
        // The hardest case to tell apart, since a repeated request and a refusal of packet 1 are
        // the same byte in checksum mode.
        QTest::newRow("a NAK crossing packet 1 in checksum mode")
            << 1000 << sum << int(DeviceXModemWorker::XModem_128) << crossing(nothingMore) << range(1, 8) + " E E";
        QTest::newRow("packet 1 unanswered after the crossing goes again once the line is quiet")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC)
            << crossing([](XModemFaults &f) { f.loseAckOf.insert(1); }) << "1 1 " + range(2, 8) + " E E";
        // If the crossing request had been counted as an answer, the send would be one step off
        // and this NAK would bring back the wrong packet.
        QTest::newRow("a NAK of a later packet is answered with that packet")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC)
            << crossing([](XModemFaults &f) { f.nakPacket[3] = 1; }) << "1 2 3 3 " + range(4, 8) + " E E";
        QTest::newRow("a NAK of the last packet is answered with the last packet")
            << 1000 << crc << int(DeviceXModemWorker::XModem_CRC)
            << crossing([](XModemFaults &f) { f.nakPacket[8] = 1; }) << range(1, 8) + " 8 E E";
    }

    void aRequestCrossingPacketOne()
    {
        QFETCH(int, size);
        QFETCH(int, engineCheck);
        QFETCH(int, requested);
        QFETCH(XModemFaults, faults);
        QFETCH(QString, writes);

        const QByteArray file = fileOfSize(size);
        m_files.writeFile("send", file);
        MemoryDevice device;
        std::shared_ptr<XModemEngine> engine(XModemEngine::receiver(XModemEngine::Check(engineCheck)));
        engine->faults = faults;
        // The rest of packet 1 reaches the receiver well after the program has read the request.
        CrossingLine line(
            engine.get(), [&device](const QByteArray &bytes) { device.feed(bytes); }, 50);
        // Writes go through the line and not straight to the engine. The line borrows the engine
        // and is declared after both engine and device, so it is destroyed before either of them.
        device.setResponder([&line](const QByteArray &written) { return line.onWritten(written); });

        QPointer<DeviceXModemWorker> worker = new DeviceXModemWorker(&device);
        Run run;
        watch(worker, &run);
        QVERIFY(worker->beginSend(m_files.path("send"), Mode(requested)));
        device.feed(engine->start());
        waitForEnd(&run, worker);

        QCOMPARE(run.code, QString());
        QVERIFY(run.success);
        // Makes sure the request did cross packet 1. Without this check a row could pass on an
        // ordinary transfer.
        QVERIFY(engine->requestCrossed());
        QVERIFY(engine->succeeded());
        // The rows pair each request with a receiver that accepts it, so here the requested mode
        // is also the final one.
        const Mode mode = Mode(requested);
        QCOMPARE(engine->received(), padded(file, DeviceXModemWorker::blockSize(mode)));
        const QList<QByteArray> expected = senderWrites(writes, mode, file);
        QCOMPARE(device.writes().size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(device.writes().at(i) == expected.at(i), qPrintable(QStringLiteral("write %1").arg(i)));
    }

    // A stray ACK right behind each packet, before the packet can have crossed the line (line
    // noise, or a receiver's answer to a copy already answered), advances nothing. Here the last
    // packet loses a byte on its way: taken for its answer, the stray ACK would send the EOT into
    // the gap and end the file one packet short on both sides with success. Guarded, the packet
    // goes again after the silence and the file arrives whole.
    void aStrayAckAdvancesNothing()
    {
        // The true answers come after 20 ms, far inside the reply wait of 500 ms, so only the
        // damaged packet 8 is left to time out.
        DeviceXModemWorker::setDefaultTimeouts(500, 300);
        DeviceXModemWorker::setDefaultRoundTrip(50);
        DeviceXModemWorker::setDefaultResync(100);
        const QByteArray file = fileOfSize(1000);
        m_files.writeFile("send", file);
        SerialLineMemoryDevice device;
        std::shared_ptr<XModemEngine> engine(XModemEngine::receiver(XModemEngine::Crc));
        // Kept outside the responder so that the damage happens once. If every copy of packet 8
        // lost a byte, the transfer could not succeed.
        auto lost = std::make_shared<bool>(false);
        // 133 bytes take 11.5 ms at 115200 baud; the receiver answers once they have crossed.
        constexpr int CrossedMs = 20;
        device.setResponder([engine, lost, &device](const QByteArray &written) {
            QByteArray arrived = written;
            // The first copy of packet 8 loses a data byte on the line.
            if (!*lost && written.size() > 1 && written.at(1) == 8) {
                *lost = true;
                // Offset 70 lies inside the data, behind the 3 header bytes, so the header arrives
                // intact and the packet is one byte short: 132 instead of 133.
                arrived.remove(70, 1);
            }
            const QByteArray answer = engine->onReceived(arrived);
            // The stray ACK is fed during the write itself, before any of the packet can have
            // crossed. A one-byte EOT gets none.
            if (written.size() > 1)
                device.feed(QByteArray(1, DeviceXModemWorker::ACK));
            // The engine has its answer at once, but it is held back for the time the packet would
            // need on the line. The device as context drops the timer if the device goes first.
            QTimer::singleShot(CrossedMs, &device, [&device, answer]() {
                if (!answer.isEmpty())
                    device.feed(answer);
            });
            // Nothing is returned here because both the stray ACK and the real answer are fed to
            // the device directly.
            return QByteArray();
        });
        MessageCapture capture;
        QPointer<DeviceXModemWorker> worker = new DeviceXModemWorker(&device);
        Run run;
        watch(worker, &run);
        qint64 progress = 0;
        connect(worker, &DeviceTransferWorker::transferProgress, this, [&](int done, int, double) { progress = done; });
        QVERIFY(worker->beginSend(m_files.path("send"), DeviceXModemWorker::XModem_CRC));
        device.feed(engine->start());
        waitForEnd(&run, worker);

        QCOMPARE(run.code, QString());
        QVERIFY(run.success);
        QVERIFY(engine->succeeded());
        QCOMPARE(engine->received(), padded(file, 128));
        // Packets 1 to 7 once each, each after the receiver's own answer to the one before.
        QCOMPARE(engine->packetNumbers().mid(0, 8), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        // Shows that the stray ACKs were seen and turned down, and that the file did not arrive
        // whole for some other reason.
        QVERIFY(capture.contains(QStringLiteral("an ACK with no packet waiting for it, ignored")));
        QCOMPARE(progress, run.totalSize);
    }

    // The body of a 1K packet whose header was lost must not be read as headers: the line is let
    // fall quiet and the packet asked for once.
    void aLostPacketHeaderCostsOneNak_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("lostPacket");
        QTest::addColumn<QString>("answers");
        QByteArray cancelInside = fileOfSize(3072);
        // Offset 2048 is the first data byte of packet 3, (3 - 1) * 1024. With the header lost,
        // two CAN bytes in a row are the first thing the receiver reads, which would otherwise
        // count as a cancel.
        cancelInside[2048] = DeviceXModemWorker::CAN;
        cancelInside[2049] = DeviceXModemWorker::CAN;
        QTest::newRow("a body whose data starts with two CAN bytes") << cancelInside << 3 << "C A A N A A";
        // Several seeds vary where control bytes fall. In 1024 random bytes a given value turns up
        // about four times, so a body is likely to hold bytes that look like the start of a packet
        // or an EOT.
        for (quint32 seed = 1; seed <= 6; ++seed) {
            QByteArray file(3072, Qt::Uninitialized);
            quint32 state = seed * 2654435761u;
            for (char &byte : file) {
                state = state * 1664525u + 1013904223u;
                // Takes the top byte of the state, because the low bits of such a generator repeat
                // after short periods.
                byte = char(state >> 24);
            }
            QTest::newRow(qPrintable(QStringLiteral("a body of random bytes, seed %1").arg(seed)))
                << file << 2 << "C A N A A A";
        }
    }

    void aLostPacketHeaderCostsOneNak()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, lostPacket);
        QFETCH(QString, answers);
        // Long waits keep the timers from adding requests of their own to the answers, which must
        // hold a single NAK.
        DeviceXModemWorker::setDefaultTimeouts(20000, 20000);
        MemoryDevice device;
        std::shared_ptr<XModemEngine> engine(XModemEngine::sender(file, 1024));
        engine->faults.loseHeaderOf.insert(lostPacket);
        device.setResponder([engine](const QByteArray &written) { return engine->onReceived(written); });
        QPointer<DeviceXModemWorker> worker = new DeviceXModemWorker(&device);
        Run run;
        watch(worker, &run);
        QVERIFY(worker->beginReceive(m_files.path("target"), DeviceXModemWorker::XModem_1k, file.size()));
        waitForEnd(&run, worker);
        QCOMPARE(run.code, QString());
        // For a lost header of packet 2 this is C, the ACK of packet 1, one NAK, then ACKs for
        // packets 2 and 3 and the EOT. The known size spares the NAK of the EOT.
        QCOMPARE(device.written(), receiverBytes(answers));
        QCOMPARE(m_files.readFile("target"), file);
    }

    // A flood of noise is logged as a few lines and a count, not a line per byte.
    void aFloodOfNoiseIsLoggedInAFewLines()
    {
        MessageCapture capture;
        MemoryDevice device;
        std::shared_ptr<XModemEngine> engine(XModemEngine::sender(fileOfSize(1000), 128));
        // The two floods add up to 5000 + 2001 bytes.
        engine->faults.noiseBeforePacket[2] = QByteArray(5000, '\xff');
        engine->faults.noiseBeforePacket[3] = QByteArray(2000, DeviceXModemWorker::EOT) + '\xff';
        device.setResponder([engine](const QByteArray &written) { return engine->onReceived(written); });
        QPointer<DeviceXModemWorker> worker = new DeviceXModemWorker(&device);
        Run run;
        watch(worker, &run);
        QVERIFY(worker->beginReceive(m_files.path("target"), DeviceXModemWorker::XModem_CRC, 1000));
        waitForEnd(&run, worker);
        QCOMPARE(run.code, QString());
        QCOMPARE(m_files.readFile("target"), fileOfSize(1000));
        // The limit covers every message captured during the run and not only those about noise,
        // so additional logging in the worker counts against it.
        QVERIFY2(capture.items().size() < 20, qPrintable(QString::number(capture.items().size())));
        QVERIFY(capture.contains(QStringLiteral("bytes before asking again")));
    }

    void aBlockThatDoesNotReachTheDiskIsNotAcknowledged()
    {
        m_files.writeFile("target", "earlier");
        MemoryDevice device;
        std::shared_ptr<XModemEngine> engine(XModemEngine::sender(fileOfSize(1000), 128));
        device.setResponder([engine](const QByteArray &written) { return engine->onReceived(written); });
        // This worker's disk refuses the third block. The QPointer to the base type is enough for
        // watching and for seeing the worker go.
        QPointer<DeviceXModemWorker> worker = new WorkerOnARefusingDisk<DeviceXModemWorker>(&device, 3);
        Run run;
        watch(worker, &run);
        QVERIFY(worker->beginReceive(m_files.path("target"), DeviceXModemWorker::XModem_CRC, 1000));
        waitForEnd(&run, worker);
        QCOMPARE(run.code, QStringLiteral("CGN_010"));
        // Packets 1 and 2 are acknowledged and packet 3 gets no answer at all. An ACK would tell
        // the sender that a block is stored when it is not.
        QCOMPARE(device.written(), receiverBytes("C A A"));
        QCOMPARE(m_files.readFile("target"), QByteArray("earlier"));
        QCOMPARE(m_files.partialFiles(), QStringList());
    }

    // A receiver that speaks a line protocol around its transfers answers its next line right
    // behind the answer that ends the transfer, in the same chunk. The sender ends on that answer
    // and leaves the line on the device for its next reader.
    void theAnswerThatEndsASendLeavesWhatFollowsIt_data()
    {
        QTest::addColumn<XModemFaults>("faults");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("code");

        QTest::newRow("the ACK of EOT with the receiver's next line behind it")
            << XModemFaults() << QByteArray("DONE send 1000\r\n") << QString();
        QTest::newRow("a cancel with the receiver's error line behind it")
            << faults([](XModemFaults &f) { f.cancelAt = 3; }) << QByteArray("ERR LOAD send\r\n") << "DMW_001";
    }

    void theAnswerThatEndsASendLeavesWhatFollowsIt()
    {
        QFETCH(XModemFaults, faults);
        QFETCH(QByteArray, line);
        QFETCH(QString, code);

        m_files.writeFile("send", fileOfSize(1000));
        MemoryDevice device;
        std::shared_ptr<XModemEngine> engine(XModemEngine::receiver(XModemEngine::Crc));
        engine->faults = faults;
        // The line is added to the same chunk as the final answer, once the engine has taken the
        // write and reports that it is done. Any further write by the worker would draw a second
        // copy.
        device.setResponder([engine, line](const QByteArray &written) {
            const QByteArray answer = engine->onReceived(written);
            return engine->isDone() ? answer + line : answer;
        });

        QPointer<DeviceXModemWorker> worker = new DeviceXModemWorker(&device);
        Run run;
        watch(worker, &run);
        QVERIFY(worker->beginSend(m_files.path("send"), DeviceXModemWorker::XModem_CRC));
        device.feed(engine->start());
        waitForEnd(&run, worker);

        QCOMPARE(run.finishes, 1);
        QCOMPARE(run.code, code);
        QCOMPARE(run.success, code.isEmpty());
        // Exactly one copy of the line must remain: less means the worker read past the answer,
        // more means it wrote again after the end.
        QCOMPARE(device.peekBuffer(), line);
    }

    void aSecondBeginIsRefused()
    {
        m_files.writeFile("send", fileOfSize(10));
        MemoryDevice device;
        auto *worker = new DeviceXModemWorker(&device);
        // The send has begun but waits for the receiver's first request, which never comes here,
        // so the worker is busy without having written anything.
        QVERIFY(worker->beginSend(m_files.path("send"), DeviceXModemWorker::XModem_CRC));
        QVERIFY(!worker->beginReceive(m_files.path("target"), DeviceXModemWorker::XModem_CRC));
        // A receive that had started in spite of the refusal would have put its opening request on
        // the line.
        QVERIFY(device.written().isEmpty());
        // This worker never finishes and so does not delete itself. It has to go before the
        // device, which is a local.
        delete worker;
    }
};

// The moc include that follows is needed because the class with Q_OBJECT is defined in this source
// file and not in a header.
FERROW_TEST_MAIN(TestDeviceXModemWorker)
#include "tst_devicexmodemworker.moc"
