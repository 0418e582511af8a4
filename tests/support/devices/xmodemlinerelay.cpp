#include "tests/support/devices/xmodemlinerelay.h"

#include "tests/support/testtime.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
const char SOH = 0x01;
const char STX = 0x02;
const char EOT = 0x04;
// How long the relay gives the program to read the crossing request; a bound only.
constexpr int ProgramReadLimitMs = 5000;
// Eight data bits with a start and a stop bit.
constexpr int BitsPerByte = 10;
} // namespace

XModemLineRelay::XModemLineRelay(const QString &peerPort, const Plan &plan, int baud) : m_plan(plan), m_baud(baud)
{
    if (!m_program.isValid()) {
        m_error = m_program.errorString();
        return;
    }
    m_peer = ::open(QFile::encodeName(peerPort).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_peer < 0) {
        m_error = QStringLiteral("%1: %2").arg(peerPort, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_peerPortName = peerPort;
    start();
}

XModemLineRelay::XModemLineRelay(const Plan &plan, int baud) : m_plan(plan), m_baud(baud)
{
    if (!m_program.isValid()) {
        m_error = m_program.errorString();
        return;
    }
    m_peer = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_peer < 0 || ::grantpt(m_peer) != 0 || ::unlockpt(m_peer) != 0) {
        m_error = QStringLiteral("pty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (m_peer >= 0)
            ::close(m_peer);
        m_peer = -1;
        return;
    }
    m_peerPortName = QString::fromLocal8Bit(::ptsname(m_peer));
    start();
}

void XModemLineRelay::start()
{
    m_faultDone = QList<bool>();
    for (int i = 0; i < m_plan.faults.size(); ++i)
        m_faultDone.append(false);
    termios settings;
    if (::tcgetattr(m_peer, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(m_peer, TCSANOW, &settings);
    }
    m_program.setLineRate(m_baud);
    m_program.setResponder([this](const QByteArray &bytes) {
        {
            std::lock_guard<std::mutex> lock(m_toPeerMutex);
            if (m_toPeer.isEmpty())
                m_toPeerSinceNs = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
            m_toPeer.append(bytes);
        }
        m_toPeerArrived.notify_one();
        return QByteArray();
    });
    m_reader = std::thread([this] { readPeer(); });
    m_writer = std::thread([this] { writePeer(); });
}

XModemLineRelay::~XModemLineRelay()
{
    m_program.setResponder({});
    {
        std::lock_guard<std::mutex> lock(m_toPeerMutex);
        m_stop = true;
    }
    m_toPeerArrived.notify_one();
    if (m_reader.joinable())
        m_reader.join();
    if (m_writer.joinable())
        m_writer.join();
    if (m_peer >= 0)
        ::close(m_peer);
}

int XModemLineRelay::dueFault(Fault::Direction direction, int packet, int offset, bool answer)
{
    std::lock_guard<std::mutex> lock(m_faultMutex);
    for (int i = 0; i < m_plan.faults.size(); ++i) {
        const Fault &fault = m_plan.faults.at(i);
        // Answers toward the program are dropped, damaged or held back; everything else is
        // placed in the packet stream.
        const bool onAnswer = fault.direction == Fault::TowardProgram && fault.action != Fault::Inject;
        if (m_faultDone.at(i) || onAnswer != answer || fault.packet != packet || fault.offset != offset)
            continue;
        if (!answer && fault.direction != direction && fault.action != Fault::Inject)
            continue;
        m_faultDone[i] = true;
        ++m_played;
        return i;
    }
    return -1;
}

// The bytes reach the peer as they would over the line: as long after the last as they take on it.
// `completes` is the item whose last byte they carry (0: none): the peer's answers count from it.
void XModemLineRelay::writeToPeer(const QByteArray &bytes, int completes)
{
    if (m_baud > 0)
        QThread::usleep(quint64(bytes.size()) * BitsPerByte * 1000000ULL / quint64(m_baud));
    if (completes > 0) {
        m_answerIndex = 0;
        m_answeredItem = completes;
    }
    qint64 done = 0;
    while (done < bytes.size() && !m_stop.load()) {
        const ssize_t written = ::write(m_peer, bytes.constData() + done, size_t(bytes.size() - done));
        if (written > 0)
            done += written;
        else if (written < 0 && errno != EAGAIN && errno != EINTR)
            return;
    }
}

void XModemLineRelay::writePeer()
{
    while (true) {
        QByteArray bytes;
        {
            std::unique_lock<std::mutex> lock(m_toPeerMutex);
            m_toPeerArrived.wait(lock, [this] { return m_stop.load() || !m_toPeer.isEmpty(); });
            if (m_stop.load())
                return;
            bytes.swap(m_toPeer);
            m_chunkArrivedNs = m_toPeerSinceNs;
        }
        towardPeer(bytes);
    }
}

// The receiver's request or a stray answer meets the packet on the line: the program has it
// before the peer has the whole packet and can answer it.
void XModemLineRelay::injectTowardProgram(const QByteArray &bytes)
{
    m_crossed = true;
    m_program.send(bytes);
    QElapsedTimer waited;
    waited.start();
    while (m_program.unreadByProgram() > 0 && waited.elapsed() < TestTime::ms(ProgramReadLimitMs))
        QThread::usleep(100);
    qint64 from = m_packetArrivedNs;
    {
        std::lock_guard<std::mutex> lock(m_departureMutex);
        // The program stamps a write once it is done, so it may stamp it after the relay has it.
        if (m_programDeparture)
            from = std::min(from, m_programDeparture());
    }
    const qint64 took = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs() - from;
    if (took > m_slowestInjectionNs.load())
        m_slowestInjectionNs = took;
}

void XModemLineRelay::setProgramDepartureClock(std::function<qint64()> clock)
{
    std::lock_guard<std::mutex> lock(m_departureMutex);
    m_programDeparture = std::move(clock);
}

// On the writer's thread: copies the program's bytes to the peer, playing the plan.
void XModemLineRelay::towardPeer(const QByteArray &bytes)
{
    QByteArray pass;
    int completes = 0;
    for (int i = 0; i < bytes.size(); ++i) {
        char byte = bytes.at(i);
        if (m_packetLeft == 0) {
            if (byte == SOH || byte == STX) {
                m_packetLeft = (byte == STX ? 1024 : 128) + 3 + (m_plan.crc ? 2 : 1);
                m_packetOffset = 0;
                m_packetNumber = -1;
                // A copy sent again carries the number of the packet before; a new one the next.
                const int number = i + 1 < bytes.size() ? quint8(bytes.at(i + 1)) : (m_lastNumber + 1) % 256;
                if (m_lastItemWasEot || number != m_lastNumber)
                    ++m_item;
                m_lastNumber = number;
                m_lastItemWasEot = false;
                m_packetArrivedNs = m_chunkArrivedNs;
                m_inFirstPacket = !m_firstPacketSeen;
                m_firstPacketSeen = true;
            } else if (byte == EOT) {
                if (!m_lastItemWasEot)
                    ++m_item;
                m_lastItemWasEot = true;
                completes = m_item;
                pass.append(byte);
                continue;
            }
        }
        if (m_packetLeft > 0) {
            const int offset = m_packetOffset;
            if (offset == 1)
                m_packetNumber = quint8(byte);
            ++m_packetOffset;
            --m_packetLeft;
            bool drop = !m_lost.load() && m_plan.losePacket > 0 && m_packetNumber == m_plan.losePacket
                && offset == m_plan.loseOffset;
            for (int due = dueFault(Fault::TowardPeer, m_item, offset, false); due >= 0;
                 due = dueFault(Fault::TowardPeer, m_item, offset, false)) {
                const Fault &fault = m_plan.faults.at(due);
                if (fault.action == Fault::Inject && fault.direction == Fault::TowardProgram) {
                    writeToPeer(pass, completes);
                    pass.clear();
                    completes = 0;
                    injectTowardProgram(fault.bytes);
                } else if (fault.action == Fault::Inject) {
                    pass.append(fault.bytes);
                } else if (fault.action == Fault::Damage) {
                    byte = char(byte ^ 0x5A);
                } else if (fault.action == Fault::Drop) {
                    drop = true;
                }
            }
            if (m_packetLeft == 0)
                completes = m_item;
            if (drop) {
                m_lost = true;
                continue;
            }
        }
        pass.append(byte);
        if (m_inFirstPacket && !m_crossed.load() && m_plan.crossAt > 0 && m_packetOffset == m_plan.crossAt) {
            writeToPeer(pass, completes);
            pass.clear();
            completes = 0;
            injectTowardProgram(m_plan.crossing);
        }
    }
    writeToPeer(pass, completes);
}

// On a thread of its own: the peer's answers go to the program as they come, playing the faults
// on answers.
void XModemLineRelay::readPeer()
{
    char buffer[4096];
    while (!m_stop.load()) {
        pollfd fd = {m_peer, POLLIN, 0};
        if (::poll(&fd, 1, 50) <= 0)
            continue;
        if (!(fd.revents & POLLIN)) {
            // The peer's side is not open (yet, or any more).
            QThread::msleep(10);
            continue;
        }
        const ssize_t count = ::read(m_peer, buffer, sizeof buffer);
        if (count <= 0)
            continue;
        QByteArray out;
        for (ssize_t i = 0; i < count; ++i) {
            char byte = buffer[i];
            const int due = dueFault(Fault::TowardProgram, m_answeredItem.load(), m_answerIndex++, true);
            if (due >= 0) {
                const Fault &fault = m_plan.faults.at(due);
                if (fault.action == Fault::Drop)
                    continue;
                if (fault.action == Fault::Damage)
                    byte = char(byte ^ 0x5A);
                if (fault.action == Fault::Delay) {
                    m_program.send(out);
                    out.clear();
                    QThread::msleep(quint64(fault.delayMs));
                }
            }
            out.append(byte);
        }
        m_program.send(out);
    }
}
