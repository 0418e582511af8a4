#include "devices/links/deviceioworker.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QIODevice>
#include <QMutexLocker>
#include <QTimer>

namespace {
// How long one wait of a drain lasts before the port is offered more bytes again.
constexpr int DrainSliceMs = 20;
}

DeviceIOWorker::DeviceIOWorker(QIODevice *device) : QThread(device), m_device(device)
{
}

DeviceIOWorker::~DeviceIOWorker()
{
    quit();
    wait();
}

void DeviceIOWorker::queueWrite(const QByteArray &data)
{
    m_writeQueue.append(data);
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
}

void DeviceIOWorker::run()
{
    QTimer::singleShot(0, this, &DeviceIOWorker::maybeWork);
    exec();
}

void DeviceIOWorker::maybeWork()
{
    if (m_stopped)
        return;
    if (m_device->isOpen()) {
        readStep();
        if (!m_stopped)
            writeStep();
    }
    if (!m_stopped)
        QTimer::singleShot(m_workDelay, this, &DeviceIOWorker::maybeWork);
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
    {
        QMutexLocker locker(&m_bufferLock);
        m_readBuffer.append(data);
    }
    emit dataRead(count);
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
            // Retrying a port that refuses every write would only repeat this warning each poll.
            if (count == -1)
                fail(m_device->errorString());
            return;
        }
        if (m_inPort > 0)
            return;
    }
}

bool DeviceIOWorker::drain(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_stopped && m_device->isOpen() && pendingWriteBytes() > 0) {
        writeStep();
        if (m_stopped || pendingWriteBytes() == 0 || deadline.hasExpired())
            break;
        if (m_inPort > 0)
            m_device->waitForBytesWritten(int(qMin<qint64>(DrainSliceMs, deadline.remainingTime())));
        else
            QThread::msleep(1);
    }
    return pendingWriteBytes() == 0;
}

void DeviceIOWorker::fail(const QString &errorText)
{
    if (m_stopped)
        return;
    m_stopped = true;
    emit ioFailed(errorText);
}
