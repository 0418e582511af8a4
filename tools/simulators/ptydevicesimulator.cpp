#include "tools/simulators/ptydevicesimulator.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Spacing of the paced writes: small enough that a 460800 baud line sends in short bursts.
constexpr int PaceTickMs = 2;
}

// The device's own end, living on the simulator's thread: owns the fds and the notifiers.
class PtyDeviceEnd : public QObject
{
    Q_OBJECT
public:
    PtyDeviceEnd(PtyDeviceSimulator *owner, int master, int slave)
        : m_owner(owner), m_master(master), m_slave(slave) { }

    ~PtyDeviceEnd() override { closeFds(); }

    mutable QMutex mutex; // guards m_output, m_lineRate, m_responder, m_reading, m_plugged
    QByteArray m_output;
    int m_lineRate = 0;
    PtyDeviceSimulator::Responder m_responder;
    bool m_reading = true;
    bool m_plugged = true;

public slots:
    void start()
    {
        m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyDeviceEnd::readMaster);
        m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
        m_writeNotifier->setEnabled(false);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyDeviceEnd::writeMaster);
        m_paceTimer = new QTimer(this);
        // A coarse timer fires late by up to a tick and more: the last bytes of a packet would
        // reach the program that much after the line had carried them, and every answer of the
        // program would look that much slower.
        m_paceTimer->setTimerType(Qt::PreciseTimer);
        m_paceTimer->setSingleShot(true);
        connect(m_paceTimer, &QTimer::timeout, this, &PtyDeviceEnd::writeMaster);
        m_clock.start();
    }

    void outputQueued()
    {
        bool lineWasIdle = false;
        {
            QMutexLocker locker(&mutex);
            if (!m_plugged)
                return;
            if (m_lineRate > 0) {
                if (!m_paceTimer->isActive() && m_output.size() > 0 && !m_pacing) {
                    m_clock.restart();
                    m_paced = 0;
                    m_pacing = true;
                    lineWasIdle = true;
                }
            } else {
                m_writeNotifier->setEnabled(true);
            }
        }
        // On an idle line the first byte leaves at once, not a pace tick later: a one-byte answer
        // (an XMODEM ACK) would otherwise arrive late by the tick.
        if (lineWasIdle)
            writeMaster();
    }

    void readingChanged()
    {
        QMutexLocker locker(&mutex);
        if (m_readNotifier)
            m_readNotifier->setEnabled(m_plugged && m_reading);
    }

    void unplug()
    {
        {
            QMutexLocker locker(&mutex);
            m_plugged = false;
        }
        closeFds();
    }

    // Bytes in the slave's input queue: the program has not read them yet.
    qint64 waitingForProgram() const
    {
        QMutexLocker locker(&mutex);
        int count = 0;
        if (m_slave < 0 || ::ioctl(m_slave, TIOCINQ, &count) != 0)
            return 0;
        return count;
    }

    int portSpeed() const
    {
        QMutexLocker locker(&mutex);
        termios settings;
        if (m_slave < 0 || ::tcgetattr(m_slave, &settings) != 0)
            return 0;
        switch (::cfgetospeed(&settings)) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        case B460800:
            return 460800;
        case B921600:
            return 921600;
        default:
            return 0;
        }
    }

private slots:
    void readMaster()
    {
        char chunk[4096];
        const ssize_t count = ::read(m_master, chunk, sizeof chunk);
        if (count <= 0) {
            // EIO while no slave is open (cannot happen while we hold one); EAGAIN: spurious.
            return;
        }
        const QByteArray data(chunk, int(count));
        m_owner->recordReceived(data);
        PtyDeviceSimulator::Responder responder;
        {
            QMutexLocker locker(&mutex);
            responder = m_responder;
        }
        if (responder) {
            const QByteArray answer = responder(data);
            if (!answer.isEmpty()) {
                {
                    QMutexLocker locker(&mutex);
                    m_output.append(answer);
                }
                outputQueued();
            }
        }
    }

    void writeMaster()
    {
        QMutexLocker locker(&mutex);
        if (!m_plugged)
            return;
        qint64 budget = m_output.size();
        if (m_lineRate > 0) {
            const qint64 allowed = m_clock.nsecsElapsed() * m_lineRate / 10 / 1000000000LL + 1;
            budget = qMin(budget, allowed - m_paced);
        }
        if (budget > 0) {
            const ssize_t count = ::write(m_master, m_output.constData(), size_t(budget));
            if (count > 0) {
                m_output.remove(0, int(count));
                m_paced += count;
            }
        }
        if (m_output.isEmpty()) {
            m_writeNotifier->setEnabled(false);
            m_paceTimer->stop();
            m_pacing = false;
        } else if (m_lineRate > 0) {
            // Next when the rest is due, a tick's worth at most: the last bytes leave when the
            // line has carried them, not at the next tick after.
            const qint64 dueNs = (m_paced + m_output.size()) * 10 * 1000000000LL / m_lineRate;
            const qint64 untilNs = dueNs - m_clock.nsecsElapsed();
            m_paceTimer->start(int(qBound<qint64>(1, (untilNs + 999999) / 1000000, PaceTickMs)));
        }
    }

private:
    void closeFds()
    {
        delete m_readNotifier;
        m_readNotifier = nullptr;
        delete m_writeNotifier;
        m_writeNotifier = nullptr;
        if (m_paceTimer)
            m_paceTimer->stop();
        QMutexLocker locker(&mutex);
        m_pacing = false;
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
        m_master = m_slave = -1;
    }

    PtyDeviceSimulator *m_owner;
    int m_master;
    int m_slave;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_paceTimer = nullptr;
    QElapsedTimer m_clock;
    qint64 m_paced = 0;
    // The line is carrying queued output (the pace timer may be between two of its shots).
    bool m_pacing = false;
};

PtyDeviceSimulator::PtyDeviceSimulator(QObject *parent) : QObject(parent)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // Raw from the start, so nothing the device sends before the program opens the port is
    // echoed back into the device.
    termios settings;
    if (::tcgetattr(slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_portName = QString::fromLocal8Bit(name);

    // The slave fd stays open for the simulator's life: with no slave open, a master read fails
    // with EIO, and the program may close and reopen the port between tests.
    m_end = new PtyDeviceEnd(this, master, slave);
    m_end->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("PtyDeviceSimulator"));
    m_thread.start();
    QMetaObject::invokeMethod(m_end, "start", Qt::BlockingQueuedConnection);
}

PtyDeviceSimulator::~PtyDeviceSimulator()
{
    if (m_end) {
        QMetaObject::invokeMethod(
            m_end, [this]() { delete m_end; }, Qt::BlockingQueuedConnection);
        m_end = nullptr;
    }
    m_thread.quit();
    m_thread.wait();
}

void PtyDeviceSimulator::setLineRate(int baud)
{
    if (!m_end)
        return;
    QMutexLocker locker(&m_end->mutex);
    m_end->m_lineRate = baud;
}

void PtyDeviceSimulator::setResponder(Responder responder)
{
    if (!m_end)
        return;
    QMutexLocker locker(&m_end->mutex);
    m_end->m_responder = std::move(responder);
}

void PtyDeviceSimulator::setReading(bool reading)
{
    if (!m_end)
        return;
    {
        QMutexLocker locker(&m_end->mutex);
        m_end->m_reading = reading;
    }
    QMetaObject::invokeMethod(m_end, "readingChanged", Qt::BlockingQueuedConnection);
}

void PtyDeviceSimulator::send(const QByteArray &data)
{
    if (!m_end)
        return;
    {
        QMutexLocker locker(&m_end->mutex);
        m_end->m_output.append(data);
    }
    // From a responder, on the device's own thread, the bytes go at once: the device says
    // something in the middle of what it is reading.
    if (QThread::currentThread() == m_end->thread())
        m_end->outputQueued();
    else
        QMetaObject::invokeMethod(m_end, "outputQueued", Qt::QueuedConnection);
}

void PtyDeviceSimulator::unplug()
{
    if (m_end)
        QMetaObject::invokeMethod(m_end, "unplug", Qt::BlockingQueuedConnection);
}

bool PtyDeviceSimulator::isPlugged() const
{
    if (!m_end)
        return false;
    QMutexLocker locker(&m_end->mutex);
    return m_end->m_plugged;
}

int PtyDeviceSimulator::portSpeed() const
{
    return m_end ? m_end->portSpeed() : 0;
}

void PtyDeviceSimulator::recordReceived(const QByteArray &data)
{
    {
        QMutexLocker locker(&m_mutex);
        m_received.append(data);
    }
    emit dataReceived(data);
}

QByteArray PtyDeviceSimulator::received() const
{
    QMutexLocker locker(&m_mutex);
    return m_received;
}

QByteArray PtyDeviceSimulator::takeReceived()
{
    QMutexLocker locker(&m_mutex);
    QByteArray taken;
    taken.swap(m_received);
    return taken;
}

qint64 PtyDeviceSimulator::receivedCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_received.size();
}

qint64 PtyDeviceSimulator::pendingOutput() const
{
    if (!m_end)
        return 0;
    QMutexLocker locker(&m_end->mutex);
    return m_end->m_output.size();
}

qint64 PtyDeviceSimulator::unreadByProgram() const
{
    return m_end ? pendingOutput() + m_end->waitingForProgram() : 0;
}

bool PtyDeviceSimulator::waitForReceived(qint64 count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (receivedCount() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool PtyDeviceSimulator::waitForSent(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (pendingOutput() > 0) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

#include "ptydevicesimulator.moc"
