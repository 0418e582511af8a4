#pragma once

#include "core/statusresult.h"
#include "core/transferdirection.h"
#include "devices/links/device.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QTimer>


class QIODevice;

// Moves one file between a local file and a Device. Single use: constructed as a child of its
// device, started by one beginSend or beginReceive of a subclass, it finishes exactly once
// (errorOccurred on failure, then finished) and then deletes itself. A received file is written
// beside its target and renamed over it only when the transfer succeeded, so a failed receive
// leaves the earlier file in place and no partial one. Runs on the GUI thread with its device.
class DeviceTransferWorker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(FileTransfer::TransferDirection direction READ direction)
    Q_PROPERTY(bool hasTotalSize READ hasTotalSize)
    Q_PROPERTY(qint64 totalSize READ totalSize)
    Q_PROPERTY(qint64 transferred READ transferred)
    Q_PROPERTY(qint64 idleTime READ idleTime)
    Q_PROPERTY(qint64 elapsedTime READ elapsedTime)
    Q_PROPERTY(double transferRate READ transferRate)
    Q_PROPERTY(bool isFinished READ isFinished)
    Q_PROPERTY(bool hasError READ hasError)
    Q_PROPERTY(StatusResult errorResult READ errorResult)

public:
    using TransferDirection = FileTransfer::TransferDirection;

    explicit DeviceTransferWorker(Device *device);
    ~DeviceTransferWorker() override;

    TransferDirection direction() const { return m_direction; }
    bool hasTotalSize() const { return m_totalSize >= 0; }
    qint64 totalSize() const { return m_totalSize; }
    qint64 transferred() const { return m_transferred; }
    qint64 idleTime() const;
    qint64 elapsedTime() const;
    double transferRate() const { return m_transferRate; }
    bool isFinished() const { return m_finished; }
    bool hasError() const { return !m_errorResult.isNull() && m_errorResult.isFailure(); }
    StatusResult errorResult() const { return m_errorResult; }

    Device *device() const { return m_device.data(); }
    QString fileName() const { return m_fileName; }
    QRecursiveMutex *deviceMutex() { return &m_deviceMutex; }

    // No bytes from the device and no completed write for this long ends the transfer with a
    // failure, so a silent device or a lost datagram never hangs it. Tests shorten it.
    static constexpr int DefaultIdleTimeoutMs = 30000;
    static void setDefaultIdleTimeout(int ms);
    static int defaultIdleTimeout();
    void setIdleTimeout(int ms);
    int idleTimeout() const { return m_idleTimer.interval(); }

signals:
    void finished(bool success);
    void errorOccurred(StatusResult result);
    void transferProgress(int transfered, int total, double transferRate);

public slots:
    void cancel(QString reason);
    void cancel();

protected:
    virtual void cancelled();
    virtual TStatusResult<QIODevice *> createFileDevice(QString fileName);
    virtual void handleDeviceWrite(QByteArray data);
    virtual void deviceFinishedWriting(int expected, int actual);
    virtual void deviceHasData(int available);

    void setDirection(TransferDirection direction) { m_direction = direction; }
    void setTotalSize(qint64 size) { m_totalSize = size; }
    // A sender's progress counts the bytes the device wrote unless the worker counts it itself
    // (what the other side acknowledged).
    void setProgressCountsWrites(bool counts) { m_progressCountsWrites = counts; }
    // Adds `count` to the bytes transferred (an increment, not a new value).
    void setTransferred(qint64 count);

    StatusResult openFile(QString fileName);
    QIODevice *fileDevice() const { return m_fileDevice.data(); }
    qint64 fileSize() const;
    bool fileAtEnd() const;
    bool resetFile();
    QByteArray readFromFile(qint64 count);
    // Returns the bytes written; anything short of data.size() has already failed the transfer.
    qint64 writeToFile(QByteArray data);

    qint64 deviceBytesAvailable() const;
    QByteArray readFromDevice(int count);
    QByteArray readFromDevice(QByteArray tag, bool inclusive);
    int writeToDevice(QByteArray data);
    // Claims the one device write in flight for a write the subclass sends itself, `expected`
    // being the count the device will confirm through wrote(int); false (and a warning) when a
    // write is already outstanding.
    bool maybeHandleWriteState(int expected);
    bool isWritingToDevice() const { return m_writing; }

    // Restarts the idle timeout: for long work of the worker's own while the device is quiet.
    void touchActivity();
    void finishWithFailure(StatusResult result, int delay);
    void finishWithSuccess(int delay);
    // A finish is decided (possibly waiting on its timer) or done: nothing may change the outcome.
    bool isFinishing() const { return m_finishing || m_finished; }

private slots:
    void finish();
    void devicePushedBuffer();
    void deviceWrote(int bytesWritten);
    void deviceErrored(StatusResult error);
    void idleTimedOut();

private:
    void clearDeviceWriteState();
    void dispatchData();
    StatusResult commitReceivedFile();
    void discardReceivedFile();

    QPointer<Device> m_device;
    QPointer<QIODevice> m_fileDevice;
    QString m_fileName;
    // While receiving: the file written until the transfer succeeds.
    QString m_partialFileName;
    TransferDirection m_direction = FileTransfer::NoDirection;
    qint64 m_totalSize = -1;
    qint64 m_transferred = 0;
    bool m_progressCountsWrites = true;
    double m_transferRate = 0.0;
    QElapsedTimer m_started;
    QElapsedTimer m_lastActivity;
    bool m_finished = false;
    bool m_finishing = false;
    StatusResult m_errorResult;
    bool m_writing = false;
    int m_writeExpected = 0;
    int m_writeWritten = 0;
    bool m_dispatching = false;
    bool m_redispatch = false;
    QTimer m_idleTimer;
    QRecursiveMutex m_deviceMutex;

    static int s_defaultIdleTimeoutMs;
};
