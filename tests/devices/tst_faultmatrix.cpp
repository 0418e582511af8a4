// Every link under every fault: a transfer ends in bounded time with exactly one finish, a
// failure carries a code, no partial or wrong file is left in place, the log stays bounded, and
// the same device object opens again and moves a file cleanly afterwards.
#include "core/errorprovider.h"
#include "devices/transfers/devicexmodemworker.h"
#include "devices/links/network/multicastdevice.h"
#include "devices/links/serial/serialdevice.h"
#include "devices/links/network/tcpdevice.h"
#include "tools/simulators/deterministicbytes.h"
#include "tools/simulators/multicastdevicesimulator.h"
#include "tests/support/privatenetwork.h"
#include "tools/simulators/ptydevicesimulator.h"
#include "tools/simulators/tcpdevicesimulator.h"
#include "tests/support/devices/crossingline.h"
#include "tests/support/devices/transferfolder.h"
#include "tests/support/devices/transferoutcome.h"
#include "tools/simulators/xmodemengine.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QElapsedTimer>

#include <QPointer>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {
constexpr int FileSize = 6 * 1024 + 300;
constexpr int BlockSize = 1024;
// More than any fault needs: retries, their timeouts (shortened below) and a slow machine.
constexpr int FinishWithinMs = 20000;
// A transfer that fails logs its failure, the worker's retries and the link's report; a flood
// (a line per byte or per poll) runs into the hundreds.
constexpr int MaxLogLines = 60;
// How long the rest of a packet that a request crossed takes to reach the device.
constexpr int CrossingLineMs = 50;

QByteArray fileContent(int size = FileSize)
{
    return DeterministicBytes::noise(size, 0x1234567u);
}

// One kind of link with its simulated device: the program's Device stays the same object for the
// whole test; the device behind it can be unplugged and plugged back (a new device where the link
// cannot be revived, as a pty whose master has closed).
class SimulatedLink
{
public:
    virtual ~SimulatedLink() = default;
    virtual QString skipReason() const { return QString(); }
    virtual Device *device() = 0;
    virtual QString endPoint() const = 0;
    // Routes what the program sends to the engine and the engine's answers back (through a
    // CrossingLine, so that a request the engine sends crossing packet 1 reaches the program
    // before the answer to the packet).
    virtual void attach(XModemEngine *engine) = 0;
    virtual void sendToProgram(const QByteArray &bytes) = 0;
    // Pulls the device; safe to call from the simulator's own thread.
    virtual void unplug() = 0;
    virtual void plugBackIn() { }

    bool open()
    {
        QSignalSpy opened(device(), &Device::opened);
        const StatusResult result = device()->open(endPoint());
        if (result.isFailure()) {
            qWarning() << "open failed:" << result.errorString();
            return false;
        }
        return device()->isOpen() || opened.wait(10000);
    }
    std::shared_ptr<CrossingLine> lineTo(XModemEngine *engine)
    {
        m_line = std::make_shared<CrossingLine>(
            engine, [this](const QByteArray &bytes) { sendToProgram(bytes); }, CrossingLineMs);
        return m_line;
    }

    // Closing finishes from the event loop; the device opens again only once it has.
    bool close()
    {
        if (device()->isOpen())
            device()->close();
        QElapsedTimer clock;
        clock.start();
        while ((device()->isOpen() || device()->isClosing()) && clock.elapsed() < 10000)
            QTest::qWait(10);
        return !device()->isOpen() && !device()->isClosing();
    }

private:
    std::shared_ptr<CrossingLine> m_line;
};

class PtyLink : public SimulatedLink
{
public:
    PtyLink() { plugBackIn(); }
    QString skipReason() const override
    {
        return m_simulator->isValid() ? QString() : QStringLiteral("no pseudo-terminal: ") + m_simulator->errorString();
    }
    Device *device() override { return &m_device; }
    QString endPoint() const override { return m_simulator->portName(); }
    void attach(XModemEngine *engine) override
    {
        m_simulator->setResponder([line = lineTo(engine)](const QByteArray &bytes) { return line->onWritten(bytes); });
    }
    void sendToProgram(const QByteArray &bytes) override { m_simulator->send(bytes); }
    void unplug() override
    {
        // The engine calls this on the pty's thread, whose own unplug waits for that thread.
        PtyDeviceSimulator *simulator = m_simulator.get();
        QMetaObject::invokeMethod(
            simulator, [simulator] { simulator->unplug(); }, Qt::QueuedConnection);
    }
    void plugBackIn() override { m_simulator = std::make_unique<PtyDeviceSimulator>(); }

private:
    SerialDevice m_device;
    std::unique_ptr<PtyDeviceSimulator> m_simulator;
};

class TcpLink : public SimulatedLink
{
public:
    QString skipReason() const override
    {
        return m_simulator.isListening() ? QString()
                                         : QStringLiteral("cannot listen on loopback: ") + m_simulator.errorString();
    }
    Device *device() override { return &m_device; }
    QString endPoint() const override { return m_simulator.endPoint(); }
    void attach(XModemEngine *engine) override
    {
        m_simulator.setResponder([line = lineTo(engine)](const QByteArray &bytes) { return line->onWritten(bytes); });
    }
    void sendToProgram(const QByteArray &bytes) override { m_simulator.send(bytes); }
    void unplug() override
    {
        TcpDeviceSimulator *simulator = &m_simulator;
        QMetaObject::invokeMethod(
            simulator, [simulator] { simulator->hangUp(); }, Qt::QueuedConnection);
    }

private:
    TcpDevice m_device;
    TcpDeviceSimulator m_simulator;
};

// UDP has no connection to lose: a pulled device simply stops answering, and is heard again once
// it is back. Only inside the private network namespace, where the group traffic stays.
class MulticastLink : public SimulatedLink
{
public:
    MulticastLink()
    {
        m_skip = PrivateNetwork::skipReason();
        if (!m_skip.isEmpty())
            return;
        const QHostAddress program(QStringLiteral("127.0.0.1"));
        const QHostAddress group(QStringLiteral("239.255.70.9"));
        const quint16 port = MulticastDeviceSimulator::freePort(program);
        m_endPoint =
            program.toString() + QLatin1Char('/') + group.toString() + QLatin1Char(':') + QString::number(port);
        m_simulator =
            std::make_unique<MulticastDeviceSimulator>(group, port, QHostAddress(QStringLiteral("127.0.0.2")));
        if (!m_simulator->isValid())
            m_skip = QStringLiteral("no multicast simulator: ") + m_simulator->errorString();
        else
            m_simulator->setAnswerTo(MulticastDeviceSimulator::AnswerSender);
    }
    QString skipReason() const override { return m_skip; }
    Device *device() override { return &m_device; }
    QString endPoint() const override { return m_endPoint; }
    void attach(XModemEngine *engine) override
    {
        bool *plugged = &m_plugged;
        m_simulator->setResponder([line = lineTo(engine), plugged](const QByteArray &datagram) {
            return *plugged ? line->onWritten(datagram) : QByteArray();
        });
    }
    void sendToProgram(const QByteArray &bytes) override
    {
        if (m_plugged && !bytes.isEmpty())
            m_simulator->sendToGroup(bytes);
    }
    void unplug() override { m_plugged = false; }
    void plugBackIn() override { m_plugged = true; }

private:
    MulticastDevice m_device;
    std::unique_ptr<MulticastDeviceSimulator> m_simulator;
    QString m_endPoint;
    QString m_skip;
    bool m_plugged = true;
};

std::unique_ptr<SimulatedLink> makeLink(const QString &name)
{
    if (name == QLatin1String("pty"))
        return std::make_unique<PtyLink>();
    if (name == QLatin1String("multicast"))
        return std::make_unique<MulticastLink>();
    return std::make_unique<TcpLink>();
}

enum class Expect { Failure, Success };

struct Fault
{
    QString name;
    Expect expect;
    // Sets the engine's faults; the engine sends when the program receives, and receives when
    // the program sends.
    std::function<void(XModemFaults &, bool programSends)> apply;
};

QList<Fault> faults()
{
    return {
        {QStringLiteral("unplug mid-transfer"), Expect::Failure, [](XModemFaults &f, bool) { f.unplugAt = 3; }},
        // Stray bytes on the line must neither stop nor corrupt the file.
        {QStringLiteral("noise bytes"), Expect::Success,
         [](XModemFaults &f, bool programSends) {
             const QByteArray noise("\x13\x11\x00\xff\x7f noise", 12);
             if (programSends)
                 f.noiseBeforeAnswer.insert(2, noise);
             else
                 f.noiseBeforePacket.insert(2, noise);
         }},
        // Every attempt at packet 2 is refused: the device answers NAK, or sends it damaged so
        // that the program keeps answering NAK.
        {QStringLiteral("NAK storm"), Expect::Failure,
         [](XModemFaults &f, bool programSends) {
             if (programSends)
                 f.nakPacket.insert(2, 1000);
             else
                 f.corruptPacket.insert(2, 1000);
         }},
        {QStringLiteral("CAN"), Expect::Failure, [](XModemFaults &f, bool) { f.cancelAt = 3; }},
        {QStringLiteral("silence"), Expect::Failure, [](XModemFaults &f, bool) { f.silentFrom = 3; }},
        // A single CAN is line noise; only two in a row cancel.
        {QStringLiteral("lone CAN"), Expect::Success,
         [](XModemFaults &f, bool programSends) {
             if (programSends)
                 f.noiseAfterAnswer.insert(2, QByteArray(1, DeviceXModemWorker::CAN));
             else
                 f.noiseBeforePacket.insert(2, QByteArray(1, DeviceXModemWorker::CAN));
         }},
        // A packet whose first byte is lost must not be read as headers (the program receives);
        // an answer that is lost is waited for and the packet sent again (the program sends).
        {QStringLiteral("lost packet header"), Expect::Success,
         [](XModemFaults &f, bool programSends) {
             if (programSends) {
                 f.loseAckOf.insert(2);
             } else {
                 f.loseHeaderOf.insert(2);
                 f.loseHeaderOf.insert(4);
             }
         }},
        // Thousands of noise bytes: the file arrives and the log stays a few lines long.
        {QStringLiteral("noise flood"), Expect::Success,
         [](XModemFaults &f, bool programSends) {
             QByteArray flood;
             for (int i = 0; i < 5000; ++i)
                 flood.append(char(0x44 + i % 0x30)); // 'D' to 's': no control byte, no 'C'
             if (programSends)
                 f.noiseBeforeAnswer.insert(2, flood);
             else
                 f.noiseBeforePacket.insert(2, flood);
         }},
        // A request crosses packet 1 on the line (the program sends: the device asks again after
        // part of the packet reached it, and the program reads that before the packet's ACK), or
        // the device sends packet 1 twice, as a sender that took such a request for a new start
        // does (the program receives): packet 1 is taken once and the file arrives whole.
        {QStringLiteral("request crossing packet 1"), Expect::Success,
         [](XModemFaults &f, bool programSends) {
             if (programSends) {
                 f.crossRequestAt = 40;
                 f.nakFirstEot = true;
             } else
                 f.duplicatePacket.insert(1);
         }},
        // The device answers with something that is not the answer (a garbled ACK, a packet cut
        // short): the program asks again and the file arrives whole.
        {QStringLiteral("device error reply"), Expect::Success,
         [](XModemFaults &f, bool programSends) {
             if (programSends) {
                 for (int packet = 1; packet <= 4; ++packet)
                     f.garbleAckOf.insert(packet);
             } else {
                 f.truncatePacket.insert(2, 100);
             }
         }},
    };
}
} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    TransferFolder m_files;

    struct Outcome : TransferOutcome
    {
        int logLines = 0;
        QByteArray deviceReceived;
        bool deviceSucceeded = false;
    };

    // One transfer over the link with the engine on the device's side.
    Outcome transfer(SimulatedLink &link, XModemEngine *engine, bool programSends, const QString &target)
    {
        Outcome outcome;
        link.attach(engine);
        MessageCapture capture;
        QPointer<DeviceXModemWorker> worker = new DeviceXModemWorker(link.device());
        watchTransfer(worker.data(), &outcome, this);
        bool began;
        if (programSends) {
            began = worker->beginSend(m_files.path(QStringLiteral("source.bin")), DeviceXModemWorker::XModem_1k);
            link.sendToProgram(engine->start());
        } else {
            began = worker->beginReceive(target, DeviceXModemWorker::XModem_1k, FileSize);
        }
        if (!began)
            qWarning() << "the transfer did not begin";
        outcome.finishes = 0;
        waitUntilFinishedAndDeleted(outcome, worker, FinishWithinMs);
        if (worker)
            qWarning() << "the worker has not finished within" << FinishWithinMs << "ms";
        outcome.logLines = capture.items().size();
        outcome.deviceReceived = engine->received();
        outcome.deviceSucceeded = engine->succeeded();
        return outcome;
    }

private slots:
    void initTestCase()
    {
        m_files.writeFile(QStringLiteral("source.bin"), fileContent());
        // Faults are found by timeouts; the real ones are seconds long.
        DeviceXModemWorker::setDefaultTimeouts(400, 300);
        DeviceTransferWorker::setDefaultIdleTimeout(5000);
    }

    void faultsEndCleanlyAndTheDeviceWorksAgain_data()
    {
        QTest::addColumn<QString>("linkName");
        QTest::addColumn<int>("faultIndex");
        QTest::addColumn<bool>("programSends");
        const QList<Fault> all = faults();
        for (const QString &link : {QStringLiteral("pty"), QStringLiteral("tcp"), QStringLiteral("multicast")}) {
            for (int i = 0; i < all.size(); ++i) {
                for (bool programSends : {true, false}) {
                    const QString name = QStringLiteral("%1, %2, program %3")
                                             .arg(link, all.at(i).name,
                                                  programSends ? QStringLiteral("sends") : QStringLiteral("receives"));
                    QTest::newRow(qPrintable(name)) << link << i << programSends;
                }
            }
        }
    }

    void faultsEndCleanlyAndTheDeviceWorksAgain()
    {
        QFETCH(QString, linkName);
        QFETCH(int, faultIndex);
        QFETCH(bool, programSends);
        const Fault fault = faults().at(faultIndex);
        std::unique_ptr<SimulatedLink> link = makeLink(linkName);
        if (!link->skipReason().isEmpty())
            QSKIP(qPrintable(link->skipReason()));

        const QByteArray content = fileContent();
        const QString target = m_files.path(QStringLiteral("received.bin"));
        // A file from an earlier transfer is in place; a failed receive must leave it as it was.
        m_files.writeFile(QStringLiteral("received.bin"), "earlier file");

        QVERIFY(link->open());
        std::unique_ptr<XModemEngine> engine(programSends ? XModemEngine::receiver(XModemEngine::Crc)
                                                          : XModemEngine::sender(content, BlockSize));
        fault.apply(engine->faults, programSends);
        SimulatedLink *raw = link.get();
        engine->unplug = [raw] { raw->unplug(); };

        const Outcome outcome = transfer(*link, engine.get(), programSends, target);
        QCOMPARE(outcome.finishes, 1);
        QVERIFY2(outcome.logLines <= MaxLogLines, qPrintable(QStringLiteral("%1 log lines").arg(outcome.logLines)));
        QVERIFY(m_files.partialFiles().isEmpty());
        const QByteArray inPlace = m_files.readFile(QStringLiteral("received.bin"));
        if (fault.expect == Expect::Failure) {
            QVERIFY(!outcome.success);
            QVERIFY(!outcome.code.isEmpty());
            QCOMPARE(inPlace, QByteArray("earlier file"));
        } else {
            QVERIFY2(outcome.success, qPrintable(outcome.code));
            if (programSends) {
                // The device took the end as well: a send is a success only on the EOT's answer.
                QVERIFY(outcome.deviceSucceeded);
                QCOMPARE(outcome.deviceReceived.left(content.size()), content);
            } else {
                QCOMPARE(inPlace, content);
            }
        }

        // The same device object opens again (after a replug where it was pulled) and works.
        QVERIFY(link->close());
        if (fault.name == QLatin1String("unplug mid-transfer"))
            link->plugBackIn();
        QVERIFY(link->open());
        std::unique_ptr<XModemEngine> clean(programSends ? XModemEngine::receiver(XModemEngine::Crc)
                                                         : XModemEngine::sender(content, BlockSize));
        const Outcome again = transfer(*link, clean.get(), programSends, target);
        QCOMPARE(again.finishes, 1);
        QVERIFY2(again.success, qPrintable(again.code));
        if (programSends) {
            QCOMPARE(again.deviceReceived.left(content.size()), content);
        } else {
            QCOMPARE(m_files.readFile(QStringLiteral("received.bin")), content);
        }
        link->close();
    }
};

// The multicast rows need the private network namespace; the process enters one before the
// tests run (the other links work the same inside it).
FERROW_PRIVATE_NETWORK_TEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
