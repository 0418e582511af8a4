#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QSet>

#include <functional>

// Faults an XMODEM engine plays on purpose. Packets are counted from 1 in the order of the file
// (the 257th packet is 257 here, although its number on the line is 1). Each fault applies to
// the first time the packet goes over the line unless said otherwise.
struct XModemFaults
{
    // Receiver: packet k is answered with NAK this many times before it is taken.
    QMap<int, int> nakPacket;
    // Receiver: packet k is taken but its ACK is lost (nothing is answered).
    QSet<int> loseAckOf;
    // Receiver: packet k is taken but its ACK arrives garbled (a byte no side knows).
    QSet<int> garbleAckOf;
    // Receiver: bytes sent just before / after the answer to packet k.
    QMap<int, QByteArray> noiseBeforeAnswer;
    QMap<int, QByteArray> noiseAfterAnswer;
    // Sender: packet k goes twice, as a sender that missed the ACK would send it.
    QSet<int> duplicatePacket;
    // Sender: bytes sent just before packet k, in the same write.
    QMap<int, QByteArray> noiseBeforePacket;
    // Sender: packet k stops this many bytes short the first time.
    QMap<int, int> truncatePacket;
    // Sender: packet k loses its first byte (SOH or STX) the first time it goes.
    QSet<int> loseHeaderOf;
    // Sender: every NAK of its EOT is answered by sending the last packet again, then EOT.
    bool repeatLastPacketOnEotNak = false;
    // Sender: packet k has a damaged data byte this many times.
    QMap<int, int> corruptPacket;
    // Sender: EOT right after packet k was acknowledged (the file ends early).
    int endAfterPacket = 0;
    // Sender: packet k is lost in line noise that reads as a lone EOT; the packet goes when the
    // receiver answers NAK.
    int strayEotForPacket = 0;
    // Either role: CAN CAN in place of packet k or of its answer.
    int cancelAt = 0;
    // Either role: nothing at all from packet k on (its answer, or the packet itself).
    int silentFrom = 0;
    // Either role: the unplug hook runs in place of packet k or of its answer.
    int unplugAt = 0;
    // Receiver: no handshake is sent (the engine never asks for the file).
    bool silentStart = false;
    // Receiver: one request more ('C' or NAK, as it asks) once this many bytes of packet 1 have
    // arrived, as a request the receiver repeated before the packet reached it crosses the packet
    // on the line. A driver that delivers the packet in two parts (crossingOffset) sends the
    // request before the rest of the packet has arrived, as a real line does.
    int crossRequestAt = 0;
    // Receiver: a first EOT with nothing behind it is answered with NAK, so a stray byte is never
    // taken for the end; the EOT that follows is acknowledged.
    bool nakFirstEot = false;
};

// One side of an XMODEM exchange as a simulated device plays it: a receiver (checksum, CRC-16
// with 128-byte blocks, CRC-16 accepting 1K blocks) or a sender (128-byte or 1K blocks, checksum
// or CRC as the receiver asks). Pure bytes in, bytes out, so the same engine answers behind a
// MemoryDevice responder, a pseudo-terminal simulator or a socket simulator. Thread-safe: the
// device's thread drives it while the test reads its results.
class XModemEngine
{
public:
    enum Role { Receiver, Sender };
    enum Check { Checksum, Crc };

    // A receiver that asks with NAK (Checksum) or 'C' (Crc).
    static XModemEngine *receiver(Check check);
    // A sender of `file` in blocks of 128 or 1024 bytes (1K falls back to 128 on a NAK request).
    static XModemEngine *sender(const QByteArray &file, int blockSize);

    XModemFaults faults;
    // Runs in place of a packet or answer when faults.unplugAt is reached, on the driving thread.
    std::function<void()> unplug;

    // The receiver's handshake (NAK or 'C'); empty for a sender, which waits to be asked.
    QByteArray start();
    // Bytes from the other side in; the engine's answer out (possibly empty).
    QByteArray onReceived(const QByteArray &bytes);

    // Receiver: how many of `bytes` arrive before the request of faults.crossRequestAt is due
    // (deliver those, then the request, then the rest); -1 when it is not due within them.
    int crossingOffset(const QByteArray &bytes) const;
    // Receiver: the line has been quiet for as long as the receiver waits. A packet cut short is
    // dropped and asked for again (NAK), and until a whole packet has arrived the request is
    // repeated, as real receivers do; the answer to send, possibly empty.
    QByteArray lineFellQuiet();
    // Receiver: the request of faults.crossRequestAt was sent.
    bool requestCrossed() const;

    bool isDone() const;
    bool succeeded() const;
    bool cancelledByPeer() const;
    // Receiver: the data of every packet taken, padding included.
    QByteArray received() const;
    // Numbers of the packets seen on the line (receiver) or sent (sender), resends included.
    QList<int> packetNumbers() const;
    int naksReceived() const;

private:
    XModemEngine(Role role, Check check, const QByteArray &file, int blockSize);
    QByteArray receiverStep();
    QByteArray senderReply(char byte);
    bool stopsAt(int index, QByteArray *reply);
    QByteArray packet(int index);
    QByteArray answer(int index, const QByteArray &data);
    QByteArray request() const;

    mutable QMutex m_mutex;
    Role m_role;
    Check m_check;
    QByteArray m_file;
    int m_blockSize;
    QByteArray m_input;
    QByteArray m_received;
    QList<int> m_numbers;
    // Receiver: the packet expected next (counted from 1). Sender: the packet last sent.
    int m_index = 1;
    QMap<int, int> m_timesSent;
    bool m_started = false;
    bool m_eotSent = false;
    bool m_duplicateDone = false;
    bool m_done = false;
    bool m_success = false;
    bool m_cancelled = false;
    bool m_lastWasCan = false;
    int m_naks = 0;
    bool m_silent = false;
    bool m_packetArrived = false;
    bool m_crossed = false;
    bool m_eotNaked = false;
};
