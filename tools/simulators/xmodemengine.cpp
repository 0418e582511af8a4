/*
 * Plays either side of an XMODEM transfer as a state machine that takes received bytes and returns
 * the bytes to send. A receiver collects input until a whole packet is there, checks it and
 * answers; a sender reacts to single reply bytes with the next packet, the same one again, or EOT.
 * Packets are counted from 1 in m_index, of which only the low 8 bits go on the line. Public
 * methods that touch this state lock the mutex, and the private ones rely on it being held.
 */
#include "tools/simulators/xmodemengine.h"

#include <QMutexLocker>

namespace {
const char SOH = 0x01;
const char STX = 0x02;
const char EOT = 0x04;
const char ACK = 0x06;
const char NAK = 0x15;
const char CAN = 0x18;
const char GARBLED = 0x07;
// Two bytes, because a lone CAN may be line noise and does not cancel.
const QByteArray CANCEL(2, CAN);

quint8 sum8(const QByteArray &data)
{
    quint8 sum = 0;
    for (const char byte : data)
        sum = quint8(sum + quint8(byte));
    return sum;
}

// CRC-16/XMODEM written out here on its own, so the engine does not trust the worker's.
quint16 crc16(const QByteArray &data)
{
    quint16 crc = 0;
    for (const char byte : data) {
        crc ^= quint16(quint8(byte)) << 8;
        // Works from the top bit down: the single byte 0x01 becomes 0x0100, reaches 0x8000 after
        // seven shifts, and the eighth leaves 0x1021.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}
} // namespace

XModemEngine::XModemEngine(Role role, Check check, const QByteArray &file, int blockSize)
    : m_role(role), m_check(check), m_file(file), m_blockSize(blockSize)
{
}

XModemEngine *XModemEngine::receiver(Check check)
{
    return new XModemEngine(Receiver, check, QByteArray(), 128);
}

XModemEngine *XModemEngine::sender(const QByteArray &file, int blockSize)
{
    return new XModemEngine(Sender, Crc, file, blockSize);
}

QByteArray XModemEngine::start()
{
    QMutexLocker lock(&m_mutex);
    return request();
}

// Takes no lock: the callers already hold the mutex, which is not recursive.
QByteArray XModemEngine::request() const
{
    if (m_role == Sender || faults.silentStart)
        return QByteArray();
    return QByteArray(1, m_check == Crc ? 'C' : NAK);
}

int XModemEngine::crossingOffset(const QByteArray &bytes) const
{
    QMutexLocker lock(&m_mutex);
    if (m_role != Receiver || faults.crossRequestAt <= 0 || m_crossed || m_packetArrived || m_done)
        return -1;
    // What waits in the input is the start of a packet: everything before a header is dropped.
    int offset = faults.crossRequestAt - m_input.size();
    if (m_input.isEmpty()) {
        int header = -1;
        for (int i = 0; i < bytes.size() && header < 0; ++i) {
            if (bytes.at(i) == SOH || bytes.at(i) == STX)
                header = i;
        }
        if (header < 0)
            return -1;
        offset += header;
    }
    return offset < bytes.size() ? qMax(0, offset) : -1;
}

QByteArray XModemEngine::lineFellQuiet()
{
    QMutexLocker lock(&m_mutex);
    if (m_role != Receiver || m_done || m_silent)
        return QByteArray();
    if (!m_input.isEmpty()) {
        m_input.clear();
        // Before the first whole packet the handshake is repeated instead of a NAK, since a sender
        // not yet started would read NAK as a request for checksum mode.
        return m_packetArrived ? QByteArray(1, NAK) : request();
    }
    return m_packetArrived ? QByteArray() : request();
}

bool XModemEngine::requestCrossed() const
{
    QMutexLocker lock(&m_mutex);
    return m_crossed;
}

QByteArray XModemEngine::onReceived(const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    if (m_role == Receiver) {
        // A packet may come in pieces, so an unfinished one waits here for the next call.
        m_input.append(bytes);
        return receiverStep();
    }
    QByteArray out;
    for (const char byte : bytes)
        out.append(senderReply(byte));
    return out;
}

bool XModemEngine::isDone() const
{
    QMutexLocker lock(&m_mutex);
    return m_done;
}

bool XModemEngine::succeeded() const
{
    QMutexLocker lock(&m_mutex);
    return m_success;
}

bool XModemEngine::cancelledByPeer() const
{
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

QByteArray XModemEngine::received() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

QList<int> XModemEngine::packetNumbers() const
{
    QMutexLocker lock(&m_mutex);
    return m_numbers;
}

int XModemEngine::naksReceived() const
{
    QMutexLocker lock(&m_mutex);
    return m_naks;
}

QByteArray XModemEngine::receiverStep()
{
    QByteArray out;
    while (!m_done && !m_silent && !m_input.isEmpty()) {
        const char header = m_input.at(0);
        if (header == SOH || header == STX) {
            const int block = header == STX ? 1024 : 128;
            // Header, number and its complement, then data and check: 133 bytes for a 128-byte
            // block with CRC, 132 with a checksum, 1029 for 1K with CRC.
            const int size = 3 + block + (m_check == Crc ? 2 : 1);
            if (!m_packetArrived && !m_crossed && faults.crossRequestAt > 0
                && m_input.size() >= qMin(faults.crossRequestAt, size)) {
                m_crossed = true;
                out.append(request());
            }
            if (m_input.size() < size)
                break;
            m_packetArrived = true;
            const QByteArray packet = m_input.left(size);
            m_input.remove(0, size);
            m_lastWasCan = false;
            const quint8 number = quint8(packet.at(1));
            const QByteArray data = packet.mid(3, block);
            // Noted before the checks, so damaged and repeated packets are listed too.
            m_numbers.append(number);
            bool good = quint8(packet.at(2)) == quint8(~number);
            if (m_check == Crc)
                good = good && crc16(data) == quint16(quint8(packet.at(3 + block)) << 8 | quint8(packet.at(4 + block)));
            else
                good = good && sum8(data) == quint8(packet.at(3 + block));
            if (!good) {
                // After a lost byte the cut may have taken the start of what follows, so packet
                // boundaries are unknown and all waiting input goes.
                m_input.clear();
                out.append(NAK);
                continue;
            }
            if (number == quint8(m_index))
                out.append(answer(m_index, data));
            else if (m_index > 1 && number == quint8(m_index - 1))
                out.append(ACK); // a repeat of the packet taken last: confirm, keep nothing
            else
                out.append(NAK);
            continue;
        }
        m_input.remove(0, 1);
        if (header == EOT) {
            m_lastWasCan = false;
            if (faults.nakFirstEot && !m_eotNaked && m_input.isEmpty()) {
                m_eotNaked = true;
                out.append(NAK);
                continue;
            }
            out.append(ACK);
            m_done = true;
            m_success = true;
        } else if (header == CAN) {
            // Only two CANs in a row cancel; the flag outlives the call, so they may arrive
            // separately.
            if (m_lastWasCan) {
                m_done = true;
                m_cancelled = true;
            }
            m_lastWasCan = true;
        } else {
            m_lastWasCan = false;
        }
    }
    return out;
}

// The faults that end the exchange at packet `index` (silence, unplug, cancel), for either role:
// true with what the device still sends in `reply`.
bool XModemEngine::stopsAt(int index, QByteArray *reply)
{
    // Packets count from 1, so a fault left at 0 matches none.
    reply->clear();
    if (faults.silentFrom > 0 && index >= faults.silentFrom) {
        m_silent = true;
        return true;
    }
    if (faults.unplugAt == index) {
        faults.unplugAt = 0;
        m_silent = true;
        // Runs with the mutex held: a hook that calls a locking method of this engine would
        // deadlock.
        if (unplug)
            unplug();
        return true;
    }
    if (faults.cancelAt == index) {
        // Ends without m_success or m_cancelled, as it is this side that gives up.
        m_done = true;
        *reply = CANCEL;
        return true;
    }
    return false;
}

// The answer to packet `index`, which arrived whole and intact with the expected number.
QByteArray XModemEngine::answer(int index, const QByteArray &data)
{
    QByteArray stop;
    if (stopsAt(index, &stop))
        return stop;
    const QByteArray before = faults.noiseBeforeAnswer.take(index);
    // m_index stays put, so the resend is judged as the same packet: a count of 2 gives NAK, NAK,
    // then ACK.
    if (faults.nakPacket.value(index) > 0) {
        faults.nakPacket[index] -= 1;
        return before + QByteArray(1, NAK);
    }
    m_received.append(data);
    ++m_index;
    // The data is already kept and m_index moved on, so the sender's resend counts as a repeat and
    // is only acknowledged.
    if (faults.loseAckOf.remove(index))
        return before;
    const char reply = faults.garbleAckOf.remove(index) ? GARBLED : ACK;
    return before + QByteArray(1, reply) + faults.noiseAfterAnswer.take(index);
}

QByteArray XModemEngine::senderReply(char byte)
{
    if (m_done || m_silent)
        return QByteArray();
    if (byte != CAN)
        m_lastWasCan = false;
    // The first request picks the check; other bytes are ignored until then. This opening NAK is
    // not counted in m_naks.
    if (!m_started) {
        if (byte == 'C') {
            m_check = Crc;
        } else if (byte == NAK) {
            m_check = Checksum;
            m_blockSize = 128;
        } else {
            return QByteArray();
        }
        m_started = true;
        m_index = 1;
        return packet(1);
    }
    switch (byte) {
    case ACK: {
        if (m_eotSent) {
            m_done = true;
            m_success = true;
            return QByteArray();
        }
        if (faults.duplicatePacket.remove(m_index))
            return packet(m_index);
        // With 128-byte blocks a 300-byte file ends after packet 3 (384 >= 300). An empty file
        // still sends one packet, all padding.
        const bool fileDone = qint64(m_index) * m_blockSize >= m_file.size();
        if (fileDone || (faults.endAfterPacket > 0 && m_index >= faults.endAfterPacket)) {
            m_eotSent = true;
            return QByteArray(1, EOT);
        }
        // Moved on before the stray EOT, so the NAK it draws sends the packet held back.
        ++m_index;
        if (faults.strayEotForPacket == m_index) {
            faults.strayEotForPacket = 0;
            return QByteArray(1, EOT);
        }
        return packet(m_index);
    }
    case NAK:
        ++m_naks;
        if (m_eotSent && faults.repeatLastPacketOnEotNak) {
            // Cleared so that the ACK of the repeated packet leads to EOT again instead of ending
            // the exchange.
            m_eotSent = false;
            return packet(m_index);
        }
        if (m_eotSent)
            return QByteArray(1, EOT);
        return packet(m_index);
    case CAN:
        if (m_lastWasCan) {
            m_done = true;
            m_cancelled = true;
        }
        m_lastWasCan = true;
        return QByteArray();
    default:
        return QByteArray();
    }
}

QByteArray XModemEngine::packet(int index)
{
    const int times = ++m_timesSent[index];
    QByteArray stop;
    if (stopsAt(index, &stop))
        return stop;
    QByteArray data = m_file.mid((index - 1) * m_blockSize, m_blockSize);
    // Fills the last block with the usual XMODEM padding byte: packet 3 of a 300-byte file has 44
    // data bytes and 84 of these.
    data.append(QByteArray(m_blockSize - data.size(), 0x1A));
    const quint8 number = quint8(index);
    QByteArray bytes;
    bytes.append(m_blockSize == 1024 ? STX : SOH);
    bytes.append(char(number));
    bytes.append(char(quint8(~number)));
    bytes.append(data);
    if (m_check == Crc) {
        const quint16 crc = crc16(data);
        bytes.append(char(crc >> 8));
        bytes.append(char(crc & 0xFF));
    } else {
        bytes.append(char(sum8(data)));
    }
    if (faults.corruptPacket.value(index) > 0) {
        faults.corruptPacket[index] -= 1;
        // Done after the check was computed, so the receiver finds a mismatch, and while the
        // header is still in place, so index 3 is the first data byte.
        bytes[3] = char(bytes.at(3) ^ 0x5A);
    }
    if (times == 1 && faults.truncatePacket.contains(index))
        bytes.chop(faults.truncatePacket.value(index));
    if (times == 1 && faults.loseHeaderOf.contains(index))
        bytes.remove(0, 1);
    m_numbers.append(number);
    return faults.noiseBeforePacket.take(index) + bytes;
}
