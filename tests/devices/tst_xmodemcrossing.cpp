// A send as real receivers and lines make it: the real worker over the real SerialDevice on a
// pty at 115200 baud, to devicesim as a real receiver or to lrzsz rx, through a line that crosses
// packet 1 with a request and loses a byte now and then.
#include "core/errorprovider.h"
#include "devices/links/serial/serialdevice.h"
#include "devices/transfers/devicexmodemworker.h"
#include "tests/support/devices/transferfolder.h"
#include "tests/support/devices/transferoutcome.h"
#include "tests/support/devices/xmodemlinerelay.h"
#include "tests/support/testmain.h"
#include "tests/support/testtime.h"
#include "tools/simulators/deterministicbytes.h"
#include "tools/simulators/ptyprocess.h"

#include <QFile>
#include <QProcess>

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

private slots:
    void initTestCase()
    {
        // A loaded machine answers late: the wait for a quiet line after a crossing request
        // stretches with the other limits, as the program's own round trip does.
        DeviceXModemWorker::setDefaultRoundTrip(TestTime::ms(DeviceXModemWorker::DefaultRoundTripMs));
    }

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
