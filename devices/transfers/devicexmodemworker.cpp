#include "devices/transfers/devicexmodemworker.h"

#include "core/errorprovider.h"

#include <QtDebug>

int DeviceXModemWorker::s_replyTimeoutMs = DeviceXModemWorker::DefaultReplyTimeoutMs;
int DeviceXModemWorker::s_characterTimeoutMs = DeviceXModemWorker::DefaultCharacterTimeoutMs;
int DeviceXModemWorker::s_quietGapMs = DeviceXModemWorker::DefaultQuietGapMs;
int DeviceXModemWorker::s_roundTripMs = DeviceXModemWorker::DefaultRoundTripMs;
int DeviceXModemWorker::s_resyncMs = DeviceXModemWorker::DefaultResyncMs;

namespace {
// A cancel is two CAN bytes: common receivers and senders ignore a lone CAN, which may be noise.
const QByteArray CancelSequence(2, DeviceXModemWorker::CAN);

// Eight data bits with a start and a stop bit.
constexpr int BitsPerByte = 10;

qint64 packetCount(qint64 fileSize, int block)
{
    return (fileSize + block - 1) / block;
}

// Header, number, complement, the block and its check: one byte of sum, or two of CRC-16.
int packetSize(DeviceXModemWorker::XModemMode mode)
{
    const bool sum = mode == DeviceXModemWorker::XModem_128 || mode == DeviceXModemWorker::None;
    return DeviceXModemWorker::blockSize(mode) + (sum ? 4 : 5);
}

// How long `bytes` take on a line of `baud` bits per second, rounded up.
qint64 lineTimeNs(qint64 bytes, int baud)
{
    return baud > 0 ? bytes * BitsPerByte * 1000000000LL / baud : 0;
}
} // namespace

void DeviceXModemWorker::setDefaultTimeouts(int replyMs, int characterMs)
{
    s_replyTimeoutMs = replyMs;
    s_characterTimeoutMs = characterMs;
}

void DeviceXModemWorker::setDefaultQuietGap(int ms)
{
    s_quietGapMs = ms;
}

void DeviceXModemWorker::setDefaultRoundTrip(int ms)
{
    s_roundTripMs = ms;
}

void DeviceXModemWorker::setDefaultResync(int ms)
{
    s_resyncMs = ms;
}

int DeviceXModemWorker::answerWindowMs(XModemMode mode)
{
    return int((lineTimeNs(packetSize(mode), SlowestLineBaud) + 999999) / 1000000) + s_roundTripMs;
}

int DeviceXModemWorker::quietWaitMs(XModemMode mode)
{
    return answerWindowMs(mode) + s_resyncMs;
}

int DeviceXModemWorker::senderSilenceMs()
{
    return s_replyTimeoutMs + s_replyTimeoutMs / 2;
}

DeviceXModemWorker::DeviceXModemWorker(Device *device) : DeviceTransferWorker(device)
{
    // Coarse timers round to whole seconds and would fire in step with a peer's own period.
    m_replyTimer.setTimerType(Qt::PreciseTimer);
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    m_replyTimer.setSingleShot(true);
    connect(&m_replyTimer, &QTimer::timeout, this, &DeviceXModemWorker::replyTimedOut);
    m_quietTimer.setSingleShot(true);
    connect(&m_quietTimer, &QTimer::timeout, this, &DeviceXModemWorker::lineFellQuiet);
}

quint8 DeviceXModemWorker::crc8(const QByteArray &data)
{
    quint8 sum = 0;
    for (const char byte : data)
        sum = quint8(sum + quint8(byte));
    return sum;
}

quint16 DeviceXModemWorker::crc16(const QByteArray &data)
{
    quint16 crc = 0;
    for (const char byte : data) {
        crc ^= quint16(quint8(byte)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray DeviceXModemWorker::buildPacket(XModemMode mode, int number, const QByteArray &data)
{
    const int block = blockSize(mode);
    QByteArray padded = data.left(block);
    padded.append(QByteArray(block - padded.size(), PADDING));
    QByteArray packet;
    packet.reserve(block + 5);
    packet.append(block > 128 ? STX : SOH);
    packet.append(char(quint8(number)));
    packet.append(char(quint8(~quint8(number))));
    packet.append(padded);
    if (mode == XModem_128 || mode == None) {
        packet.append(char(crc8(padded)));
    } else {
        const quint16 crc = crc16(padded);
        packet.append(char(crc >> 8));
        packet.append(char(crc & 0xFF));
    }
    return packet;
}

bool DeviceXModemWorker::beginSend(QString fileName, DeviceXModemWorker::XModemMode ExpectedType)
{
    if (direction() != FileTransfer::NoDirection || isFinishing()) {
        qWarning() << "DeviceXModemWorker: a worker transfers one file only; beginSend ignored for" << fileName;
        return false;
    }
    setDirection(FileTransfer::Send);
    m_requestedMode = ExpectedType;
    // The sender's progress is what the receiver acknowledged, not what went on the line.
    setProgressCountsWrites(false);
    if (openFile(fileName).isFailure())
        return false;
    // Nothing goes out until the receiver asks; a request that is already waiting is answered now.
    if (deviceBytesAvailable() > 0)
        receiveReply();
    return true;
}

bool DeviceXModemWorker::beginReceive(QString fileName, DeviceXModemWorker::XModemMode Type, int expectedSize)
{
    if (direction() != FileTransfer::NoDirection || isFinishing()) {
        qWarning() << "DeviceXModemWorker: a worker transfers one file only; beginReceive ignored for" << fileName;
        return false;
    }
    setDirection(FileTransfer::Receive);
    if (openFile(fileName).isFailure())
        return false;
    m_mode = Type;
    m_expectedSize = expectedSize < 0 ? -1 : expectedSize;
    setTotalSize(m_expectedSize);
    if (m_mode == XModem_128)
        sendControl(NAK);
    else if (m_mode == XModem_1k || m_mode == XModem_CRC)
        sendControl(CRC_REQUEST);
    else
        startReplyTimer(s_replyTimeoutMs);
    if (!m_writing && deviceBytesAvailable() > 0)
        receiveData();
    return true;
}

bool DeviceXModemWorker::beginReceive(QString fileName, DeviceXModemWorker::XModemMode Type)
{
    return beginReceive(fileName, Type, -1);
}

void DeviceXModemWorker::startReplyTimer(int interval)
{
    m_replyTimer.start(interval);
}

void DeviceXModemWorker::sendControl(char byte)
{
    if (m_writing) {
        qWarning() << "DeviceXModemWorker: already writing data";
        return;
    }
    m_writing = true;
    if (writeToDevice(QByteArray(1, byte)) == 0)
        m_writing = false;
}

void DeviceXModemWorker::writeCurrent()
{
    if (m_currentPacket.isEmpty())
        return;
    if (m_writing) {
        qWarning() << "DeviceXModemWorker: already writing data";
        return;
    }
    m_writing = true;
    if (writeToDevice(m_currentPacket) == 0)
        m_writing = false;
}

void DeviceXModemWorker::sendNextPacket()
{
    const QByteArray data = readFromFile(blockSize(m_mode));
    if (data.isEmpty()) {
        // The file ended on a block boundary (or shrank): the end is announced, never an empty packet.
        qWarning() << "DeviceXModemWorker: read 0 bytes from file";
        sendEndOfTransfer();
        return;
    }
    m_currentPacket = buildPacket(m_mode, m_packetNumber, data);
    m_currentDataSize = data.size();
    m_packetNumber = (m_packetNumber + 1) % 256;
    sendCopy();
}

void DeviceXModemWorker::sendEndOfTransfer()
{
    m_eotSent = true;
    sendCopy();
}

// Puts the packet (or EOT) on the line, first copy or again; its answer is then outstanding.
void DeviceXModemWorker::sendCopy()
{
    m_quietWait = false;
    m_quietTimer.stop();
    m_outstanding = 1;
    // The copy's line time counts from here: an answer cannot come before the copy has crossed.
    m_copyClock.start();
    if (m_eotSent)
        sendControl(EOT);
    else
        writeCurrent();
}

void DeviceXModemWorker::resendPacket()
{
    qWarning() << "DeviceXModemWorker:receivePacketResponse: NAK: resending packet. next packet:" << m_packetNumber;
    sendCopy();
}

// The sender's progress counts what the receiver acknowledged: the data of each packet (never
// its padding) with the packet's header and check, and the EOT. Resends and a repeated EOT are
// not counted again, so the progress ends exactly on this total.
void DeviceXModemWorker::startFile(XModemMode mode)
{
    m_mode = mode;
    const qint64 overhead = packetSize(m_mode) - blockSize(m_mode);
    setTotalSize(fileSize() + packetCount(fileSize(), blockSize(m_mode)) * overhead + 1);
    m_packetNumber = 1;
    resetFile();
    sendNextPacket();
}

// Returns true when the worker has given up: the attempt limit was already reached.
bool DeviceXModemWorker::countFailure()
{
    if (m_failures >= MaxFailures) {
        giveUp();
        return true;
    }
    ++m_failures;
    return false;
}

void DeviceXModemWorker::giveUp()
{
    qWarning() << "DeviceXModemWorker:receivePacketResponse: NAK: cancelling from too many failed packet sends. next "
                  "packet:"
               << m_packetNumber;
    cancelWith(ErrorProvider::Helper().Warning(QStringLiteral("DMW_003"),
                                               QStringLiteral("DeviceXModemWorker:receiveData"), {MaxFailures}));
}

// The worker finishes once its CAN CAN has been written: whoever started the transfer closes the
// port on the finish, and the other side must hear the cancel first, or it goes on repeating
// itself into a closed line until its own limits run out.
void DeviceXModemWorker::cancelWith(const StatusResult &result)
{
    m_replyTimer.stop();
    m_quietTimer.stop();
    m_quietWait = false;
    m_outstanding = 0;
    m_cancelling = true;
    m_cancelResult = result;
    if (m_writing) {
        // The base takes one write at a time: the cancel follows the one in flight, and a write
        // that never completes is bounded by the character wait.
        m_cancelAfterWrite = true;
        startReplyTimer(s_characterTimeoutMs);
        return;
    }
    writeCancel();
}

void DeviceXModemWorker::writeCancel()
{
    m_writing = true;
    if (writeToDevice(CancelSequence) == 0) {
        m_writing = false;
        finishWithFailure(m_cancelResult, -1);
    }
}

void DeviceXModemWorker::deviceFinishedWriting(int expected, int actual)
{
    Q_UNUSED(expected)
    Q_UNUSED(actual)
    m_writing = false;
    if (isFinishing())
        return;
    if (m_cancelAfterWrite) {
        m_cancelAfterWrite = false;
        m_replyTimer.stop();
        writeCancel();
        return;
    }
    if (m_cancelling) {
        finishWithFailure(m_cancelResult, 1);
        return;
    }
    if (direction() == FileTransfer::Receive && m_eotReceived) {
        finishWithSuccess(0);
        return;
    }
    // An answer (sender) or the next packet (receiver) is now due. A sender in a quiet wait
    // repeats itself when the line falls quiet, not on the reply timer.
    if (direction() == FileTransfer::Send) {
        if (!m_quietWait)
            startReplyTimer(qMax(senderSilenceMs(), quietWaitMs(m_mode)));
    } else {
        startReplyTimer(s_replyTimeoutMs);
    }
}

void DeviceXModemWorker::deviceHasData(int available)
{
    if (direction() == FileTransfer::Send) {
        if (m_writing)
            qWarning() << "DeviceXModemWorker: receiving data while writing data. available bytes:" << available;
        receiveReply();
    } else if (direction() == FileTransfer::Receive) {
        receiveData();
    }
}

void DeviceXModemWorker::replyTimedOut()
{
    if (isFinishing())
        return;
    if (m_cancelAfterWrite) {
        qWarning() << "DeviceXModemWorker: the write before the cancel never completed; ending without CAN";
        m_cancelAfterWrite = false;
        finishWithFailure(m_cancelResult, -1);
        return;
    }
    if (m_writing) {
        startReplyTimer(s_replyTimeoutMs);
        return;
    }
    if (direction() == FileTransfer::Send) {
        // Before the receiver's first request there is nothing to repeat; the idle timeout ends
        // a transfer whose receiver never asks.
        if (m_mode == None)
            return;
        // The line has been silent far longer than any answer window: the copy was lost.
        qWarning() << "DeviceXModemWorker: no answer from the receiver, sending again. next packet:" << m_packetNumber;
        if (countFailure())
            return;
        sendCopy();
        return;
    }
    if (direction() != FileTransfer::Receive)
        return;
    if (m_inPacket) {
        // A packet that stopped arriving is dropped whole and asked for again.
        const QByteArray dropped = readFromDevice(-1);
        qWarning() << "DeviceXModemWorker: packet stalled, dropping" << dropped.size() << "bytes and sending NAK";
        m_inPacket = false;
    } else {
        qWarning() << "DeviceXModemWorker: nothing received, sending NAK. next packet:" << m_packetNumber;
    }
    if (countFailure())
        return;
    // Before the first packet the request is repeated: it may have reached a sender not yet listening.
    if (!m_anyPacketReceived && !m_eotPending && (m_mode == XModem_1k || m_mode == XModem_CRC))
        sendControl(CRC_REQUEST);
    else
        sendControl(NAK);
}

// The answer that ends a send (the ACK of EOT, or the receiver's cancel) is the last byte of the
// transfer: a handheld answers on its line protocol right behind it, often in the same chunk, and
// those bytes belong to whoever reads the device next. Everything else buffered is one reply.
int DeviceXModemWorker::replyLength() const
{
    const QByteArray buffered = device() ? device()->peekBuffer() : QByteArray();
    int length = -1;
    const auto endAt = [&length](int end) {
        if (end > 0 && (length < 0 || end < length))
            length = end;
    };
    if (m_canPending && buffered.startsWith(CAN))
        endAt(1);
    const int cancel = buffered.indexOf(CancelSequence);
    if (cancel >= 0)
        endAt(cancel + CancelSequence.size());
    if (m_eotSent) {
        const int ack = buffered.indexOf(ACK);
        if (ack >= 0)
            endAt(ack + 1);
    }
    return length;
}

void DeviceXModemWorker::receiveReply()
{
    QByteArray reply = readFromDevice(replyLength());
    if (reply.isEmpty())
        return;
    m_replyTimer.stop();
    // A cancel is two CAN bytes in a row, possibly split over two answers; a lone CAN is noise.
    if (m_canPending && reply.at(0) == CAN) {
        cancelByRemote(QStringLiteral("DeviceXModemWorker:receivePacketResponse"));
        return;
    }
    m_canPending = false;
    if (reply.endsWith(CAN) && !reply.endsWith(CancelSequence)) {
        m_canPending = true;
        reply.chop(1);
        if (reply.isEmpty()) {
            qWarning() << "DeviceXModemWorker: a lone CAN from the receiver, waiting for a second one. next packet:"
                       << m_packetNumber;
            if (m_mode != None && !m_quietWait)
                startReplyTimer(senderSilenceMs());
            return;
        }
    }
    if (reply.size() >= 2) {
        const int newline = reply.indexOf("\r\n");
        if (newline > 0) {
            const int original = reply.size();
            reply.truncate(newline);
            qWarning() << "DeviceXModemWorker: trimmed response from newline. original size:" << original
                       << "new size:" << reply.size() << "the following unexpected size warning will be innacurate.";
        }
        QString values;
        for (const char byte : reply)
            values += QString::number(int(byte)) + QLatin1Char(' ');
        qWarning() << "DeviceXModemWorker:" << reply.size()
                   << "bytes were read, and only 1 byte was expected in the response, will treat the last byte as "
                      "the response. Data:"
                   << reply << "Values:" << values << "next packet:" << m_packetNumber;
    }
    if (direction() == FileTransfer::NoDirection) {
        qWarning() << "DeviceXModemWorker: no direction set yet";
        return;
    }
    const char response = reply.at(reply.size() - 1);
    switch (response) {
    case CRC_REQUEST:
    case NAK:
        handleRequest(response);
        return;
    case ACK:
        if (m_mode == None) {
            qWarning() << "DeviceXModemWorker: ACK before the receiver asked for the file, ignored";
            return;
        }
        if (!copyCanBeAnswered()) {
            qWarning() << "DeviceXModemWorker: an ACK with no packet waiting for it, ignored. next packet:"
                       << m_packetNumber;
            if (!m_quietWait)
                startReplyTimer(senderSilenceMs());
            return;
        }
        packetAcknowledged();
        return;
    case CAN:
        cancelByRemote(QStringLiteral("DeviceXModemWorker:receivePacketResponse"));
        return;
    default:
        qWarning() << "DeviceXModemWorker: unknown packet type:" << QString(QChar::fromLatin1(response))
                   << int(response);
        // A garbled answer may be the answer to the copy: it goes again only once the line has
        // been quiet, and an ACK that follows answers it.
        if (m_outstanding > 0)
            startQuietWait(m_quietWait ? m_quietRequest : NAK);
        else if (m_mode != None)
            startReplyTimer(senderSilenceMs());
        return;
    }
}

// An ACK counts only for a copy that is outstanding and has had time to cross the line: the
// link's own rate says how long that takes (a serial line; a link that has no rate says
// nothing). An ACK sooner than that was on its way before the receiver had the copy whole.
// Both times are the link's own (where it has a thread of its own, taken there), so a busy
// program does not make a stray byte look like an answer that took its time.
bool DeviceXModemWorker::copyCanBeAnswered() const
{
    if (m_outstanding <= 0 || !m_copyClock.isValid() || !device())
        return false;
    const int rate = device()->lineRate();
    if (rate <= 0)
        return true;
    const qint64 copySize = m_eotSent ? 1 : m_currentPacket.size();
    const qint64 crossedNs = device()->lastArrivalNs() - device()->lastDepartureNs();
    return crossedNs >= lineTimeNs(copySize, rate);
}

// A request within the copy's answer window may have left the receiver before the copy reached
// it; one after the window is the receiver's answer to the copy.
bool DeviceXModemWorker::answerMayStillCome() const
{
    if (m_outstanding <= 0)
        return false;
    const int window = m_eotSent ? 1 + s_roundTripMs : answerWindowMs(m_mode);
    return isWritingToDevice() || m_writing || !m_copyClock.isValid() || m_copyClock.elapsed() < window;
}

// The answer to the one packet (or EOT) on the line: the next goes, or the send has ended.
void DeviceXModemWorker::packetAcknowledged()
{
    m_outstanding = 0;
    m_quietWait = false;
    m_quietTimer.stop();
    m_failures = 0;
    if (m_eotSent) {
        setTransferred(1);
        finishWithSuccess(0);
        return;
    }
    setTransferred(m_currentDataSize + packetSize(m_mode) - blockSize(m_mode));
    m_anyPacketAcknowledged = true;
    if (fileAtEnd())
        sendEndOfTransfer();
    else
        sendNextPacket();
}

// The mode a 'C' asks for: CRC-16 with 128-byte blocks when those were asked for, else 1K blocks.
DeviceXModemWorker::XModemMode DeviceXModemWorker::modeOfCrcRequest() const
{
    if (m_requestedMode == XModem_CRC)
        return XModem_CRC;
    if (m_requestedMode != XModem_1k)
        qWarning() << "DeviceXModemWorker: expected type and ngc byte do not match:" << int(XModem_1k)
                   << int(m_requestedMode);
    return XModem_1k;
}

// A NAK or a 'C' from the receiver. One rule for every copy that goes again: never while an
// answer to the one before may still come.
void DeviceXModemWorker::handleRequest(char request)
{
    if (m_mode == None) {
        if (request == CRC_REQUEST) {
            startFile(modeOfCrcRequest());
            return;
        }
        // A receiver that starts with NAK asks for 128-byte blocks with an 8-bit sum.
        if (m_requestedMode == XModem_1k) {
            qWarning() << "DeviceXModemWorker: NAK before a CRC request while 1K blocks were asked for; waiting";
            return;
        }
        startFile(XModem_128);
        return;
    }
    if (request == CRC_REQUEST && (m_anyPacketAcknowledged || m_eotSent)) {
        // Once the receiver has taken a packet it cannot be asking to start over: line noise.
        qWarning() << "DeviceXModemWorker: ignoring a repeated request in the middle of the transfer. next packet:"
                   << m_packetNumber;
        if (!m_quietWait)
            startReplyTimer(senderSilenceMs());
        return;
    }
    // An EOT goes again at once: a receiver that has ended takes no byte more, and one that asks
    // for the end to be confirmed is answered. Two EOTs never shift what an answer is taken for.
    if (m_quietWait || (!m_eotSent && answerMayStillCome())) {
        startQuietWait(request);
        return;
    }
    answerRequest(request);
}

// Sent again at once, the copy would be on the line twice, both answered, and every later answer
// taken for the packet after the one it answers. So it goes again only once the line has been
// quiet for longer than the copy and its answer take and a receiver needs to resynchronise.
void DeviceXModemWorker::startQuietWait(char request)
{
    m_replyTimer.stop();
    m_quietRequest = request;
    if (!m_quietWait) {
        m_quietWait = true;
        m_quietClock.start();
        qWarning() << "DeviceXModemWorker: a request crossed the packet on the line; waiting for the line to fall "
                      "quiet before sending it again. next packet:"
                   << m_packetNumber;
    }
    // A receiver that never stops asking is answered all the same once a silence wait has passed.
    if (!m_quietTimer.isActive() || m_quietClock.elapsed() < senderSilenceMs())
        m_quietTimer.start(quietWaitMs(m_mode));
}

// The copy on the line was not answered: it goes again. Before any packet was acknowledged the
// request may ask for another mode; packet 1 then starts over in it.
void DeviceXModemWorker::answerRequest(char request)
{
    m_quietWait = false;
    m_quietTimer.stop();
    m_outstanding = 0;
    if (countFailure())
        return;
    if (m_eotSent) {
        // A receiver may NAK a first EOT to have it confirmed.
        sendCopy();
        return;
    }
    if (!m_anyPacketAcknowledged) {
        qWarning() << "DeviceXModemWorker: reseting file for upload";
        startFile(request == CRC_REQUEST ? modeOfCrcRequest() : m_mode);
        return;
    }
    resendPacket();
}

void DeviceXModemWorker::receiveData()
{
    while (!isFinishing() && !m_writing) {
        if (m_purging) {
            dropNoise(int(deviceBytesAvailable()));
            return;
        }
        if (m_inPacket) {
            const int before = int(deviceBytesAvailable());
            readPacketBody();
            if (m_inPacket) {
                // Still waiting for the rest of the body: a stall drops it after the character timeout.
                if (before > 0)
                    startReplyTimer(s_characterTimeoutMs);
                return;
            }
            continue;
        }
        if (deviceBytesAvailable() <= 0)
            return;
        const char header = readFromDevice(1).at(0);
        const bool more = deviceBytesAvailable() > 0;
        switch (header) {
        case SOH:
            m_inPacket = true;
            m_packetType = 1;
            continue;
        case STX:
            m_inPacket = true;
            m_packetType = 2;
            continue;
        case EOT:
            // A sender that ends waits for the answer; an EOT with bytes behind it is noise.
            if (more) {
                if (logNoise())
                    qWarning() << "DeviceXModemWorker: EOT followed by more data, dropped as noise";
                ++m_noiseBytes;
                continue;
            }
            acceptEndOfTransfer();
            return;
        case CAN:
            if (more && device() && device()->peekBuffer().at(0) != CAN) {
                if (logNoise())
                    qWarning() << "DeviceXModemWorker: lone CAN followed by more data, dropped as noise";
                ++m_noiseBytes;
                continue;
            }
            cancelByRemote(QStringLiteral("DeviceXModemWorker:receiveData"));
            return;
        default:
            // A byte that starts no packet may be noise or the body of a packet whose header was
            // lost: either way the packet in flight is dropped whole and asked for once.
            purgeUntilQuiet("unknown packet type:", quint8(header));
            return;
        }
    }
}

// The device stays open after a cancel and its receive buffer outlives a close, so the second CAN
// of the pair must not be left behind for the next transfer on the device to take as a cancel.
void DeviceXModemWorker::takeRestOfCancel()
{
    while (deviceBytesAvailable() > 0 && device() && device()->peekBuffer().at(0) == CAN)
        readFromDevice(1);
}

void DeviceXModemWorker::cancelByRemote(const QString &source)
{
    takeRestOfCancel();
    finishWithFailure(ErrorProvider::Helper().Warning(QStringLiteral("DMW_001"), source), -1);
}

bool DeviceXModemWorker::logNoise()
{
    return m_noiseLogged++ < NoiseWarningsLogged;
}

void DeviceXModemWorker::purgeUntilQuiet(const char *reason, int header)
{
    if (logNoise())
        qWarning() << "DeviceXModemWorker:" << reason << header
                   << "- dropping the line until it is quiet. next packet:" << m_packetNumber;
    m_replyTimer.stop();
    m_inPacket = false;
    m_purging = true;
    m_purgeDropped = 0;
    m_purgeClock.start();
    dropNoise(int(deviceBytesAvailable()));
}

void DeviceXModemWorker::dropNoise(int count)
{
    const int dropped = readFromDevice(count).size();
    m_purgeDropped += dropped;
    m_noiseBytes += dropped;
    // A line that never falls quiet is answered all the same once a character wait has passed.
    if (!m_quietTimer.isActive() || m_purgeClock.elapsed() < s_characterTimeoutMs)
        m_quietTimer.start(s_quietGapMs);
}

void DeviceXModemWorker::lineFellQuiet()
{
    if (isFinishing())
        return;
    if (direction() == FileTransfer::Send) {
        // Nothing answered the copy while the line was quiet: it did not arrive whole.
        if (m_quietWait)
            answerRequest(m_quietRequest);
        return;
    }
    if (!m_purging)
        return;
    m_purging = false;
    if (m_purgeDropped > 0)
        qWarning() << "DeviceXModemWorker: dropped" << m_purgeDropped << "bytes before asking again;" << m_noiseBytes
                   << "noise bytes in this transfer. next packet:" << m_packetNumber;
    if (countFailure())
        return;
    sendControl(NAK);
}

void DeviceXModemWorker::readPacketBody()
{
    const bool crc = m_mode == XModem_1k || m_mode == XModem_CRC;
    const int block = m_packetType == 2 ? 1024 : 128;
    const int bodySize = 2 + block + (crc ? 2 : 1);
    if (deviceBytesAvailable() >= 2 && device()) {
        // A damaged number is known at once; waiting for a whole body would take the next packet's bytes.
        const QByteArray number = device()->peekBuffer().left(2);
        if (quint8(~quint8(number.at(0))) != quint8(number.at(1))) {
            purgeUntilQuiet("damaged packet number:", quint8(number.at(0)));
            return;
        }
    }
    if (deviceBytesAvailable() < bodySize)
        return;
    m_inPacket = false;
    const QByteArray body = readFromDevice(bodySize);
    const quint8 number = quint8(body.at(0));
    const quint8 complement = quint8(body.at(1));
    const QByteArray data = body.mid(2, block);
    bool checkOk;
    if (crc) {
        const quint16 sent = quint16(quint8(body.at(2 + block)) << 8 | quint8(body.at(3 + block)));
        checkOk = crc16(data) == sent;
    } else {
        checkOk = crc8(data) == quint8(body.at(2 + block));
    }
    if (!checkOk || quint8(~number) != complement) {
        qWarning() << "DeviceXModemWorker: crc did not match, sending NAK";
        purgeUntilQuiet("damaged packet", number);
        return;
    }
    m_eotPending = false;
    if (number == m_packetNumber) {
        QByteArray keep = data;
        // The last block is padded: with a known size, the file gets exactly that many bytes.
        if (m_expectedSize >= 0)
            keep.truncate(int(qBound<qint64>(0, m_expectedSize - transferred(), block)));
        // A block that did not reach the disk is never acknowledged: the transfer fails instead.
        if (!keep.isEmpty() && (writeToFile(keep) != keep.size() || isFinishing()))
            return;
        m_anyPacketReceived = true;
        sendControl(ACK);
        if (m_failures > 0) {
            qWarning() << "DeviceXModemWorker: received packet" << number << "correctly after" << m_failures
                       << "attempts";
            m_failures = 0;
        }
        m_packetNumber = (m_packetNumber + 1) % 256;
        return;
    }
    if (m_anyPacketReceived && number == (m_packetNumber + 255) % 256) {
        // Our ACK of that packet was lost and the sender repeated it: already written, confirm again.
        qWarning() << "DeviceXModemWorker: received packet" << number << "again; acknowledged and dropped";
        // Counted: a sender that answers every NAK of its EOT by repeating its last packet would
        // otherwise go round for ever.
        if (countFailure())
            return;
        sendControl(ACK);
        return;
    }
    qWarning() << "DeviceXModemWorker: received packet with wrong number. Expected:" << m_packetNumber
               << "Actual:" << number << "Sending NAK"
               << "Attempt:" << m_failures;
    if (!countFailure())
        sendControl(NAK);
}

void DeviceXModemWorker::acceptEndOfTransfer()
{
    // With the size known and reached the end is certain; only an end that could be a stray
    // byte needs confirming.
    if (m_expectedSize >= 0 && transferred() >= m_expectedSize) {
        m_eotPending = false;
        m_eotReceived = true;
        sendControl(ACK);
        return;
    }
    if (!m_eotPending) {
        m_eotPending = true;
        qWarning() << "DeviceXModemWorker: EOT received, answering NAK to have it confirmed";
        sendControl(NAK);
        return;
    }
    m_eotPending = false;
    if (m_expectedSize >= 0 && transferred() < m_expectedSize) {
        // The sender ended early (or a stray EOT was repeated): the file is short, never a success.
        cancelWith(ErrorProvider::Helper().Warning(QStringLiteral("DTW_015"),
                                                   QStringLiteral("DeviceXModemWorker:receiveData"),
                                                   {m_expectedSize, transferred()}));
        return;
    }
    m_eotReceived = true;
    sendControl(ACK);
}
