#pragma once

#include "tools/simulators/ptydevicesimulator.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The serial line between the program (the sender) and an XMODEM receiver behind a pty of its own
// (an lrzsz tool, devicesim, or the program's own receiver on a port the relay makes), with what
// a real line does to a send now and then: a byte put in, lost or damaged at any offset of any
// packet, a receiver's request crossing a packet, an answer lost, damaged or held back; as many
// of them as the plan lists. The program opens portName(), a pty; the relay holds the peer's port
// open and copies bytes both ways, paced at the line rate both ways. Packets are told by their
// headers on the program's side.
class XModemLineRelay
{
public:
    struct Fault
    {
        enum Direction { TowardPeer, TowardProgram };
        enum Action { Inject, Drop, Damage, Delay };
        // Inject: `bytes` travel in `direction` when byte `offset` of the packet is due toward
        // the peer (toward the program: a request or a stray answer crossing the packet; toward
        // the peer: noise inside it). Drop and Damage: toward the peer, byte `offset` of the
        // packet; toward the program, answer byte `offset` (0: the first) after the packet
        // reached the peer. Delay: that answer byte and what follows it wait `delayMs`.
        Direction direction = TowardPeer;
        Action action = Drop;
        // Counted from 1 in the order of the file, copies sent again not counted; the EOT after
        // the last packet is counted as one more. Each fault plays once, on the first copy.
        int packet = 1;
        int offset = 0;
        QByteArray bytes;
        int delayMs = 0;
    };

    struct Plan
    {
        // The check of the data packets: two bytes of CRC-16, or one of sum.
        bool crc = true;
        QList<Fault> faults;
        // The older form of one crossing and one loss. After this many bytes of the first packet
        // 1 have gone to the peer, `crossing` goes to the program, which reads it before the
        // rest of the packet reaches the peer. The first copy of packet `losePacket` (its number
        // on the line) loses its byte at `loseOffset` (3 or more: a data byte).
        int crossAt = 0;
        QByteArray crossing;
        int losePacket = 0;
        int loseOffset = 0;
    };

    // The peer opens peerPort (a pty's slave side that someone else serves).
    XModemLineRelay(const QString &peerPort, const Plan &plan, int baud);
    // The relay makes the peer's pty itself: the peer opens peerPortName().
    XModemLineRelay(const Plan &plan, int baud);
    ~XModemLineRelay();
    XModemLineRelay(const XModemLineRelay &) = delete;
    XModemLineRelay &operator=(const XModemLineRelay &) = delete;

    bool isValid() const { return m_peer >= 0 && m_program.isValid(); }
    QString errorString() const { return m_error; }
    QString portName() const { return m_program.portName(); }
    QString peerPortName() const { return m_peerPortName; }
    // What the plan did so far.
    bool crossed() const { return m_crossed.load(); }
    bool lost() const { return m_lost.load(); }
    // How many faults of the list played.
    int faultsPlayed() const { return m_played.load(); }
    // The longest a byte injected toward the program took to be read by it, counted from the
    // arrival of the packet it was put in, or, once told the program's clock of departures, from
    // the program's sending of that packet (what the program itself measures): a stray answer is
    // one only while the packet is still crossing the line, and a loaded machine may hold the
    // relay's threads, or the program's, longer than that.
    qint64 slowestInjectionNs() const { return m_slowestInjectionNs.load(); }
    // When the program last put bytes on its side of the line (CLOCK_MONOTONIC ns), as its link
    // stamps them; an empty function forgets it.
    void setProgramDepartureClock(std::function<qint64()> clock);

private:
    void start();
    void towardPeer(const QByteArray &bytes);
    void writeToPeer(const QByteArray &bytes, int completes);
    void writePeer();
    void readPeer();
    void injectTowardProgram(const QByteArray &bytes);
    // The fault of the list due at this place, or -1.
    int dueFault(Fault::Direction direction, int packet, int offset, bool answer);

    Plan m_plan;
    int m_baud;
    PtyDeviceSimulator m_program;
    int m_peer = -1;
    QString m_peerPortName;
    QString m_error;
    std::thread m_reader;
    // The program's bytes on their way to the peer: the pty's thread hands them over, a thread of
    // their own paces them, so the peer's answers reach the program meanwhile.
    std::thread m_writer;
    std::mutex m_toPeerMutex;
    std::condition_variable m_toPeerArrived;
    QByteArray m_toPeer;
    // When the first of the bytes in m_toPeer came from the program (CLOCK_MONOTONIC ns).
    qint64 m_toPeerSinceNs = 0;
    // On the writer's thread: when the chunk holding the current packet's header came.
    qint64 m_chunkArrivedNs = 0;
    qint64 m_packetArrivedNs = 0;
    std::atomic<qint64> m_slowestInjectionNs{0};
    std::mutex m_departureMutex;
    std::function<qint64()> m_programDeparture;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_crossed{false};
    std::atomic<bool> m_lost{false};
    std::atomic<int> m_played{0};
    std::mutex m_faultMutex;
    QList<bool> m_faultDone;
    // The item (packet or EOT, counted as in Fault) that last reached the peer whole, and how
    // many answer bytes went to the program since.
    std::atomic<int> m_answeredItem{0};
    std::atomic<int> m_answerIndex{0};
    // The program's stream, read on the writer's thread only: bytes still due of the packet in
    // progress, its offset and number, and the item count.
    int m_packetLeft = 0;
    int m_packetOffset = 0;
    int m_packetNumber = -1;
    int m_lastNumber = -1;
    int m_item = 0;
    bool m_lastItemWasEot = false;
    bool m_firstPacketSeen = false;
    bool m_inFirstPacket = false;
};
