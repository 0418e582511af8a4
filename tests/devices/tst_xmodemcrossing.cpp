// A send as real receivers and lines make it: the real worker over the real SerialDevice on a
// pty at 115200 baud, to devicesim as a real receiver or to lrzsz rx, through a line that crosses
// packet 1 with a request and loses a byte now and then.
#include "core/errorprovider.h"
#include "devices/links/serial/serialdevice.h"
#include "devices/transfers/devicexmodemworker.h"
#include "tests/support/devices/transferfolder.h"
#include "tests/support/devices/transferoutcome.h"
#include "tests/support/devices/xmodemlinerelay.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tests/support/testtime.h"
#include "tools/simulators/deterministicbytes.h"
#include "tools/simulators/ptyprocess.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

#include <memory>

namespace {
using Mode = DeviceXModemWorker::XModemMode;

QByteArray fileOfSize(int size)
{
    return DeterministicBytes::noise(size, 0x7F4A7C15u ^ quint32(size));
}

QByteArray padded(const QByteArray &file, int block)
{
    const int blocks = (file.size() + block - 1) / block;
    return file + QByteArray(blocks * block - file.size(), 0x1A);
}

// devicesim as a process: its first line names the port it serves.
class DevicesimProcess
{
public:
    bool start(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(FERROW_DEVICESIM_PATH), arguments);
        if (!waitToBeTold("\n"))
            return false;
        return m_told.startsWith("endpoint ");
    }
    QString endPoint() const { return QString::fromLocal8Bit(m_told.mid(9, m_told.indexOf('\n') - 9).trimmed()); }
    bool waitToBeTold(const QByteArray &what)
    {
        while (!m_told.contains(what) && m_process.state() != QProcess::NotRunning
               && m_process.waitForReadyRead(TestTime::ms(30000)))
            m_told += m_process.readAllStandardOutput();
        m_told += m_process.readAllStandardOutput();
        return m_told.contains(what);
    }
    QByteArray told() const { return m_told; }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_told;
};
} // namespace

class TestXModemCrossing : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    TransferFolder m_files;

    enum Peer { OurReceiverSizeKnown, OurReceiverSizeUnknown, Devicesim, Rx };
    enum Fault { NakCrossesPacket2, NakCrossesLastPacket, AckOfPacket2Lost, FirstAckLate, StrayAckInLastPacket };

    // The time constants a row runs with: the program's own, or short ones for the long table.
    struct Timings
    {
        int replyMs;
        int characterMs;
        int roundTripMs;
        int resyncMs;
        // How long the ACK of packet 1 is held back, and how often devicesim asks again.
        int ackLateMs;
        int askEveryMs;
    };
    static Timings realTimings()
    {
        return {DeviceXModemWorker::DefaultReplyTimeoutMs,
                DeviceXModemWorker::DefaultCharacterTimeoutMs,
                DeviceXModemWorker::DefaultRoundTripMs,
                DeviceXModemWorker::DefaultResyncMs,
                1000,
                1000};
    }
    static Timings shortTimings() { return {1000, 300, 150, 300, 250, 200}; }
    void useTimings(const Timings &timings)
    {
        DeviceXModemWorker::setDefaultTimeouts(TestTime::ms(timings.replyMs), TestTime::ms(timings.characterMs));
        DeviceXModemWorker::setDefaultRoundTrip(TestTime::ms(timings.roundTripMs));
        DeviceXModemWorker::setDefaultResync(TestTime::ms(timings.resyncMs));
    }

    static QString faultName(int fault)
    {
        switch (fault) {
        case NakCrossesPacket2:
            return QStringLiteral("a NAK crosses packet 2");
        case NakCrossesLastPacket:
            return QStringLiteral("a NAK crosses the last packet");
        case AckOfPacket2Lost:
            return QStringLiteral("the ACK of packet 2 is lost");
        case FirstAckLate:
            return QStringLiteral("packet 1's ACK comes late after a request crossed it");
        default:
            return QStringLiteral("a stray ACK comes during the last packet");
        }
    }

    void addFaultRows(int mode, bool real)
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("loseInLast");
        QTest::addColumn<bool>("real");
        // At the program's own timings one size is enough.
        const QList<int> sizes = real ? QList<int>{5000} : QList<int>{1, 128, 129, 1024, 1025, 5000, 65539};
        {
            const int block = DeviceXModemWorker::blockSize(DeviceXModemWorker::XModemMode(mode));
            for (const int size : sizes) {
                const int packets = (size + block - 1) / block;
                for (int fault = NakCrossesPacket2; fault <= StrayAckInLastPacket; ++fault) {
                    // A file of one packet has no packet 2.
                    if (packets < 2 && (fault == NakCrossesPacket2 || fault == AckOfPacket2Lost))
                        continue;
                    for (const bool lose : {false, true}) {
                        QTest::newRow(
                            qPrintable(QStringLiteral("%1 bytes, %2%3")
                                           .arg(size)
                                           .arg(faultName(fault),
                                                lose ? QStringLiteral(", a byte of the last packet lost") : QString())))
                            << mode << size << fault << lose << real;
                    }
                }
            }
        }
    }

    // A stray ACK that reached the program only after the packet had had time to cross the line
    // is no stray: such a run says nothing, and the row runs again, a few times at most. The relay
    // may put it on the line late, or the program's link may read it late on a loaded machine;
    // the program's own judgement, that it ignored an ACK as too soon, tells the second.
    bool m_strayCameLate = false;
    void runFaultRow(Peer peer)
    {
        constexpr int Attempts = 3;
        for (int attempt = 1; attempt <= Attempts; ++attempt) {
            m_strayCameLate = false;
            runFaultRowOnce(peer);
            if (QTest::currentTestFailed() || !m_strayCameLate)
                return;
            qWarning() << "running the row again";
        }
        QFAIL("the stray ACK never reached the program while the packet was crossing the line");
    }

    void runFaultRowOnce(Peer peer)
    {
        QFETCH(int, mode);
        QFETCH(int, size);
        QFETCH(int, fault);
        QFETCH(bool, loseInLast);
        QFETCH(bool, real);
        if (peer == Rx && !PtyProcess::isAvailable(QStringLiteral("rx")))
            QSKIP("rx of lrzsz is not installed (scripts/install-deps.sh installs it)");
        const Timings timings = real ? realTimings() : shortTimings();
        useTimings(timings);
        // A stray ACK is told from an answer by the line time of the packet it meets: the
        // slower rate keeps the packet on the line well longer than the relay takes to put it
        // in. The other rows run at the faster rate, to keep the table short.
        const bool slow = real || fault == StrayAckInLastPacket;
        const int baud = slow ? 115200 : 460800;
        const bool crc = mode != DeviceXModemWorker::XModem_128;
        const int block = DeviceXModemWorker::blockSize(Mode(mode));
        const int packets = (size + block - 1) / block;
        const QByteArray file = fileOfSize(size);
        m_files.writeFile("send", file);
        const QString received = m_files.path("fromworker.bin");
        QFile::remove(received);

        using LineFault = XModemLineRelay::Fault;
        XModemLineRelay::Plan plan;
        plan.crc = crc;
        const QByteArray nak(1, DeviceXModemWorker::NAK);
        const QByteArray ack(1, DeviceXModemWorker::ACK);
        const auto inject = [](int packet, int offset, const QByteArray &bytes) {
            LineFault injected;
            injected.direction = LineFault::TowardProgram;
            injected.action = LineFault::Inject;
            injected.packet = packet;
            injected.offset = offset;
            injected.bytes = bytes;
            return injected;
        };
        // Well inside the packet, on every block size.
        constexpr int CrossAt = 40;
        switch (fault) {
        case NakCrossesPacket2:
            plan.faults.append(inject(2, CrossAt, nak));
            break;
        case NakCrossesLastPacket:
            plan.faults.append(inject(packets, CrossAt, nak));
            break;
        case AckOfPacket2Lost: {
            LineFault lost;
            lost.direction = LineFault::TowardProgram;
            lost.action = LineFault::Drop;
            lost.packet = 2;
            plan.faults.append(lost);
            break;
        }
        case FirstAckLate: {
            plan.faults.append(inject(1, CrossAt, crc ? QByteArray("C") : nak));
            LineFault late;
            late.direction = LineFault::TowardProgram;
            late.action = LineFault::Delay;
            late.packet = 1;
            late.delayMs = TestTime::ms(timings.ackLateMs);
            plan.faults.append(late);
            break;
        }
        default:
            // Just behind the header: the packet has all of its line time still to go.
            plan.faults.append(inject(packets, 3, ack));
            break;
        }
        if (loseInLast) {
            LineFault lost;
            lost.direction = LineFault::TowardPeer;
            lost.action = LineFault::Drop;
            lost.packet = packets;
            lost.offset = 3 + qMin(block, size - (packets - 1) * block) / 2;
            plan.faults.append(lost);
        }

        PtyProcess lrzsz;
        DevicesimProcess devicesim;
        std::unique_ptr<XModemLineRelay> line;
        if (peer == Rx) {
            QVERIFY2(lrzsz.isValid(), qPrintable(lrzsz.errorString()));
            line.reset(new XModemLineRelay(lrzsz.portName(), plan, baud));
        } else if (peer == Devicesim) {
            QVERIFY2(devicesim.start({"--link", "pty", "--role", "receive", "--check", crc ? "crc" : "sum", "--baud",
                                      QString::number(baud), "--ask-every",
                                      QString::number(TestTime::ms(timings.askEveryMs)), "--real-receiver", "--out",
                                      received, "--timeout", "600"}),
                     devicesim.told().constData());
            line.reset(new XModemLineRelay(devicesim.endPoint(), plan, baud));
        } else {
            line.reset(new XModemLineRelay(plan, baud));
        }
        QVERIFY2(line->isValid(), qPrintable(line->errorString()));

        MessageCapture log;
        SerialDevice device;
        device.setBaudRate(slow ? SerialDevice::Rate115200 : SerialDevice::Rate460800);
        QVERIFY(device.open(line->portName()).isSuccessful());
        // A stray's lateness is measured as the program measures it: from its own sending; the
        // relay forgets the clock before the device goes, however the row ends.
        line->setProgramDepartureClock([&device] { return device.lastDepartureNs(); });
        const std::unique_ptr<XModemLineRelay, void (*)(XModemLineRelay *)> forgetClock(
            line.get(), [](XModemLineRelay *relay) { relay->setProgramDepartureClock({}); });
        auto *worker = new DeviceXModemWorker(&device);
        QPointer<DeviceXModemWorker> sender(worker);
        TransferOutcome outcome;
        qint64 progress = 0;
        qint64 progressTotal = 0;
        connect(worker, &DeviceTransferWorker::transferProgress, this, [&](int done, int total, double) {
            progress = done;
            progressTotal = total;
        });
        watchTransfer(worker, &outcome, this);
        QVERIFY(worker->beginSend(m_files.path("send"), Mode(mode)));

        SerialDevice receiverDevice;
        TransferOutcome receiverOutcome;
        const bool ours = peer == OurReceiverSizeKnown || peer == OurReceiverSizeUnknown;
        if (ours) {
            receiverDevice.setBaudRate(slow ? SerialDevice::Rate115200 : SerialDevice::Rate460800);
            QVERIFY(receiverDevice.open(line->peerPortName()).isSuccessful());
            auto *receiver = new DeviceXModemWorker(&receiverDevice);
            watchTransfer(receiver, &receiverOutcome, this);
            QVERIFY(receiver->beginReceive(received, Mode(mode), peer == OurReceiverSizeKnown ? size : -1));
        } else if (peer == Rx) {
            QVERIFY2(lrzsz.start(QStringLiteral("rx"),
                                 QStringList{"-X", "-b"} + (crc ? QStringList{"-c"} : QStringList())
                                     + QStringList{"fromworker.bin"},
                                 m_files.folder()),
                     qPrintable(lrzsz.errorString()));
        }
        QVERIFY(waitUntilFinishedAndDeleted(outcome, sender, TestTime::ms(180000)));
        bool peerSucceeded;
        QByteArray peerSaid;
        if (ours) {
            QTRY_VERIFY_WITH_TIMEOUT(receiverOutcome.finishes > 0, 120000);
            peerSucceeded = receiverOutcome.success;
            peerSaid = receiverOutcome.code.toUtf8();
            receiverDevice.close();
        } else if (peer == Rx) {
            QVERIFY2(lrzsz.waitForFinished(TestTime::ms(120000)), lrzsz.stdErr().constData());
            peerSucceeded = lrzsz.exitCode() == 0;
            peerSaid = lrzsz.stdErr();
        } else {
            // A receiver left waiting for more is a failure of the row, said below; devicesim
            // then ends with its QProcess, by PID.
            devicesim.waitToBeTold("done ");
            peerSucceeded = devicesim.told().contains("done ok");
            peerSaid = devicesim.told();
        }
        device.close();
        const QByteArray whole = peer == OurReceiverSizeKnown ? file : padded(file, block);
        const bool receivedWhole = peerSucceeded && m_files.readFile("fromworker.bin") == whole;
        const QString said = QStringLiteral("worker: %1 %2; receiver: %3 (%4 bytes); faults played: %5")
                                 .arg(outcome.success ? QStringLiteral("success") : QStringLiteral("failure"),
                                      outcome.code, QString::fromLocal8Bit(peerSaid))
                                 .arg(QFileInfo(received).size())
                                 .arg(line->faultsPlayed());
        QVERIFY2(line->faultsPlayed() == plan.faults.size(), qPrintable(said));
        if (fault == StrayAckInLastPacket) {
            // The packet's line time at the row's rate: a stray that comes later is an answer.
            const qint64 packetBytes = block + (crc ? 5 : 4);
            if (line->slowestInjectionNs() >= packetBytes * 10 * 1000000000LL / baud) {
                qWarning() << "the stray ACK reached the program" << line->slowestInjectionNs() / 1000
                           << "us after the packet reached the relay";
                m_strayCameLate = true;
                return;
            }
            if (!log.contains(QStringLiteral("an ACK with no packet waiting for it, ignored"))) {
                qWarning() << "the program's link read the stray ACK after the packet's line time";
                m_strayCameLate = true;
                return;
            }
        }
        // Both sides agree: whole on both, or failed on both.
        QVERIFY2(outcome.success == peerSucceeded, qPrintable(said));
        if (outcome.success) {
            QVERIFY2(receivedWhole, qPrintable(said));
            // The progress counts what was acknowledged, once, and ends on its total.
            QCOMPARE(progress, progressTotal);
        }
    }

private slots:
    void initTestCase()
    {
        // A loaded machine answers late: the wait for a quiet line after a crossing request
        // stretches with the other limits, as the program's own round trip does.
        DeviceXModemWorker::setDefaultRoundTrip(TestTime::ms(DeviceXModemWorker::DefaultRoundTripMs));
    }

    void init() { useTimings(realTimings()); }

    // The table of faults a line plays on a send, each row with and without one byte lost in the
    // last packet: a NAK crossing packet 2 and one crossing the last packet, the ACK of packet 2
    // lost, packet 1's ACK held back after a request crossed it, a stray ACK during the last
    // packet. Sizes inside one block, on its boundaries and well past 256 packets; 1K blocks,
    // CRC-16 and 8-bit sums. Every row ends with the whole file on both sides, or with failure
    // on both: never a short file that either side calls a success, never a failure after a
    // whole file. The timings are short here; a few rows run at the program's own against rx.
    // One function a receiver and a mode, so the parts of the table run side by side.
#define FAULT_TABLE(function, peer, mode, real)                                                                        \
    void function##_data()                                                                                             \
    {                                                                                                                  \
        addFaultRows(mode, real);                                                                                      \
    }                                                                                                                  \
    void function()                                                                                                    \
    {                                                                                                                  \
        runFaultRow(peer);                                                                                             \
    }
    FAULT_TABLE(oneKTowardOurReceiverSizeKnown, OurReceiverSizeKnown, DeviceXModemWorker::XModem_1k, false)
    FAULT_TABLE(crcTowardOurReceiverSizeKnown, OurReceiverSizeKnown, DeviceXModemWorker::XModem_CRC, false)
    FAULT_TABLE(sumTowardOurReceiverSizeKnown, OurReceiverSizeKnown, DeviceXModemWorker::XModem_128, false)
    FAULT_TABLE(oneKTowardOurReceiverSizeUnknown, OurReceiverSizeUnknown, DeviceXModemWorker::XModem_1k, false)
    FAULT_TABLE(crcTowardOurReceiverSizeUnknown, OurReceiverSizeUnknown, DeviceXModemWorker::XModem_CRC, false)
    FAULT_TABLE(sumTowardOurReceiverSizeUnknown, OurReceiverSizeUnknown, DeviceXModemWorker::XModem_128, false)
    FAULT_TABLE(oneKTowardDevicesim, Devicesim, DeviceXModemWorker::XModem_1k, false)
    FAULT_TABLE(crcTowardDevicesim, Devicesim, DeviceXModemWorker::XModem_CRC, false)
    FAULT_TABLE(sumTowardDevicesim, Devicesim, DeviceXModemWorker::XModem_128, false)
    FAULT_TABLE(oneKTowardRx, Rx, DeviceXModemWorker::XModem_1k, false)
    FAULT_TABLE(crcTowardRx, Rx, DeviceXModemWorker::XModem_CRC, false)
    FAULT_TABLE(sumTowardRx, Rx, DeviceXModemWorker::XModem_128, false)
    FAULT_TABLE(oneKTowardRxAtRealTimings, Rx, DeviceXModemWorker::XModem_1k, true)
    FAULT_TABLE(sumTowardRxAtRealTimings, Rx, DeviceXModemWorker::XModem_128, true)
#undef FAULT_TABLE

    // A send as real receivers and lines make it: the receiver's repeated request crosses packet 1
    // on the line (the program reads it after packet 1 went and before its answer), and in some
    // rows one byte of a later packet or of the last one is lost on its way. The receiver is
    // devicesim as a real receiver (it asks again on every quiet second until a whole packet has
    // arrived, NAKs a lone first EOT, and here crosses packet 1 itself) or lrzsz rx, whose crossing
    // request the line puts in. Every row ends with the whole file on the receiver and success on
    // both sides: never a short file that both call a success, never a failure after a whole file.
    void aCrossingRequestCostsNoPacket_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("losePacket");
        const QList<QPair<int, QString>> modes = {{int(DeviceXModemWorker::XModem_1k), QStringLiteral("1K blocks")},
                                                  {int(DeviceXModemWorker::XModem_CRC), QStringLiteral("CRC-16")},
                                                  {int(DeviceXModemWorker::XModem_128), QStringLiteral("8-bit sum")}};
        for (const QString &peer : {QStringLiteral("devicesim"), QStringLiteral("rx")}) {
            for (const auto &mode : modes) {
                const int block = DeviceXModemWorker::blockSize(DeviceXModemWorker::XModemMode(mode.first));
                // A size that ends inside a block with no byte lost and with one lost in a later
                // packet and in the last one, and a size that ends on a block boundary with one
                // lost in its last packet.
                const int inside = block == 1024 ? 5000 : 1000;
                const int boundary = block == 1024 ? 4096 : 1024;
                for (const QPair<int, int> &run :
                     QList<QPair<int, int>>{{inside, 0}, {inside, 2}, {inside, -1}, {boundary, -1}}) {
                    const int size = run.first;
                    const int lose = run.second;
                    {
                        const QString loss = lose == 0 ? QStringLiteral("no byte lost")
                            : lose > 0                 ? QStringLiteral("a byte of packet 2 lost")
                                                       : QStringLiteral("a byte of the last packet lost");
                        QTest::newRow(qPrintable(
                            QStringLiteral("%1, %2, %3 bytes, %4").arg(peer, mode.second).arg(size).arg(loss)))
                            << peer << mode.first << size << lose;
                    }
                }
            }
        }
    }

    void aCrossingRequestCostsNoPacket()
    {
        QFETCH(QString, peer);
        QFETCH(int, mode);
        QFETCH(int, size);
        QFETCH(int, losePacket);
        constexpr int Baud = 115200;
        // Inside packet 1, well before its end, on every block size.
        constexpr int CrossAt = 40;
        const bool rx = peer == QLatin1String("rx");
        if (rx && !PtyProcess::isAvailable(QStringLiteral("rx")))
            QSKIP("rx of lrzsz is not installed (scripts/install-deps.sh installs it)");
        const bool crc = mode != DeviceXModemWorker::XModem_128;
        const int block = DeviceXModemWorker::blockSize(Mode(mode));
        const QByteArray file = fileOfSize(size);
        m_files.writeFile("send", file);
        const QString received = m_files.path("fromworker.bin");
        QFile::remove(received);

        XModemLineRelay::Plan plan;
        plan.crc = crc;
        plan.losePacket = losePacket < 0 ? (size + block - 1) / block : losePacket;
        plan.loseOffset = 3 + block / 2;
        PtyProcess lrzsz;
        DevicesimProcess devicesim;
        QString peerPort;
        if (rx) {
            QVERIFY2(lrzsz.isValid(), qPrintable(lrzsz.errorString()));
            peerPort = lrzsz.portName();
            plan.crossAt = CrossAt;
            // A checksum receiver asks with NAK; a 'C' from noise or from a receiver that tried
            // CRC first may come with it.
            plan.crossing = crc ? QByteArray("C") : QByteArray("C") + QByteArray(1, DeviceXModemWorker::NAK);
        } else {
            QVERIFY2(devicesim.start({"--link", "pty", "--role", "receive", "--check", crc ? "crc" : "sum", "--baud",
                                      QString::number(Baud), "--ask-every", "300", "--real-receiver", "--cross-at",
                                      QString::number(CrossAt), "--out", received, "--timeout", "600"}),
                     devicesim.told().constData());
            peerPort = devicesim.endPoint();
        }
        XModemLineRelay line(peerPort, plan, Baud);
        QVERIFY2(line.isValid(), qPrintable(line.errorString()));

        SerialDevice device;
        QVERIFY(device.open(line.portName()).isSuccessful());
        auto *worker = new DeviceXModemWorker(&device);
        TransferOutcome outcome;
        watchTransfer(worker, &outcome, this);
        QVERIFY(worker->beginSend(m_files.path("send"), Mode(mode)));
        // rx asks once at its start and then only every 14 s: it starts once the program listens.
        if (rx) {
            QVERIFY2(lrzsz.start(QStringLiteral("rx"),
                                 QStringList{"-X", "-b"} + (crc ? QStringList{"-c"} : QStringList())
                                     + QStringList{"fromworker.bin"},
                                 m_files.folder()),
                     qPrintable(lrzsz.errorString()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finishes > 0, 120000);
        bool peerSucceeded;
        QByteArray peerSaid;
        if (rx) {
            QVERIFY2(lrzsz.waitForFinished(TestTime::ms(60000)), lrzsz.stdErr().constData());
            peerSucceeded = lrzsz.exitCode() == 0;
            peerSaid = lrzsz.stdErr();
        } else {
            devicesim.waitToBeTold("done ");
            peerSucceeded = devicesim.told().contains("done ok");
            peerSaid = devicesim.told();
            QVERIFY(devicesim.process().state() == QProcess::NotRunning
                    || devicesim.process().waitForFinished(TestTime::ms(60000)));
        }
        device.close();
        const QString said = QStringLiteral("worker: %1 %2; receiver: %3")
                                 .arg(outcome.success ? QStringLiteral("success") : QStringLiteral("failure"),
                                      outcome.code, QString::fromLocal8Bit(peerSaid));
        QVERIFY2(rx ? line.crossed() : devicesim.told().contains("crossed"), "no request crossed packet 1");
        QVERIFY2(losePacket == 0 || line.lost(), "no byte was lost");
        QVERIFY2(outcome.success, qPrintable(said));
        QVERIFY2(peerSucceeded, qPrintable(said));
        // XMODEM pads the last block; both receivers keep the padding.
        QVERIFY2(m_files.readFile("fromworker.bin") == padded(file, block), qPrintable(said));
    }
};

FERROW_TEST_MAIN(TestXModemCrossing)
#include "tst_xmodemcrossing.moc"
