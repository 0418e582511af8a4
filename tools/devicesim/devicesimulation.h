#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>

class MulticastDeviceSimulator;
class PtyDeviceSimulator;
class QProcess;
class TcpDeviceSimulator;
class RawFileEngine;
class XModemEngine;
class HandheldEngine;

// One simulated device served for a program to talk to: a protocol engine (what the device says)
// behind a link simulator (where the program finds it). The device's side of the wire is paced
// at the line rate when one is given: its output by the pty, its input by taking as long to
// read each arrival as the bytes would take on a serial line.
class DeviceSimulation : public QObject
{
    Q_OBJECT
public:
    // Multicast only inside a private network namespace (see main.cpp).
    enum Link { Pty, Tcp, Multicast };
    // The raw file protocol is served as a receiver only: what a program sends to a device.
    // A handheld answers questions about itself (its ESN) until the run's time is up.
    enum Protocol { XModem, RawFile, Handheld };
    // What the simulated device does: receive the program's file, or send one to the program.
    enum Role { Receive, Send };

    struct Options
    {
        Link link = Pty;
        Protocol protocol = XModem;
        Role role = Receive;
        bool crc = true;      // receiver: ask for CRC-16 ('C') or the 8-bit sum (NAK)
        int blockSize = 1024; // sender: 128 or 1024
        int baud = 0;         // 0: unpaced
        QByteArray file;      // sender: what to send
        int handshakeIntervalMs = 1000;
        // XMODEM receiver: behave as real receivers do. The request is repeated every
        // handshakeIntervalMs of quiet line until a whole packet has arrived, a packet that stops
        // arriving for that long is dropped and asked for again, and a lone first EOT is answered
        // with NAK. Without it the receiver stops asking at the first byte it reads and
        // acknowledges the first EOT.
        bool realReceiver = false;
        // XMODEM receiver on a pty: one request more when this many bytes of packet 1 have
        // arrived, before the rest of the packet; 0 for none.
        int crossAt = 0;
        // Pty only: the device's side is this command (program and arguments), reached through
        // the same paced line in place of the protocol engines; a reference transfer between
        // two external programs measures the line itself.
        QStringList relayCommand;
        QString esn;         // handheld: what it answers to "ESN?"
        QString storeFolder; // handheld: where the files it takes are written
        QByteArray rounds;   // handheld: its rounds, one a line ("READ rounds.dat")
        qint64 cutAfter = 0; // handheld: the first file it takes cuts the link after this many bytes
        QHostAddress address = QHostAddress(QHostAddress::LocalHost); // TCP: where it listens
    };

    explicit DeviceSimulation(const Options &options, QObject *parent = nullptr);
    ~DeviceSimulation() override;

    bool isValid() const { return !m_endPoint.isEmpty(); }
    QString errorString() const { return m_error; }
    // What the program opens: the pty's slave name, or the TCP end point.
    QString endPoint() const { return m_endPoint; }

    bool isDone() const;
    bool succeeded() const;
    // Receiver: the file as taken (XMODEM pads its last block).
    QByteArray received() const;
    qint64 bytesReceived() const { return m_bytesReceived.load(); }
    // An XMODEM receiver sent its request of Options::crossAt.
    bool requestCrossed() const;
    // What the device said that the program has not read yet (a pty only; a socket delivers
    // what it was given after its close).
    qint64 unreadByProgram() const;

signals:
    void done(bool success);
    // A handheld cut its link mid-file, as asked.
    void linkCut();
    // A line the handheld answered, as it came.
    void heard(const QByteArray &line);

private:
    QByteArray respond(const QByteArray &bytes);
    // Paced lines only: holds the device's side for as long as `size` bytes take on the line.
    void waitForLine(qint64 size) const;
    // A pty only: until the program has read what the device said, for a bounded time.
    void waitForProgramToRead() const;
    void sendToProgram(const QByteArray &bytes);
    void tick();

    Options m_options;
    std::unique_ptr<XModemEngine> m_engine;
    std::unique_ptr<RawFileEngine> m_rawFile;
    std::unique_ptr<HandheldEngine> m_handheld;
    PtyDeviceSimulator *m_pty = nullptr;
    TcpDeviceSimulator *m_tcp = nullptr;
    MulticastDeviceSimulator *m_multicast = nullptr;
    QString m_endPoint;
    QString m_error;
    QTimer m_ticker;
    QElapsedTimer m_sinceHandshake;
    QProcess *m_relay = nullptr;
    bool m_relayDone = false;
    bool m_relayOk = false;
    std::atomic<qint64> m_bytesReceived{0};
    // When the device last received a byte, on m_clock; a response and the receiver's quiet-line
    // check never run at once.
    QElapsedTimer m_clock;
    std::atomic<qint64> m_lastInputMs{0};
    QMutex m_respondMutex;
    bool m_reported = false;
};
