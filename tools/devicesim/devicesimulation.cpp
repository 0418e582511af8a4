#include "tools/devicesim/devicesimulation.h"

#include "tools/simulators/handheldengine.h"
#include "tools/simulators/multicastdevicesimulator.h"
#include "tools/simulators/ptydevicesimulator.h"
#include "tools/simulators/rawfileengine.h"
#include "tools/simulators/tcpdevicesimulator.h"
#include "tools/simulators/xmodemengine.h"

#include <QProcess>
#include <QThread>

namespace {
constexpr int TickMs = 20;
// Eight data bits, a start and a stop bit.
constexpr int BitsPerByte = 10;
// How long a device waits for the program to read its crossing request before it goes on.
constexpr int ProgramReadLimitMs = 2000;
} // namespace

DeviceSimulation::DeviceSimulation(const Options &options, QObject *parent) : QObject(parent), m_options(options)
{
    m_clock.start();
    if (!options.relayCommand.isEmpty()) {
        m_pty = new PtyDeviceSimulator(this);
        if (!m_pty->isValid()) {
            m_error = m_pty->errorString();
            return;
        }
        m_pty->setLineRate(options.baud);
        m_relay = new QProcess(this);
        m_relay->setProcessChannelMode(QProcess::SeparateChannels);
        m_relay->setStandardErrorFile(QProcess::nullDevice());
        connect(m_relay, &QProcess::readyReadStandardOutput, this,
                [this] { sendToProgram(m_relay->readAllStandardOutput()); });
        connect(m_relay, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                [this](int code, QProcess::ExitStatus status) {
                    m_relayOk = status == QProcess::NormalExit && code == 0;
                    m_relayDone = true;
                    emit done(m_relayOk);
                });
        m_pty->setResponder([this](const QByteArray &bytes) {
            m_bytesReceived += bytes.size();
            waitForLine(bytes.size());
            QMetaObject::invokeMethod(
                this, [this, bytes] { m_relay->write(bytes); }, Qt::QueuedConnection);
            return QByteArray();
        });
        m_relay->start(options.relayCommand.first(), options.relayCommand.mid(1));
        if (!m_relay->waitForStarted(5000)) {
            m_error = QStringLiteral("cannot start %1").arg(options.relayCommand.first());
            return;
        }
        m_endPoint = m_pty->portName();
        return;
    }
    if (options.protocol == Handheld) {
        // A socket carries files as raw streams, a serial line by XMODEM.
        m_handheld = std::make_unique<HandheldEngine>(
            options.esn, options.link == Pty ? HandheldEngine::XModem : HandheldEngine::RawFile);
        m_handheld->setStoreFolder(options.storeFolder);
        m_handheld->setRounds(options.rounds);
        m_handheld->cutNextLoadAfter(options.cutAfter);
        m_handheld->heardLine = [this](const QByteArray &line) {
            QMetaObject::invokeMethod(
                this, [this, line] { emit heard(line); }, Qt::QueuedConnection);
        };
        m_handheld->cutLink = [this] {
            // Called from inside the link's own reading: the link goes once that has returned.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_tcp)
                        m_tcp->hangUp();
                    else if (m_pty)
                        m_pty->unplug();
                    emit linkCut();
                },
                Qt::QueuedConnection);
        };
    } else if (options.protocol == RawFile)
        m_rawFile = std::make_unique<RawFileEngine>();
    else if (options.role == Receive) {
        m_engine.reset(XModemEngine::receiver(options.crc ? XModemEngine::Crc : XModemEngine::Checksum));
        m_engine->faults.nakFirstEot = options.realReceiver;
        m_engine->faults.crossRequestAt = options.link == Pty ? options.crossAt : 0;
    } else
        m_engine.reset(XModemEngine::sender(options.file, options.blockSize));

    auto responder = [this](const QByteArray &bytes) { return respond(bytes); };
    if (options.link == Pty) {
        m_pty = new PtyDeviceSimulator(this);
        if (!m_pty->isValid()) {
            m_error = m_pty->errorString();
            return;
        }
        m_pty->setLineRate(options.baud);
        m_pty->setResponder(responder);
        m_endPoint = m_pty->portName();
    } else if (options.link == Multicast) {
        // The device answers from a loopback address of its own through the group, as a
        // USB-Ethernet handheld does on its link.
        const QHostAddress program(QStringLiteral("127.0.0.1"));
        const QHostAddress group(QStringLiteral("239.255.70.1"));
        const quint16 port = MulticastDeviceSimulator::freePort(program);
        m_multicast = new MulticastDeviceSimulator(group, port, QHostAddress(QStringLiteral("127.0.0.2")), this);
        if (!m_multicast->isValid()) {
            m_error = m_multicast->errorString();
            return;
        }
        m_multicast->setAnswerTo(MulticastDeviceSimulator::AnswerSender);
        m_multicast->setResponder(responder);
        m_endPoint =
            program.toString() + QLatin1Char('/') + group.toString() + QLatin1Char(':') + QString::number(port);
    } else {
        m_tcp = new TcpDeviceSimulator(options.address, this);
        if (!m_tcp->isListening()) {
            m_error = m_tcp->errorString();
            return;
        }
        m_tcp->setResponder(responder);
        m_endPoint = m_tcp->endPoint();
        if (m_handheld)
            connect(m_tcp, &TcpDeviceSimulator::clientConnected, this, [this] { m_handheld->linkReset(); });
    }
    connect(&m_ticker, &QTimer::timeout, this, &DeviceSimulation::tick);
    m_ticker.start(TickMs);
    m_sinceHandshake.start();
    if (m_rawFile || m_handheld)
        return;
    if (m_pty || m_multicast)
        sendToProgram(m_engine->start());
    else
        connect(m_tcp, &TcpDeviceSimulator::clientConnected, this, [this] {
            if (m_bytesReceived.load() == 0) {
                m_sinceHandshake.restart();
                sendToProgram(m_engine->start());
            }
        });
}

DeviceSimulation::~DeviceSimulation() = default;

bool DeviceSimulation::isDone() const
{
    if (m_relay)
        return m_relayDone;
    if (m_handheld)
        return false;
    return m_rawFile ? m_rawFile->isComplete() : m_engine->isDone();
}

bool DeviceSimulation::succeeded() const
{
    if (m_relay)
        return m_relayOk;
    if (m_handheld)
        return true;
    return m_rawFile ? m_rawFile->isComplete() : m_engine->succeeded();
}

QByteArray DeviceSimulation::received() const
{
    if (m_relay || m_handheld)
        return QByteArray();
    return m_rawFile ? m_rawFile->file() : m_engine->received();
}

bool DeviceSimulation::requestCrossed() const
{
    return m_engine && m_engine->requestCrossed();
}

qint64 DeviceSimulation::unreadByProgram() const
{
    return m_pty ? m_pty->unreadByProgram() : 0;
}

// The bytes took this long to arrive on a real line; the device answers after that.
void DeviceSimulation::waitForLine(qint64 size) const
{
    if (m_options.baud > 0)
        QThread::usleep(quint64(size) * BitsPerByte * 1000000ULL / quint64(m_options.baud));
}

void DeviceSimulation::waitForProgramToRead() const
{
    QElapsedTimer waited;
    waited.start();
    while (m_pty && m_pty->unreadByProgram() > 0 && !waited.hasExpired(ProgramReadLimitMs))
        QThread::usleep(500);
}

// Runs on the link simulator's thread for a pty, on this thread for TCP.
QByteArray DeviceSimulation::respond(const QByteArray &bytes)
{
    QMutexLocker lock(&m_respondMutex);
    m_bytesReceived += bytes.size();
    m_lastInputMs = m_clock.elapsed();
    if (m_handheld) {
        if (m_options.link == Pty)
            waitForLine(bytes.size());
        return m_handheld->onReceived(bytes);
    }
    if (m_rawFile) {
        if (m_options.link == Pty)
            waitForLine(bytes.size());
        return m_rawFile->onReceived(bytes);
    }
    QByteArray rest = bytes;
    const int crossing = m_pty ? m_engine->crossingOffset(rest) : -1;
    if (crossing >= 0) {
        // The request leaves while the rest of the packet is still on its way, and the program
        // reads it before the answer to the packet can reach it.
        waitForLine(crossing);
        m_pty->send(m_engine->onReceived(rest.left(crossing)));
        waitForProgramToRead();
        rest = rest.mid(crossing);
    }
    if (m_options.link == Pty)
        waitForLine(rest.size());
    return m_engine->onReceived(rest);
}

void DeviceSimulation::sendToProgram(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_pty)
        m_pty->send(bytes);
    else if (m_tcp)
        m_tcp->send(bytes);
    else if (m_multicast)
        m_multicast->sendToGroup(bytes);
}

void DeviceSimulation::tick()
{
    if (isDone()) {
        if (!m_reported) {
            m_reported = true;
            m_ticker.stop();
            emit done(succeeded());
        }
        return;
    }
    if (m_rawFile || m_handheld)
        return; // a raw-file receiver never speaks first, nor does a handheld
    // A receiver asks again until the sender starts, as devices do while nobody listens yet.
    // Over TCP nobody listens before the program connects, so the first ask waits for it.
    const bool programThere = !m_tcp || m_tcp->isConnected();
    if (m_options.realReceiver && m_options.role == Receive) {
        // A real receiver asks again whenever the line has been quiet for its wait, until a whole
        // packet has reached it, and drops a packet that stopped arriving.
        // A response under way means the line is not quiet.
        if (!m_respondMutex.tryLock())
            return;
        const qint64 quietMs = m_clock.elapsed() - m_lastInputMs.load();
        QByteArray answer;
        if (programThere && quietMs >= m_options.handshakeIntervalMs
            && m_sinceHandshake.elapsed() >= m_options.handshakeIntervalMs) {
            m_sinceHandshake.restart();
            answer = m_engine->lineFellQuiet();
        }
        m_respondMutex.unlock();
        sendToProgram(answer);
        return;
    }
    if (m_bytesReceived.load() == 0 && programThere && m_sinceHandshake.elapsed() >= m_options.handshakeIntervalMs) {
        m_sinceHandshake.restart();
        sendToProgram(m_engine->start());
    }
}
