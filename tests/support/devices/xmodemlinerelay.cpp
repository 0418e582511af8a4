#include "tests/support/devices/xmodemlinerelay.h"

#include "tests/support/testtime.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
const char SOH = 0x01;
const char STX = 0x02;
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
    termios settings;
    if (::tcgetattr(m_peer, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(m_peer, TCSANOW, &settings);
    }
    m_program.setLineRate(baud);
    m_program.setResponder([this](const QByteArray &bytes) {
        {
            std::lock_guard<std::mutex> lock(m_toPeerMutex);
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

// The bytes reach the peer as they would over the line: as long after the last as they take on it.
void XModemLineRelay::writeToPeer(const QByteArray &bytes)
{
    if (m_baud > 0)
        QThread::usleep(quint64(bytes.size()) * BitsPerByte * 1000000ULL / quint64(m_baud));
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
        }
        towardPeer(bytes);
    }
}

// On the writer's thread: copies the program's bytes to the peer, playing the plan.
void XModemLineRelay::towardPeer(const QByteArray &bytes)
{
    QByteArray pass;
    for (const char byte : bytes) {
        if (m_packetLeft == 0) {
            if (byte == SOH || byte == STX) {
                m_packetLeft = (byte == STX ? 1024 : 128) + 3 + (m_plan.crc ? 2 : 1);
                m_packetOffset = 0;
                m_packetNumber = -1;
                m_inFirstPacket = !m_firstPacketSeen;
                m_firstPacketSeen = true;
            }
        }
        if (m_packetLeft > 0) {
            if (m_packetOffset == 1)
                m_packetNumber = quint8(byte);
            const bool lose = !m_lost.load() && m_plan.losePacket > 0 && m_packetNumber == m_plan.losePacket
                && m_packetOffset == m_plan.loseOffset;
            ++m_packetOffset;
            --m_packetLeft;
            if (lose) {
                m_lost = true;
                continue;
            }
        }
        pass.append(byte);
        if (m_inFirstPacket && !m_crossed.load() && m_plan.crossAt > 0 && m_packetOffset == m_plan.crossAt) {
            // The receiver's request meets the packet on the line: the program has it before the
            // peer has the whole packet and can answer it.
            m_crossed = true;
            writeToPeer(pass);
            pass.clear();
            m_program.send(m_plan.crossing);
            QElapsedTimer waited;
            waited.start();
            while (m_program.unreadByProgram() > 0 && waited.elapsed() < TestTime::ms(ProgramReadLimitMs))
                QThread::usleep(500);
        }
    }
    writeToPeer(pass);
}

// On a thread of its own: the peer's answers go to the program as they come.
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
        if (count > 0)
            m_program.send(QByteArray(buffer, int(count)));
    }
}
