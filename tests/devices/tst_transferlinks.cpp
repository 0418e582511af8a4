// Transfers over real links: the XMODEM and raw file workers on a SerialDevice against the
// simulator engines behind a pseudo-terminal, the raw file over loopback TCP and UDP multicast,
// and XMODEM against the lrzsz tools (sx, rx) on the far side of a pseudo-terminal. (XMODEM over
// TCP and multicast under every fault runs in tst_faultmatrix.)

#include "core/errorprovider.h"
#include "devices/transfers/devicefileworker.h"
#include "devices/transfers/devicexmodemworker.h"
#include "devices/links/network/multicastdevice.h"
#include "devices/links/serial/serialdevice.h"
#include "devices/links/network/tcpdevice.h"
#include "tools/simulators/deterministicbytes.h"
#include "tools/simulators/handheldengine.h"
#include "tools/simulators/multicastdevicesimulator.h"
#include "tests/support/privatenetwork.h"
#include "tools/simulators/ptydevicesimulator.h"
#include "tools/simulators/ptyprocess.h"
#include "tools/simulators/rawfileengine.h"
#include "tools/simulators/tcpdevicesimulator.h"
#include "tests/support/devices/transferfolder.h"
#include "tests/support/devices/transferoutcome.h"
#include "tools/simulators/xmodemengine.h"
#include "tests/support/testmain.h"
#include "tests/support/testtime.h"

#include <QFile>
#include <QProcess>
#include <QPointer>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {
using Mode = DeviceXModemWorker::XModemMode;

// The seed depends on the size alone, so a size gives the same request in each run, and two sizes
// give two seeds.
QByteArray fileOfSize(int size)
{
    return DeterministicBytes::noise(size, 0x9E3779B9u ^ quint32(size));
}
} // namespace

// The tests share one shape. A simulator or a real tool takes the far side of the link, a worker
// runs on the opened device, watchTransfer fills a TransferOutcome, and the test spins the event
// loop until finishes is above 0. Then it compares the files at both ends. The outcome's code is
// usually compared before the success flag, so that a failure prints its code.
class TestTransferLinks : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    // Shared by the tests, which write "send" or "target" afresh before using it. A target that
    // starts as "earlier" shows whether a receive replaced the file or, after a failure, left it
    // alone.
    TransferFolder m_files;

    // The received file is the sent one, followed by nothing but the padding of its last block.
    static bool isPaddedCopy(const QByteArray &received, const QByteArray &sent)
    {
        // XMODEM carries no file length, so a receiver that was not told the size keeps the
        // padding of the last block. 3000 bytes in 128-byte blocks fill 24 of them, 3072 bytes,
        // leaving 72 bytes of 0x1A. A remainder of 1024 or more would be a whole extra block and
        // is refused; no remainder at all passes.
        if (!received.startsWith(sent))
            return false;
        const QByteArray rest = received.mid(sent.size());
        return rest.size() < 1024 && rest.count(char(0x1A)) == rest.size();
    }

private slots:
    void init()
    {
        // These defaults are static and so outlive a test; setting them before each test and data
        // row gives each the same timing.
        DeviceTransferWorker::setDefaultIdleTimeout(DeviceTransferWorker::DefaultIdleTimeoutMs);
        DeviceXModemWorker::setDefaultTimeouts(DeviceXModemWorker::DefaultReplyTimeoutMs,
                                               DeviceXModemWorker::DefaultCharacterTimeoutMs);
    }

    void sendingToTheSimulatorOverAPseudoTerminal()
    {
        PtyDeviceSimulator simulator;
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        // The responder captures this shared pointer by value, so the engine lives as long as
        // either the responder or the test needs it.
        std::shared_ptr<XModemEngine> engine(XModemEngine::receiver(XModemEngine::Crc));
        // Faults are planted at packet 3 and after answer 5, where a stray line ending follows the
        // answer. The send has to get past both and still deliver the file whole.
        engine->faults.nakPacket[3] = 2;
        engine->faults.noiseAfterAnswer[5] = "\r\n";
        simulator.setResponder([engine](const QByteArray &received) { return engine->onReceived(received); });
        const QByteArray file = fileOfSize(5000);
        m_files.writeFile("send", file);

        SerialDevice device;
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        auto *worker = new DeviceXModemWorker(&device);
        TransferOutcome outcome;
        watchTransfer(worker, &outcome, this);
        QVERIFY(worker->beginSend(m_files.path("send"), DeviceXModemWorker::XModem_1k));
        // In XMODEM the receiver speaks first. Its opening request goes out after beginSend, when
        // a worker is there to hear it.
        simulator.send(engine->start());
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finishes > 0, 30000);
        QCOMPARE(outcome.code, QString());
        QVERIFY(outcome.success);
        QVERIFY(engine->succeeded());
        QVERIFY(isPaddedCopy(engine->received(), file));
        device.close();
    }

    // devicesim, which the transfer benchmark sends to, keeps its line up until the program has
    // read its last answer. Here the program stands still from its EOT until devicesim has done
    // with its side of the exchange, as a program the machine leaves unscheduled would: the ACK
    // of the EOT still reaches it. (A pty whose device end closes throws away what the program
    // has not read, and the send then ended with the link's failure.)
    void aSendToDevicesimEndsWellWhenTheProgramReadsTheLastAnswerLate()
    {
        QProcess simulator;
        simulator.start(QStringLiteral(FERROW_DEVICESIM_PATH),
                        {"--link", "pty", "--role", "receive", "--check", "crc", "--ask-every", "150"});
        // Collects the whole output across the calls of waitToBeTold, so a later call finds words
        // that arrived together with an earlier answer.
        QByteArray told;
        // Blocks in waitForReadyRead without running the test's event loop, which is what makes
        // the program stand still. It gives up when the process ends or stays quiet for the time
        // limit. The read after the loop picks up output left over from a process that has already
        // ended.
        const auto waitToBeTold = [&](const QByteArray &what) {
            while (!told.contains(what) && simulator.state() != QProcess::NotRunning
                   && simulator.waitForReadyRead(TestTime::ms(30000)))
                told += simulator.readAllStandardOutput();
            told += simulator.readAllStandardOutput();
            return told.contains(what);
        };
        // Waits for the full first line, so that the newline searched for below exists.
        QVERIFY2(waitToBeTold("\n"), told.constData());
        QVERIFY2(told.startsWith("endpoint "), told.constData());
        // "endpoint " is 9 characters long, and the name runs from there to the newline. In
        // "endpoint /dev/pts/4" the newline is at 19, so 19 - 9 = 10 characters are taken.
        const QString endPoint = QString::fromLocal8Bit(told.mid(9, told.indexOf('\n') - 9).trimmed());
        // Whole blocks: the progress counts no padding, so it reaches its total only with the EOT.
        const QByteArray file = fileOfSize(3 * 1024);
        m_files.writeFile("send", file);

        SerialDevice device;
        QVERIFY(device.open(endPoint).isSuccessful());
        auto *worker = new DeviceXModemWorker(&device);
        TransferOutcome outcome;
        watchTransfer(worker, &outcome, this);
        bool endHeard = false;
        // Runs inside the worker's signal, on the same thread, so the worker cannot read the last
        // ACK until this returns. Progress below the total passes straight through, and endHeard
        // keeps a repeated final report from blocking again.
        connect(worker, &DeviceTransferWorker::transferProgress, this, [&](int transferred, int total) {
            if (transferred < total || endHeard)
                return;
            // Stays false if devicesim ends or falls silent without the words; the test then fails
            // below and prints the output collected so far.
            endHeard = waitToBeTold("done ok");
            // Until devicesim waits for the program, or has ended.
            waitToBeTold("lingering");
        });
        // No opening request is sent from here: devicesim runs on its own and does the asking.
        QVERIFY(worker->beginSend(m_files.path("send"), DeviceXModemWorker::XModem_1k));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finishes > 0, 30000);
        QVERIFY2(endHeard, told.constData());
        QCOMPARE(outcome.code, QString());
        QVERIFY(outcome.success);
        // Once the answer is read, devicesim ends by itself.
        QVERIFY(simulator.state() == QProcess::NotRunning || simulator.waitForFinished(TestTime::ms(30000)));
        // The exit code means something only once the process has ended. The check above looks at
        // the state first because waitForFinished returns false for a process that is no longer
        // running.
        QCOMPARE(simulator.exitCode(), 0);
        device.close();
    }

    void receivingFromTheSimulatorOverAPseudoTerminal()
    {
        PtyDeviceSimulator simulator;
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        simulator.setLineRate(115200);
        const QByteArray file = fileOfSize(3000);
        std::shared_ptr<XModemEngine> engine(XModemEngine::sender(file, 1024));
        // Packet 2 is set to come twice, and the bytes 0x04 and 0x18, EOT and CAN in XMODEM, stand
        // before packet 3. A receiver that stored the repeat or believed the stray bytes would end
        // with a wrong file or end too early.
        engine->faults.duplicatePacket.insert(2);
        engine->faults.noiseBeforePacket[3] = QByteArray("\x04\x18", 2);
        simulator.setResponder([engine](const QByteArray &received) { return engine->onReceived(received); });
        m_files.writeFile("target", "earlier");

        SerialDevice device;
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        auto *worker = new DeviceXModemWorker(&device);
        TransferOutcome outcome;
        watchTransfer(worker, &outcome, this);
        // Given the size, the worker can cut the padding: three blocks of 1024 carry 3072 bytes,
        // and the target must hold exactly 3000. The worker also makes the first request, so the
        // simulator needs no push.
        QVERIFY(worker->beginReceive(m_files.path("target"), DeviceXModemWorker::XModem_1k, file.size()));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finishes > 0, 30000);
        QCOMPARE(outcome.code, QString());
        QCOMPARE(m_files.readFile("target"), file);
        device.close();
    }

    // A sender that ends before the known size is reached is told so: the receive fails with
    // DTW_015 only once its CAN CAN has been written to the port, and the CAN CAN reaches the
    // sender although the port is closed on the failure at once, as a script does. (A sender
    // never told goes on repeating itself into the line.)
    void aShortFileFailsAndItsCancelReachesTheSenderBeforeThePortCloses()
    {
        PtyDeviceSimulator simulator;
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        simulator.setLineRate(115200);
        const QByteArray file = fileOfSize(1000);
        std::shared_ptr<XModemEngine> engine(XModemEngine::sender(file, 128));
        // Four packets of 128 bytes are 512 of the 1000 bytes the receive was told to expect.
        engine->faults.endAfterPacket = 4;
        simulator.setResponder([engine](const QByteArray &received) { return engine->onReceived(received); });
        m_files.writeFile("target", "earlier");

        SerialDevice device;
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        auto *worker = new DeviceXModemWorker(&device);
        // What the port confirmed written, each write's count, until the worker finished.
        QList<int> writtenBeforeTheEnd;
        // Set when the worker finishes and before the port is closed, so a write confirmed only
        // during the close is not counted as written in time.
        bool ended = false;
        connect(&device, &Device::wrote, this, [&](int count) {
            if (!ended)
                writtenBeforeTheEnd.append(count);
        });
        TransferOutcome outcome;
        // Closes the port from within the finish handler, the earliest moment a caller could do
        // it.
        watchTransfer(worker, &outcome, this, [&](bool) {
            ended = true;
            device.close();
        });
        QVERIFY(worker->beginReceive(m_files.path("target"), DeviceXModemWorker::XModem_CRC, file.size()));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finishes > 0, 30000);
        QCOMPARE(outcome.code, QStringLiteral("DTW_015"));
        QVERIFY(!writtenBeforeTheEnd.isEmpty());
        // The last confirmed write has 2 bytes, the CAN CAN. Had the worker finished first, the
        // last count would belong to an earlier answer.
        QCOMPARE(writtenBeforeTheEnd.last(), 2);
        // The close goes on after the call returns, so both flags are awaited before asking
        // whether the cancel reached the engine.
        QTRY_VERIFY_WITH_TIMEOUT(!device.isOpen() && !device.isClosing(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(engine->cancelledByPeer(), 5000);
        // The 512 bytes that did arrive must not replace the earlier file.
        QCOMPARE(m_files.readFile("target"), QByteArray("earlier"));
    }

    void anUnpluggedPortEndsTheTransferAndKeepsTheEarlierFile()
    {
        PtyDeviceSimulator simulator;
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        const QByteArray file = fileOfSize(4000);
        std::shared_ptr<XModemEngine> engine(XModemEngine::sender(file, 128));
        simulator.setResponder([engine](const QByteArray &received) { return engine->onReceived(received); });
        m_files.writeFile("target", "earlier");

        SerialDevice device;
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        auto *worker = new DeviceXModemWorker(&device);
        TransferOutcome outcome;
        watchTransfer(worker, &outcome, this);
        QSignalSpy progress(worker, &DeviceTransferWorker::transferProgress);
        QVERIFY(worker->beginReceive(m_files.path("target"), DeviceXModemWorker::XModem_CRC, file.size()));
        // 4000 bytes need 32 blocks of 128, so after three progress reports the transfer is well
        // under way but not near its end when the port goes.
        QTRY_VERIFY_WITH_TIMEOUT(progress.count() >= 3, 20000);
        simulator.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finishes > 0, 30000);
        QCOMPARE(outcome.finishes, 1);
        QVERIFY(!outcome.success);
        QCOMPARE(m_files.readFile("target"), QByteArray("earlier"));
        // The blocks received before the unplug must not be left behind as a partial file either.
        QCOMPARE(m_files.partialFiles(), QStringList());
    }

    // A handheld's load on its serial line: the line protocol before and after an XMODEM send on
    // one link. The handheld's "READY" comes with its first 'C' in one chunk and its "DONE" line
    // right behind its last ACK; the line read must leave the 'C' to the worker, and the worker
    // the "DONE" line to the line read that follows it.
    void aLoadBetweenTwoLinesOfTheHandheldLosesNoByte()
    {
        PtyDeviceSimulator simulator;
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        auto handheld = std::make_shared<HandheldEngine>(QStringLiteral("SER0000001"), HandheldEngine::XModem);
        simulator.setResponder([handheld](const QByteArray &received) { return handheld->onReceived(received); });
        const QByteArray file = fileOfSize(5000);
        m_files.writeFile("send", file);

        SerialDevice device;
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        QStringList lines;
        // Says who owns the incoming bytes. While it is true readLines takes nothing from the
        // buffer, so the worker gets the bytes.
        bool transferring = false;
        TransferOutcome outcome;
        // A std::function and not a plain lambda, because the finish handler inside it has to call
        // it again.
        std::function<void()> readLines = [&] {
            while (!transferring) {
                // Matches only up to a newline. Without a complete line the result is empty and
                // the bytes wait for the next push. A blank line is not empty here, as it still
                // has its newline, and so does not stop the loop.
                const QString line = device.readStringWithPattern(QStringLiteral("[^\\n]*\\n"));
                if (line.isEmpty())
                    return;
                lines << line.trimmed();
                if (lines.last() != QLatin1String("READY"))
                    continue;
                auto *worker = new DeviceXModemWorker(&device);
                // "DONE" may already be in the buffer when the worker finishes, and then no
                // further push would announce it. So the flag is cleared first and the lines are
                // read again at once.
                watchTransfer(worker, &outcome, this, [&](bool) {
                    transferring = false;
                    readLines();
                });
                // Set before beginSend, since a start that fails can finish the worker, and clear
                // the flag, during that call. Set afterwards, it would stay true and block the
                // line reader for good.
                transferring = true;
                // A start that fails finishes the worker with its code, which the test shows.
                worker->beginSend(m_files.path("send"), DeviceXModemWorker::XModem_1k);
            }
        };
        // Connected before the command is written, so the first answer cannot slip by.
        connect(&device, &Device::pushedBuffer, this, readLines);
        device.write(QByteArray("LOAD send 5000\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finishes > 0, 30000);
        QCOMPARE(outcome.code, QString());
        QVERIFY(outcome.success);
        // The worker may finish on its last ACK before the "DONE" line has arrived, so the lines
        // are awaited and not just compared.
        QTRY_COMPARE(lines, (QStringList{"READY", "DONE send 5000"}));
        // The stored file is compared exactly, without padding; the command told the handheld the
        // size, 5000.
        QCOMPARE(handheld->storedFile(QStringLiteral("send")), file);
        QCOMPARE(device.bytesInBuffer(), qint64(0));
        device.close();
    }

    void rawFileSentOverAPseudoTerminal()
    {
        PtyDeviceSimulator simulator;
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        auto engine = std::make_shared<RawFileEngine>();
        simulator.setResponder([engine](const QByteArray &received) { return engine->onReceived(received); });
        const QByteArray file = fileOfSize(20000);
        m_files.writeFile("send", file);

        SerialDevice device;
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        auto *worker = new DeviceFileWorker(&device);
        worker->setSendPacketDelay(5);
        TransferOutcome outcome;
        watchTransfer(worker, &outcome, this);
        QVERIFY(worker->beginSend(m_files.path("send")));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finishes > 0, 30000);
        QCOMPARE(outcome.code, QString());
        // The worker can finish before the far side has read all it was sent, so the engine gets
        // time of its own.
        QTRY_VERIFY_WITH_TIMEOUT(engine->isComplete(), 20000);
        QCOMPARE(engine->file(), file);
        // The stream is 12 bytes longer than the file, 20012 for 20000. Comparing the total also
        // shows that nothing was sent twice or added.
        QCOMPARE(engine->stream().size(), file.size() + 12);
        device.close();
    }

    void rawFileReceivedOverAPseudoTerminal()
    {
        PtyDeviceSimulator simulator;
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        simulator.setLineRate(460800);
        const QByteArray file = fileOfSize(20000);
        m_files.writeFile("target", "earlier");

        SerialDevice device;
        QVERIFY(device.open(simulator.portName()).isSuccessful());
        auto *worker = new DeviceFileWorker(&device);
        TransferOutcome outcome;
        watchTransfer(worker, &outcome, this);
        // The receive has to be under way before the pieces are sent, and it is told the marker
        // that ends the stream, as no size is given.
        QVERIFY(
            worker->beginReceiveWithMarker(m_files.path("target"), QStringLiteral("[qorend]"), true).isSuccessful());
        for (const QByteArray &piece : RawFileEngine::senderPieces(file, true, RawFileEngine::Marker, "NEXT", {2048}))
            simulator.send(piece);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finishes > 0, 30000);
        QCOMPARE(outcome.code, QString());
        QCOMPARE(m_files.readFile("target"), file);
        // "NEXT" follows the end of the stream and belongs to whoever reads the link next. The
        // worker must leave it, and peekBuffer looks without taking. It may come after the
        // transfer has ended, hence the wait.
        QTRY_COMPARE(device.peekBuffer(), QByteArray("NEXT"));
        device.close();
    }

    // The raw file both ways over loopback TCP and, inside the private network namespace, over
    // UDP multicast: one datagram per packet sent, pieces of the stream per datagram received.
    void rawFileOverNetworkLinks_data()
    {
        QTest::addColumn<QString>("link");
        // Each link runs in both directions, which makes four rows.
        QTest::addColumn<bool>("programSends");
        for (const QString &link : QStringList{QStringLiteral("tcp"), QStringLiteral("multicast")}) {
            QTest::newRow(qPrintable(link + QStringLiteral(", program sends"))) << link << true;
            QTest::newRow(qPrintable(link + QStringLiteral(", program receives"))) << link << false;
        }
    }

    void rawFileOverNetworkLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, programSends);
        const QByteArray file = fileOfSize(20000);
        m_files.writeFile("send", file);
        m_files.writeFile("target", "earlier");
        auto engine = std::make_shared<RawFileEngine>();
        // Pieces of 1400 bytes, the same size the worker is given for its packets when the program
        // sends. No bytes follow the marker in this test.
        const QList<QByteArray> pieces =
            RawFileEngine::senderPieces(file, true, RawFileEngine::Marker, QByteArray(), {1400});

        // Only one of the two simulators is created per row. The lambda below hides which one, so
        // the rest of the test is the same for both links.
        std::unique_ptr<Device> device;
        std::unique_ptr<TcpDeviceSimulator> tcp;
        std::unique_ptr<MulticastDeviceSimulator> multicast;
        QString endPoint;
        std::function<void(const QByteArray &)> sendToProgram;
        if (link == QLatin1String("tcp")) {
            tcp = std::make_unique<TcpDeviceSimulator>();
            // A machine that does not let the test listen skips the row instead of failing it.
            if (!tcp->isListening())
                QSKIP(qPrintable(QStringLiteral("cannot listen on loopback: ") + tcp->errorString()));
            tcp->setResponder([engine](const QByteArray &bytes) { return engine->onReceived(bytes); });
            endPoint = tcp->endPoint();
            device = std::make_unique<TcpDevice>();
            // The lambda holds a plain pointer, valid because the unique_ptr keeps the simulator
            // until the test returns.
            TcpDeviceSimulator *simulator = tcp.get();
            sendToProgram = [simulator](const QByteArray &bytes) { simulator->send(bytes); };
        } else {
            // Outside the private network the row is skipped with the reason, before a socket is
            // made.
            if (!PrivateNetwork::skipReason().isEmpty())
                QSKIP(qPrintable(PrivateNetwork::skipReason()));
            // The program and the simulator use two different loopback addresses, so the two ends
            // of the group can be told apart on one machine.
            const QHostAddress program(QStringLiteral("127.0.0.1"));
            const QHostAddress group(QStringLiteral("239.255.70.11"));
            const quint16 port = MulticastDeviceSimulator::freePort(program);
            multicast =
                std::make_unique<MulticastDeviceSimulator>(group, port, QHostAddress(QStringLiteral("127.0.0.2")));
            QVERIFY2(multicast->isValid(), qPrintable(multicast->errorString()));
            multicast->setAnswerTo(MulticastDeviceSimulator::AnswerSender);
            multicast->setResponder([engine](const QByteArray &datagram) { return engine->onReceived(datagram); });
            // The end point reads as the program's own address, a slash, the group, a colon and
            // the port.
            endPoint =
                program.toString() + QLatin1Char('/') + group.toString() + QLatin1Char(':') + QString::number(port);
            device = std::make_unique<MulticastDevice>();
            MulticastDeviceSimulator *simulator = multicast.get();
            sendToProgram = [simulator](const QByteArray &bytes) { simulator->sendToGroup(bytes); };
        }
        // Must exist before the open, or a quick connection could be announced before anyone
        // listens.
        QSignalSpy opened(device.get(), &Device::opened);
        QVERIFY(device->open(endPoint).isSuccessful());
        // The open may only have started the connection. If the device is already open there is no
        // signal left to wait for, so the state is checked first.
        QVERIFY(device->isOpen() || opened.wait(10000));

        auto *worker = new DeviceFileWorker(device.get());
        TransferOutcome outcome;
        watchTransfer(worker, &outcome, this);
        if (programSends) {
            worker->setSendPacketSize(1400);
            QVERIFY(worker->beginSend(m_files.path("send")));
        } else {
            QVERIFY(worker->beginReceiveWithMarker(m_files.path("target"), QStringLiteral("[qorend]"), true)
                        .isSuccessful());
            // Sent only once the receive has begun. The pieces go out without waiting for answers,
            // as the raw stream has none to give.
            for (const QByteArray &piece : pieces)
                sendToProgram(piece);
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finishes > 0, 30000);
        QVERIFY2(outcome.success, qPrintable(outcome.code));
        if (programSends) {
            QTRY_VERIFY_WITH_TIMEOUT(engine->isComplete(), 20000);
            QCOMPARE(engine->file(), file);
        } else {
            QCOMPARE(m_files.readFile("target"), file);
        }
        device->close();
    }

    void sendingToLrzszRx_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The mode travels as an int, a type QtTest can store without a declaration, and is turned
        // back into Mode at the call.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("size");
        QTest::newRow("CRC-16 with 128-byte blocks")
            << QStringList{"-c"} << int(DeviceXModemWorker::XModem_CRC) << 3000;
        QTest::newRow("CRC-16 with 1K blocks") << QStringList{"-c"} << int(DeviceXModemWorker::XModem_1k) << 5000;
        // Without "-c" rx asks for the 8-bit checksum. 2000 bytes fill 16 blocks of 128, so 48
        // bytes of padding are expected.
        QTest::newRow("8-bit sum with 128-byte blocks") << QStringList() << int(DeviceXModemWorker::XModem_128) << 2000;
    }

    void sendingToLrzszRx()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, mode);
        QFETCH(int, size);
        if (!PtyProcess::isAvailable(QStringLiteral("rx")))
            QSKIP("rx of lrzsz is not installed (scripts/install-deps.sh installs it)");
        const QByteArray file = fileOfSize(size);
        m_files.writeFile("send", file);
        // The rows share this output name; a file left by the row before must not be taken for the
        // new one.
        QFile::remove(m_files.path("fromworker.bin"));

        PtyProcess peer;
        QVERIFY2(peer.isValid(), qPrintable(peer.errorString()));
        SerialDevice device;
        QVERIFY(device.open(peer.portName()).isSuccessful());
        auto *worker = new DeviceXModemWorker(&device);
        TransferOutcome outcome;
        watchTransfer(worker, &outcome, this);
        // The send starts before rx does, so the worker is already listening when rx makes its
        // first request.
        QVERIFY(worker->beginSend(m_files.path("send"), Mode(mode)));
        // "-X" selects XMODEM and "-b" binary, so rx does not translate line endings. It runs in
        // the test's folder, where the bare file name is then found.
        QVERIFY2(peer.start(QStringLiteral("rx"), QStringList{"-X", "-b"} + arguments + QStringList{"fromworker.bin"},
                            m_files.folder()),
                 qPrintable(peer.errorString()));
        QTRY_VERIFY2_WITH_TIMEOUT(outcome.finishes > 0, peer.stdErr().constData(), 90000);
        // rx has to be gone before its exit code and its file are looked at, as it may still be
        // writing after the worker has finished.
        QVERIFY2(peer.waitForFinished(30000), peer.stdErr().constData());
        QVERIFY2(outcome.success,
                 qPrintable(outcome.code + QStringLiteral(" rx exit %1: ").arg(peer.exitCode())
                            + QString::fromLocal8Bit(peer.stdErr())));
        QVERIFY2(peer.exitCode() == 0, peer.stdErr().constData());
        // rx is not told the size, so the file it writes may end in padding.
        QVERIFY(isPaddedCopy(m_files.readFile("fromworker.bin"), file));
        device.close();
    }

    void receivingFromLrzszSx_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("size");
        QTest::newRow("CRC-16 with 128-byte blocks") << QStringList() << int(DeviceXModemWorker::XModem_CRC) << 3000;
        // Only the block size is an option of sx. Whether it sends a CRC or a sum follows from the
        // request of the receiving worker, so the other two rows pass no argument.
        QTest::newRow("CRC-16 with 1K blocks") << QStringList{"-k"} << int(DeviceXModemWorker::XModem_1k) << 5000;
        QTest::newRow("8-bit sum with 128-byte blocks") << QStringList() << int(DeviceXModemWorker::XModem_128) << 2000;
    }

    void receivingFromLrzszSx()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, mode);
        QFETCH(int, size);
        if (!PtyProcess::isAvailable(QStringLiteral("sx")))
            QSKIP("sx of lrzsz is not installed (scripts/install-deps.sh installs it)");
        const QByteArray file = fileOfSize(size);
        m_files.writeFile("tosend.bin", file);
        // The earlier content must be gone afterwards; the comparison with the sent file covers
        // that too.
        m_files.writeFile("target", "earlier");

        PtyProcess peer;
        QVERIFY2(peer.isValid(), qPrintable(peer.errorString()));
        SerialDevice device;
        QVERIFY(device.open(peer.portName()).isSuccessful());
        QVERIFY2(peer.start(QStringLiteral("sx"), QStringList{"-X", "-b"} + arguments + QStringList{"tosend.bin"},
                            m_files.folder()),
                 qPrintable(peer.errorString()));
        // sx tells when it listens; a request sent before then could be dropped with its start-up.
        QTRY_VERIFY_WITH_TIMEOUT(!peer.stdErr().isEmpty(), 20000);
        auto *worker = new DeviceXModemWorker(&device);
        TransferOutcome outcome;
        watchTransfer(worker, &outcome, this);
        // The worker is told the size, so the padding sx adds is cut and the target must match
        // byte for byte, unlike the file rx writes in the test above.
        QVERIFY(worker->beginReceive(m_files.path("target"), Mode(mode), size));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finishes > 0, 60000);
        QVERIFY2(outcome.success, qPrintable(outcome.code + QLatin1Char(' ') + QString::fromLocal8Bit(peer.stdErr())));
        QCOMPARE(m_files.readFile("target"), file);
        // sx ends with 0 only if its side went well too, which includes the answer to its EOT; the
        // worker's success alone would not show that.
        QVERIFY2(peer.waitForFinished(30000), peer.stdErr().constData());
        QVERIFY2(peer.exitCode() == 0, peer.stdErr().constData());
        device.close();
    }
};

// The multicast runs need the private network namespace; the process enters one before the tests
// run (the pseudo-terminal and loopback runs work the same inside it).
FERROW_PRIVATE_NETWORK_TEST_MAIN(TestTransferLinks)
#include "tst_transferlinks.moc"
