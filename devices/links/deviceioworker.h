#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>

class QIODevice;

// Polls a port that offers no usable notifications of its own (a serial port in polling use, the
// HID I/O device): each poll reads what the port holds into a buffer and writes the queued chunks,
// and signals how many bytes came and went. The object is a thread so that quit() and finished()
// frame its life, but its polls run on the thread that owns the object (the GUI thread), where
// the port lives too.
class DeviceIOWorker : public QThread
{
    Q_OBJECT
    Q_PROPERTY(int workDelay READ workDelay WRITE setWorkDelay)
    Q_PROPERTY(int forceReadAttempt READ forceReadAttempt WRITE setForceReadAttempt)
    Q_PROPERTY(int forceReadSize READ forceReadSize WRITE setForceReadSize)

public:
    static constexpr int DefaultWorkDelay = 20;
    static constexpr int DefaultForceReadSize = 65;
    // Upper bound on how long a close waits for written bytes to reach the system.
    static constexpr int DefaultDrainTimeout = 3000;

    explicit DeviceIOWorker(QIODevice *device);
    // Stops the thread first: a QThread destroyed while running aborts the program.
    ~DeviceIOWorker() override;

    void queueWrite(const QByteArray &data);
    QByteArray read(qint64 count);
    qint64 bytesAvailable() const;

    int workDelay() const { return m_workDelay; }
    void setWorkDelay(int delay) { m_workDelay = delay; }
    bool forceReadAttempt() const { return m_forceReadAttempt; }
    void setForceReadAttempt(bool force) { m_forceReadAttempt = force; }
    int forceReadSize() const { return m_forceReadSize; }
    void setForceReadSize(int size) { m_forceReadSize = size; }

    // Bytes handed to queueWrite that have not reached the operating system yet: still queued,
    // or accepted by a port that buffers (QSerialPort) but not yet written out by it.
    qint64 pendingWriteBytes() const;
    // Writes out everything pending, waiting up to the timeout; true when nothing is left.
    // A port that buffers discards what it still holds when it closes, so a close drains first.
    bool drain(int timeoutMs = DefaultDrainTimeout);
    // No further polls: the port failed, or its owner saw it fail.
    void stopPolling();
    bool isPolling() const { return !m_stopped; }

signals:
    void dataRead(qint64 count);
    void dataWrote(qint64 count);
    // The first read or write that failed; the worker has stopped polling.
    void ioFailed(const QString &errorText);

protected:
    void run() override;

private slots:
    void maybeWork();

private:
    void readStep();
    void writeStep();
    // How many of the bytes a buffering port held have gone to the system since the last look.
    qint64 collectDelivered();
    void fail(const QString &errorText);

    QIODevice *m_device;
    QList<QByteArray> m_writeQueue;
    QByteArray m_readBuffer;
    mutable QMutex m_bufferLock;
    int m_workDelay = DefaultWorkDelay;
    bool m_forceReadAttempt = false;
    int m_forceReadSize = DefaultForceReadSize;
    // Bytes the port accepted that it still holds in its own buffer.
    qint64 m_inPort = 0;
    bool m_stopped = false;
};
