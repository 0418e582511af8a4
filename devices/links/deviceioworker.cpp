#include "devices/links/deviceioworker.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QIODevice>
#include <QMutexLocker>

DeviceIOWorker::DeviceIOWorker(QIODevice *device) : QThread(device), m_device(device)
{
    m_backstop.setSingleShot(true);
    connect(&m_backstop, &QTimer::timeout, this, &DeviceIOWorker::maybeWork);
}

void DeviceIOWorker::beginWork()
{
    // From the start on, the port's own readiness drives the passes; both notifications come on
    // this object's thread. The first pass takes what came before.
    connect(m_device, &QIODevice::readyRead, this, &DeviceIOWorker::maybeWork, Qt::UniqueConnection);
    connect(m_device, &QIODevice::bytesWritten, this, &DeviceIOWorker::maybeWork, Qt::UniqueConnection);
    maybeWork();
}

DeviceIOWorker::~DeviceIOWorker()
{
    requestInterruption();
    quit();
    wait();
}

void DeviceIOWorker::queueWrite(const QByteArray &data)
{
    m_writeQueue.append(data);
    schedulePass();
}

void DeviceIOWorker::schedulePass()
{
    // A later turn of the event loop, so a caller that queues several chunks sees them go out
    // together and never re-enters a pass.
    if (m_passPosted || m_stopped)
        return;
    m_passPosted = true;
    QMetaObject::invokeMethod(this, "maybeWork", Qt::QueuedConnection);
}

QByteArray DeviceIOWorker::read(qint64 count)
{
    QMutexLocker locker(&m_bufferLock);
    const QByteArray taken = m_readBuffer.left(int(qBound<qint64>(0, count, m_readBuffer.size())));
    m_readBuffer.remove(0, taken.size());
    return taken;
}

qint64 DeviceIOWorker::bytesAvailable() const
{
    QMutexLocker locker(&m_bufferLock);
    return m_readBuffer.size();
}

qint64 DeviceIOWorker::pendingWriteBytes() const
{
    qint64 pending = m_inPort;
    for (const QByteArray &chunk : m_writeQueue)
        pending += chunk.size();
    return pending;
}

void DeviceIOWorker::stopPolling()
{
    m_stopped = true;
    m_backstop.stop();
    requestInterruption();
}

void DeviceIOWorker::run()
{
    QMetaObject::invokeMethod(this, "beginWork", Qt::QueuedConnection);
    if (m_reader)
        readOnThisThread();
    else
        exec();
}

void DeviceIOWorker::readOnThisThread()
{
    QByteArray data(m_forceReadSize, Qt::Uninitialized);
    while (!m_stopped && !isInterruptionRequested()) {
        QString errorText;
        const qint64 count = m_reader(data.data(), data.size(), ReaderWaitMs, &errorText);
        if (count < 0) {
            fail(errorText);
            return;
        }
        if (count > 0 && !m_stopped)
            appendRead(data.left(int(count)));
    }
}

bool DeviceIOWorker::hasWorkOutstanding() const
{
    const bool pollsForReads = m_forceReadAttempt && !m_reader;
    return pollsForReads || !m_writeQueue.isEmpty() || m_inPort > 0;
}

void DeviceIOWorker::maybeWork()
{
    m_passPosted = false;
    // A port may announce a write from inside the write itself; the pass under way goes on
    // with the queue, in order.
    if (m_inPass || m_stopped)
        return;
    m_inPass = true;
    if (m_device->isOpen()) {
        if (!m_reader)
            readStep();
        if (!m_stopped)
            writeStep();
    }
    m_inPass = false;
    if (m_stopped)
        return;
    if (hasWorkOutstanding())
        m_backstop.start(qMax(0, m_workDelay));
    else
        m_backstop.stop();
}

void DeviceIOWorker::appendRead(const QByteArray &data)
{
    m_lastReadNs = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
    {
        QMutexLocker locker(&m_bufferLock);
        m_readBuffer.append(data);
    }
    emit dataRead(data.size());
}

void DeviceIOWorker::readStep()
{
    const qint64 size = m_forceReadAttempt ? qint64(m_forceReadSize) : m_device->bytesAvailable();
    if (size <= 0)
        return;
    QByteArray data(int(size), Qt::Uninitialized);
    const qint64 count = m_device->read(data.data(), size);
    if (count < 0) {
        // A port with nothing to give returns 0; -1 means it can no longer be read (unplugged).
        fail(m_device->errorString());
        return;
    }
    if (count == 0)
        return;
    data.resize(int(count));
    appendRead(data);
}

qint64 DeviceIOWorker::collectDelivered()
{
    // QSerialPort writes its buffer out from its own notifier on this thread's event loop. Its
    // flush() must not be used to hurry it: on a full system buffer that write fails with EAGAIN
    // and the port reports a WriteError.
    if (m_inPort <= 0)
        return 0;
    const qint64 held = qMin(m_device->bytesToWrite(), m_inPort);
    const qint64 delivered = m_inPort - held;
    m_inPort = held;
    return delivered;
}

void DeviceIOWorker::writeStep()
{
    // A buffering port only accepts the next chunk once the previous one has left it, so a
    // write counts as done when its bytes reached the system, and the queue keeps its order.
    if (m_inPort > 0) {
        const qint64 delivered = collectDelivered();
        if (delivered > 0)
            emit dataWrote(delivered);
        if (m_inPort > 0)
            return;
    }
    while (!m_writeQueue.isEmpty()) {
        const QByteArray chunk = m_writeQueue.takeFirst();
        m_lastWriteNs = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
        const qint64 count = m_device->write(chunk);
        if (count == -1)
            qWarning() << "DeviceIOWorker:error:" << m_device->errorString();
        if (count > 0) {
            m_inPort += count;
            const qint64 delivered = collectDelivered();
            if (delivered > 0)
                emit dataWrote(delivered);
        }
        if (count != chunk.size()) {
            qWarning() << "DeviceIOWorker:"
                       << "device reported" << count << "written, but" << chunk.size()
                       << "was expected. Will requeue remaining data.";
            m_writeQueue.prepend(count > 0 ? chunk.mid(int(count)) : chunk);
            // Retrying a port that refuses every write would only repeat this warning each pass.
            if (count == -1)
                fail(m_device->errorString());
            return;
        }
        if (m_inPort > 0)
            return;
    }
}

void DeviceIOWorker::fail(const QString &errorText)
{
    // Reads fail on the worker's thread and writes on the owner's: the first one reports, and
    // none does once the owner has stopped the worker itself.
    if (m_stopped.exchange(true))
        return;
    emit ioFailed(errorText);
}
