#pragma once

#include "devices/links/device.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <functional>

// The link of a MemoryDevice: a sequential QIODevice whose input is fed by the test and whose
// output is recorded. Notifications are the ordinary QIODevice ones, so the Device base handles
// them exactly as it handles a socket's.
class MemoryLink : public QIODevice
{
    Q_OBJECT
public:
    explicit MemoryLink(QObject *parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_input.size() + QIODevice::bytesAvailable(); }

    void feed(const QByteArray &data);
    QByteArray written() const { return m_written; }
    QByteArray takeWritten();
    QList<QByteArray> writes() const { return m_writes; }
    // At most this many bytes per write call are accepted (0: no limit).
    void setWriteLimit(int limit) { m_writeLimit = limit; }
    // Every write fails with -1 and this text while set.
    void setWriteFailure(const QString &text) { m_writeFailure = text; }
    // Every read fails with -1 and this text while set, as an unplugged port's does.
    void setReadFailure(const QString &text) { m_readFailure = text; }
    int readCalls() const { return m_readCalls; }

signals:
    void deviceReceived(const QByteArray &data);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QByteArray m_input;
    QByteArray m_written;
    QList<QByteArray> m_writes;
    int m_writeLimit = 0;
    QString m_writeFailure;
    QString m_readFailure;
    int m_readCalls = 0;
};

// A Device held entirely in memory, for protocol tables: what the program writes is recorded (and
// may be answered by a responder), and what the simulated device sends is fed in by the test.
// Synchronous by default like the serial link; setAsynchronous(true) makes it behave like the TCP
// link, whose opened() and closed() come from the link (finishConnect() and finishDisconnect()).
class MemoryDevice : public Device
{
    Q_OBJECT
public:
    // Given the bytes of one write, returns what the device answers (empty: no answer).
    using Responder = std::function<QByteArray(const QByteArray &written)>;

    explicit MemoryDevice(QObject *parent = nullptr);

    MemoryLink *link();

    // Bytes from the device: they reach the receive buffer through the link's readyRead.
    void feed(const QByteArray &data);
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    // Everything written to the device over all its links, and each write on its own.
    QByteArray written() const { return m_written; }
    QList<QByteArray> writes() const { return m_writes; }
    QByteArray takeWritten();

    // The next open (or close) fails with this result; a null result lets it succeed.
    void setOpenFailure(const StatusResult &failure) { m_openFailure = failure; }
    void setCloseFailure(const StatusResult &failure) { m_closeFailure = failure; }
    void setAsynchronous(bool asynchronous) { m_asynchronous = asynchronous; }
    void finishConnect() { emit opened(); }
    void finishDisconnect() { closeFinished(); }
    // The link fails as a socket would: errorOccurred, then the device closes when open.
    void failLink(const StatusResult &failure) { reportError(failure, true); }

    int openCalls() const { return m_openCalls; }
    int closeCalls() const { return m_closeCalls; }
    QString lastHandledEndPoint() const { return m_lastEndPoint; }

    // The base's protected operations, for tests of the base itself.
    using Device::closeFinished;
    using Device::device;
    using Device::pushDataToBuffer;
    using Device::reportError;

protected:
    QIODevice *createDevice() override;
    bool openIsAsyncronous() override { return m_asynchronous; }
    StatusResult handleOpen(const QString &endPoint) override;
    StatusResult handleClose() override;

private:
    void answer(const QByteArray &written);

    Responder m_responder;
    QByteArray m_written;
    QList<QByteArray> m_writes;
    StatusResult m_openFailure;
    StatusResult m_closeFailure;
    bool m_asynchronous = false;
    int m_openCalls = 0;
    int m_closeCalls = 0;
    QString m_lastEndPoint;
};
