#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>

class QIODevice;

// Moves bytes between a port and the device that owns it: reads what the port holds into a
// buffer of its own, writes the queued chunks, and signals how many bytes came and went.
//
// It works when the port has something for it, not on a fixed pace: a pass runs when the port
// says it has bytes to read (readyRead) or has taken written bytes (bytesWritten), and when a
// chunk is queued. A port without notifications of its own (the HID I/O device) is read on the
// worker's own thread instead, which blocks in a reader until a report comes. The work delay is
// then only the bound on how long the worker leaves the port alone while it still has work
// outstanding (a short write to retry, written bytes not yet confirmed, or a forced-read port
// with no reader).
//
// Passes run on the thread that owns the object (the GUI thread, where the port lives too);
// the object is a thread so that quit() and finished() frame its life.
class DeviceIOWorker : public QThread
{
    Q_OBJECT
    Q_PROPERTY(int workDelay READ workDelay WRITE setWorkDelay)
    Q_PROPERTY(int forceReadAttempt READ forceReadAttempt WRITE setForceReadAttempt)
    Q_PROPERTY(int forceReadSize READ forceReadSize WRITE setForceReadSize)

public:
    static constexpr int DefaultWorkDelay = 20;
    static constexpr int DefaultForceReadSize = 65;
    // How long one blocking read waits before the reader thread looks whether it should end:
    // the bound on how long an ending thread keeps its port.
    static constexpr int ReaderWaitMs = 50;

    // Reads up to maxSize bytes into data, waiting at most timeoutMs for them: the count, 0 when
    // nothing came in time, -1 on failure with the cause in *errorText. Runs on the worker's
    // own thread, so it must be safe beside the owner thread's writes.
    using BlockingReader = std::function<qint64(char *data, qint64 maxSize, int timeoutMs, QString *errorText)>;

    explicit DeviceIOWorker(QIODevice *device);
    // Stops the thread first: a QThread destroyed while running aborts the program.
    ~DeviceIOWorker() override;

    void queueWrite(const QByteArray &data);
    QByteArray read(qint64 count);
    qint64 bytesAvailable() const;
    // When bytes last came from the port and last went to it (CLOCK_MONOTONIC ns, 0: never),
    // stamped on this thread, so a busy owner thread does not make an answer look late.
    qint64 lastReadNs() const { return m_lastReadNs.load(); }
    qint64 lastWriteNs() const { return m_lastWriteNs.load(); }

    int workDelay() const { return m_workDelay; }
    void setWorkDelay(int delay) { m_workDelay = delay; }
    bool forceReadAttempt() const { return m_forceReadAttempt; }
    void setForceReadAttempt(bool force) { m_forceReadAttempt = force; }
    int forceReadSize() const { return m_forceReadSize; }
    void setForceReadSize(int size) { m_forceReadSize = size; }
    // Reads happen on the worker's thread through this reader (set before start()); passes on
    // the owner's thread then only write.
    void setBlockingReader(BlockingReader reader) { m_reader = std::move(reader); }

    // Bytes handed to queueWrite that have not reached the operating system yet: still queued,
    // or accepted by a port that buffers (QSerialPort) but not yet written out by it.
    qint64 pendingWriteBytes() const;
    // No further passes or reads: the port failed, its owner saw it fail, or it is closing.
    void stopPolling();
    bool isPolling() const { return !m_stopped; }

signals:
    void dataRead(qint64 count);
    void dataWrote(qint64 count);
    // The first read or write that failed; the worker has stopped.
    void ioFailed(const QString &errorText);

protected:
    void run() override;

private slots:
    void beginWork();
    void maybeWork();

private:
    void readStep();
    void writeStep();
    void appendRead(const QByteArray &data);
    // How many of the bytes a buffering port held have gone to the system since the last look.
    qint64 collectDelivered();
    void fail(const QString &errorText);
    void schedulePass();
    bool hasWorkOutstanding() const;
    void readOnThisThread();

    QIODevice *m_device;
    QList<QByteArray> m_writeQueue;
    QByteArray m_readBuffer;
    mutable QMutex m_bufferLock;
    int m_workDelay = DefaultWorkDelay;
    bool m_forceReadAttempt = false;
    int m_forceReadSize = DefaultForceReadSize;
    BlockingReader m_reader;
    // Bytes the port accepted that it still holds in its own buffer.
    qint64 m_inPort = 0;
    std::atomic<bool> m_stopped{false};
    std::atomic<qint64> m_lastReadNs{0};
    std::atomic<qint64> m_lastWriteNs{0};
    bool m_passPosted = false;
    bool m_inPass = false;
    // The bound on how long outstanding work waits for the port to speak up.
    QTimer m_backstop;
};
