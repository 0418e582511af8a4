#pragma once

#include "tools/simulators/ptydevicesimulator.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// The serial line between the program and an XMODEM peer behind a pty of its own (an lrzsz tool,
// devicesim), with what a real line does to a send now and then: one request of the receiver
// crossing packet 1 on its way, and one byte of a packet lost. The program opens portName(), a
// pty; the relay holds the peer's port open and copies bytes both ways, paced at the line rate
// both ways. Packets are told by their headers on the program's side.
class XModemLineRelay
{
public:
    struct Plan
    {
        // The check of the data packets: two bytes of CRC-16, or one of sum.
        bool crc = true;
        // After this many bytes of the first packet 1 have gone to the peer, `crossing` goes to
        // the program, which reads it before the rest of the packet reaches the peer.
        int crossAt = 0;
        QByteArray crossing;
        // The first copy of packet `losePacket` (its number on the line) loses its byte at
        // `loseOffset` (3 or more: a data byte).
        int losePacket = 0;
        int loseOffset = 0;
    };

    XModemLineRelay(const QString &peerPort, const Plan &plan, int baud);
    ~XModemLineRelay();
    XModemLineRelay(const XModemLineRelay &) = delete;
    XModemLineRelay &operator=(const XModemLineRelay &) = delete;

    bool isValid() const { return m_peer >= 0 && m_program.isValid(); }
    QString errorString() const { return m_error; }
    QString portName() const { return m_program.portName(); }
    // What the plan did so far.
    bool crossed() const { return m_crossed.load(); }
    bool lost() const { return m_lost.load(); }

private:
    void towardPeer(const QByteArray &bytes);
    void writeToPeer(const QByteArray &bytes);
    void writePeer();
    void readPeer();

    Plan m_plan;
    int m_baud;
    PtyDeviceSimulator m_program;
    int m_peer = -1;
    QString m_error;
    std::thread m_reader;
    // The program's bytes on their way to the peer: the pty's thread hands them over, a thread of
    // their own paces them, so the peer's answers reach the program meanwhile.
    std::thread m_writer;
    std::mutex m_toPeerMutex;
    std::condition_variable m_toPeerArrived;
    QByteArray m_toPeer;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_crossed{false};
    std::atomic<bool> m_lost{false};
    // The program's stream, read on the writer's thread only: bytes still due of the packet in
    // progress, its offset and number.
    int m_packetLeft = 0;
    int m_packetOffset = 0;
    int m_packetNumber = -1;
    bool m_firstPacketSeen = false;
    bool m_inFirstPacket = false;
};
