#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

class PtyDeviceEnd;

// A simulated serial device on the master side of a real pseudo-terminal pair that the test
// opens itself (openpty). The program opens portName() (the slave, /dev/pts/N) with QSerialPort.
// The device runs on a thread of its own, as real hardware would: a program that blocks its GUI
// thread (a close that drains) still sees the device read.
//
// A pty ignores the baud rate, so the device can pace its output at a line rate (8N1: ten bits
// per byte). It can stop reading, so the program's writes back up in the pty as they do against
// a busy device, and it can be unplugged: the master closes and the slave side fails with EIO,
// as a USB-serial adapter does when pulled.
class PtyDeviceSimulator : public QObject
{
    Q_OBJECT
public:
    // Given bytes the device received, returns its answer (empty: none). Runs on the device's
    // thread, so it must not touch objects of the test thread.
    using Responder = std::function<QByteArray(const QByteArray &received)>;

    explicit PtyDeviceSimulator(QObject *parent = nullptr);
    ~PtyDeviceSimulator() override;

    bool isValid() const { return !m_portName.isEmpty(); }
    QString errorString() const { return m_error; }
    QString portName() const { return m_portName; }

    // Bytes per second = lineRate / 10; 0 sends as fast as the pty takes them (the default).
    void setLineRate(int baud);
    void setResponder(Responder responder);
    // While false the device reads nothing and the program's writes pile up in the pty.
    void setReading(bool reading);
    // Queues bytes for the device to send; called from the responder, they start at once.
    void send(const QByteArray &data);
    // Closes the master side: the slave then reports EIO to the program.
    void unplug();
    bool isPlugged() const;
    // The output speed the program set on the port (termios of the slave), in baud; 0 if unknown.
    int portSpeed() const;

    QByteArray received() const;
    QByteArray takeReceived();
    qint64 receivedCount() const;
    qint64 pendingOutput() const;
    // What the device sent that the program has not read yet: its queued output and the bytes
    // waiting in the pty for the program. Closing the master throws the latter away.
    qint64 unreadByProgram() const;
    // Spins the calling thread's event loop until the device has received at least count bytes.
    bool waitForReceived(qint64 count, int timeoutMs = 5000) const;
    // Spins until everything queued with send() has gone into the pty.
    bool waitForSent(int timeoutMs = 5000) const;

signals:
    // Emitted on the device's thread; connect with a queued or automatic connection.
    void dataReceived(const QByteArray &data);

private:
    friend class PtyDeviceEnd;
    void recordReceived(const QByteArray &data);

    QThread m_thread;
    PtyDeviceEnd *m_end = nullptr;
    QString m_portName;
    QString m_error;
    mutable QMutex m_mutex;
    QByteArray m_received;
};
