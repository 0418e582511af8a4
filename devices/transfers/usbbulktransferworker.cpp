/*
 * Sends a file to a USB device as a step machine: a CRC pass, a write header, a ready request,
 * bulk packets, status checks and a closing request. m_step says where the transfer stands, and
 * nextSendStep runs steps until one has to wait. A completion from the device or a timer then
 * moves m_step on and has nextSendStep called again. Replies to requests are read by readStatus
 * and judged by the step that follows; busy answers are asked again after a pause, within a time
 * limit.
 */
#include "devices/transfers/usbbulktransferworker.h"

#include "core/errorprovider.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>

int UsbBulkTransferWorker::s_finalStatusDelayMs = UsbBulkTransferWorker::DefaultFinalStatusDelayMs;
int UsbBulkTransferWorker::s_retryDelayMs = UsbBulkTransferWorker::DefaultRetryDelayMs;

namespace {
const char *const StatusSource = "UsbBulkTrasnferWorker";
}

// Both delays are static, so a change reaches every worker at its next pause; a pause already
// running keeps the delay it began with.
void UsbBulkTransferWorker::setDelays(int finalStatusDelayMs, int retryDelayMs)
{
    s_finalStatusDelayMs = finalStatusDelayMs;
    s_retryDelayMs = retryDelayMs;
}

UsbBulkTransferWorker::UsbBulkTransferWorker(UsbDevice *device) : DeviceTransferWorker(device), m_usb(device)
{
    // Scripts name the file type by its qualified enum name when they call beginSend.
    qRegisterMetaType<WriteFileHeader::UsbFileTransferType>("WriteFileHeader::UsbFileTransferType");
    if (device) {
        // Direct connections run these slots inside the device's emit, so the slots only record
        // what completed and leave the next write to the event loop.
        connect(device, &UsbDevice::requestCompleted, this, &UsbBulkTransferWorker::requestCompleted,
                Qt::DirectConnection);
        connect(device, &UsbDevice::commandCompleted, this, &UsbBulkTransferWorker::commandCompleted,
                Qt::DirectConnection);
    }
}

qint64 UsbBulkTransferWorker::rate(qint64 bytes, qint64 elapsedMs)
{
    // Gives bytes per second: 64000 bytes in 500 ms make 128000. An elapsed time of 0 gives 0
    // instead of dividing by zero.
    return elapsedMs > 0 ? bytes * 1000 / elapsedMs : 0;
}

void UsbBulkTransferWorker::beginSend(QString fileName, WriteFileHeader::UsbFileTransferType transferType)
{
    setDirection(FileTransfer::Send);
    m_transferType = transferType;
    if (!openFile(fileName).isSuccessful())
        return;
    // 4294967295 bytes still pass; one byte more would become a size of 0 in sendHeader's quint32
    // cast.
    if (fileSize() > qint64(0xFFFFFFFF)) {
        // The write header carries the size in 32 bits.
        failWith(QStringLiteral("DTW_009"), QStringLiteral("UsbBulkTransferWorker::beginSend"), {0, fileSize()});
        return;
    }
    setTotalSize(fileSize());
    QTimer::singleShot(10, this, &UsbBulkTransferWorker::nextSendStep);
}

// Repeats until a step leaves m_step unchanged. From ReadyReceived with a ready answer, judgeReady
// sets ReadyForPacket, sendPacket sets PacketInFlight, and the third round finds nothing to do and
// ends the loop.
void UsbBulkTransferWorker::nextSendStep()
{
    if (isFinishing())
        return;
    Step before;
    do {
        before = m_step;
        performStep();
    } while (!isFinishing() && m_step != before);
}

void UsbBulkTransferWorker::performStep()
{
    switch (m_step) {
    case Start:
        startCrcPass();
        break;
    case HeaderAccepted:
        sendReadyRequest();
        break;
    case ReadyReceived:
        judgeReady();
        break;
    case ReadyForPacket:
        sendPacket();
        break;
    // The first is reached after the pause that follows the last packet, the second when a check
    // has to be repeated.
    case AllPacketsWritten:
    case StatusWanted:
        sendWriteStatusCheck();
        break;
    case StatusReceived:
        judgeWriteStatus();
        break;
    case WriteDone:
        sendWriteEnd();
        break;
    case WriteEndReceived:
        judgeWriteEnd();
        break;
    default:
        // Waiting for a completion or a pause: nothing to do now.
        break;
    }
}

void UsbBulkTransferWorker::failWith(const QString &code, const QString &source, const QVariantList &args)
{
    // Cleared before finishing, so that a completion arriving late no longer matches what the
    // worker waits for and cannot move the steps on.
    m_waitingRequest = UsbDevice::NO_REQUEST;
    m_waitingCommand = UsbDevice::NO_COMMAND;
    finishWithFailure(ErrorProvider::Helper().Warning(code, source, args), -1);
}

void UsbBulkTransferWorker::startCrcPass()
{
    m_crc.reset();
    m_crcRead = 0;
    m_crcTimer.start();
    if (!resetFile()) {
        failWith(QStringLiteral("DTW_002"), QStringLiteral("UsbBulkTransferWorker::calculateCRC"));
        return;
    }
    m_step = ComputingCrc;
    QTimer::singleShot(0, this, &UsbBulkTransferWorker::crcSlice);
}

// Reads the file in slices with the event loop running between them, so a large file does not
// block the thread. The time budget is tested before each chunk, so a slice can overrun it by the
// time one chunk takes.
void UsbBulkTransferWorker::crcSlice()
{
    if (isFinishing() || m_step != ComputingCrc)
        return;
    QElapsedTimer slice;
    slice.start();
    const qint64 size = fileSize();
    for (int chunks = 0; m_crcRead < size && chunks < CrcChunksPerSlice && slice.elapsed() < CrcSliceBudgetMs;
         ++chunks) {
        const QByteArray chunk = readFromFile(qMin<qint64>(CrcChunkSize, size - m_crcRead));
        if (chunk.isEmpty()) {
            // A file cut short under the pass would go out with a CRC the device must refuse.
            qWarning() << "UsbBulkTransferWorker: file ended at" << m_crcRead << "of" << size << "bytes";
            failWith(QStringLiteral("DTW_002"), QStringLiteral("UsbBulkTransferWorker::calculateCRC"));
            return;
        }
        m_crc.update(chunk);
        m_crcRead += chunk.size();
    }
    // Reading the file is work of our own, not silence from the device.
    touchActivity();
    if (m_crcRead < size) {
        QTimer::singleShot(0, this, &UsbBulkTransferWorker::crcSlice);
        return;
    }
    // The pass has consumed the file, and sendPacket reads through the same readFromFile, so the
    // file must be reset again before the first packet.
    if (!resetFile()) {
        failWith(QStringLiteral("DTW_002"), QStringLiteral("UsbBulkTransferWorker::calculateCRC"));
        return;
    }
    qDebug() << "UsbBulkTransferWorker: calculated crc in" << m_crcTimer.elapsed() << "msec";
    sendHeader();
}

void UsbBulkTransferWorker::sendHeader()
{
    qDebug() << "UsbBulkTransferWorker: sending write header";
    WriteFileHeader header;
    header.setTransferType(quint8(m_transferType));
    header.setCRC(m_crc.value());
    header.setSize(quint32(fileSize()));
    // The step and the awaited command are set before the write: commandCompleted ignores a
    // command that is not awaited, and its direct connection could deliver the completion during
    // the call.
    m_step = WaitingForHeader;
    m_waitingCommand = UsbDevice::WRITE_FILE;
    m_headerSent.start();
    m_packets = 0;
    if (m_usb)
        m_usb->writeCommand(UsbDevice::WRITE_FILE, header.toData(), 0, 0);
}

void UsbBulkTransferWorker::sendReadyRequest()
{
    // A unit that stays busy is asked again and again; only the first round is logged.
    if (m_busyReplies == 0)
        qDebug() << "UsbBulkTransferWorker: sending ready request";
    // Old bytes must go before the request, because readStatus takes the first byte in the buffer
    // as the answer.
    m_usb->readAll();
    m_step = WaitingForReady;
    m_waitingRequest = UsbDevice::READ_DEVICE_READY_TO_REC;
    m_usb->writeRequest(UsbDevice::READ_DEVICE_READY_TO_REC, 0, 0);
}

// Returns the reply's first byte as 0 to 255, or -1 when there is no reply.
int UsbBulkTransferWorker::readStatus()
{
    if (!m_usb || m_usb->bytesInBuffer() == 0)
        return -1;
    // The cast keeps a reply of 0xFF at 255; as a signed char it would be -1 and look like no
    // reply.
    const int status = quint8(m_usb->readByte());
    if (m_busyReplies == 0)
        qDebug() << "UsbTransferWorker: transfer status response:" << QStringLiteral("(%1)").arg(status);
    // One byte decides: the rest of the reply is the device's padding.
    m_usb->readAll();
    return status;
}

// Holds the machine in Pausing, which performStep ignores, and resumes at the given step. There is
// one m_afterPause, so only one pause may run at a time.
void UsbBulkTransferWorker::pauseThen(Step step, int delayMs)
{
    m_step = Pausing;
    m_afterPause = step;
    QTimer::singleShot(delayMs, this, [this] {
        // The transfer may have ended while the timer ran; resuming then would send a request for
        // a finished transfer.
        if (m_step != Pausing || isFinishing())
            return;
        m_step = m_afterPause;
        nextSendStep();
    });
}

void UsbBulkTransferWorker::retryUnknown(int status, Step again)
{
    // Counted before the test, so MaxUnknownReplies answers are retried and the next one fails.
    // Busy answers in between do not clear the count; a ready answer or a finished write status
    // does.
    if (++m_unknownReplies > MaxUnknownReplies) {
        failWith(QStringLiteral("DTW_018"), QLatin1String(StatusSource) + QStringLiteral(":receiveData"), {status});
        return;
    }
    pauseThen(again, s_retryDelayMs);
}

// Each answer is activity, so the idle timeout never ends a unit that stays busy: the waits for
// readiness and for the end of the write have the same bound of their own.
void UsbBulkTransferWorker::askBusyUnitAgain(const char *state, Step again)
{
    // The clock starts at the first busy answer and runs on through the repeats, so the limit
    // covers the whole wait, not a single round.
    if (m_busyReplies == 0)
        m_busySince.start();
    ++m_busyReplies;
    if (m_busySince.elapsed() > idleTimeout()) {
        qWarning() << "UsbBulkTransferWorker: device still" << state << "after" << m_busyReplies << "requests in"
                   << m_busySince.elapsed() << "ms";
        failWith(QStringLiteral("DTW_007"), QLatin1String(StatusSource) + QStringLiteral(":receiveData"));
        return;
    }
    if (m_busyReplies == 1 || m_busyReplies % NotReadyLogEvery == 0)
        qWarning() << "UsbBulkTransferWorker: device" << state << "- asking again" << m_busyReplies;
    pauseThen(again, s_retryDelayMs);
}

void UsbBulkTransferWorker::judgeReady()
{
    if (m_busyReplies == 0)
        qDebug() << "UsbBulkTransferWorker: reading ready response";
    const int status = readStatus();
    if (status == 1) {
        // With both counters cleared, the status phase gets its own clock and its own allowance of
        // unknown replies, and its first round flushes the buffer.
        m_unknownReplies = 0;
        m_busyReplies = 0;
        // One ready answer serves the whole file: later packets go from this step straight to
        // sendPacket without asking again.
        m_step = ReadyForPacket;
    } else if (status == 0) {
        // Resuming at HeaderAccepted repeats the ready request only; the write header is not sent
        // again.
        askBusyUnitAgain("not ready yet", HeaderAccepted);
    } else if (status < 0) {
        failWith(QStringLiteral("DTW_018"), QLatin1String(StatusSource) + QStringLiteral(":receiveData"),
                 {QStringLiteral("none")});
    } else {
        qWarning() << "UsbBulkTransferWorker: unknown ready request response:" << status;
        retryUnknown(status, HeaderAccepted);
    }
}

void UsbBulkTransferWorker::sendPacket()
{
    ++m_packets;
    if (m_packets % ProgressLogEvery == 0) {
        const qint64 elapsed = m_headerSent.elapsed();
        // The total is an integer division, so a last packet that is only partly filled is not
        // counted in it.
        qDebug() << "transferred" << m_packets << "of " << totalSize() / PacketSize << "in ms:" << elapsed
                 << "rate:" << rate(qint64(m_packets) * PacketSize, elapsed);
    }
    // Set before the write, because deviceFinishedWriting drops completions that arrive in any
    // other step.
    m_step = PacketInFlight;
    const QByteArray data = readFromFile(PacketSize);
    if (data.isEmpty()) {
        failWith(QStringLiteral("DTW_002"), QStringLiteral("UsbBulkTransferWorker::sendPacket"));
        return;
    }
    // When this returns false nothing is submitted, and the step stays at PacketInFlight.
    if (!maybeHandleWriteState(data.size()))
        return;
    // A refused submission is reported by the device through errorOccurred, which ends the transfer.
    m_usb->writeBulkData(char(BulkOutEndpoint), data);
}

void UsbBulkTransferWorker::deviceFinishedWriting(int, int)
{
    // Completions outside PacketInFlight do not belong to a file packet and must not advance the
    // transfer.
    if (direction() != FileTransfer::Send || m_step != PacketInFlight)
        return;
    if (transferred() >= totalSize()) {
        qDebug() << "UsbBulkTransferWorker: finished transferring file";
        // The device gets a pause after the last packet before its write status is first asked
        // for.
        pauseThen(AllPacketsWritten, s_finalStatusDelayMs);
    } else {
        m_step = ReadyForPacket;
        // Going through the event loop lets the device's completion handling return before the
        // next packet is written.
        QTimer::singleShot(0, this, &UsbBulkTransferWorker::nextSendStep);
    }
}

void UsbBulkTransferWorker::sendWriteStatusCheck()
{
    if (isFinishing() || !m_usb)
        return;
    // Each reply is read out whole (readStatus), so only the first round has anything to drop;
    // a unit asked again and again would otherwise log a flush per round.
    if (m_busyReplies == 0) {
        qDebug() << "UsbBulkTransferWorker: sending write status check";
        m_usb->flushBuffer();
    }
    // One request at a time: a second one in flight would leave its reply to be misread later.
    m_step = WaitingForStatus;
    m_waitingRequest = UsbDevice::GET_WRITE_STATUS;
    m_usb->writeRequest(UsbDevice::GET_WRITE_STATUS, 0, 0);
}

void UsbBulkTransferWorker::judgeWriteStatus()
{
    if (m_busyReplies == 0)
        qDebug() << "UsbBulkTransferWorker: reading write status check";
    const int status = readStatus();
    // The codes run opposite to judgeReady: here 0 means finished and 1 or 5 busy, while there 1
    // means ready and 0 busy.
    if (status == 0) {
        m_unknownReplies = 0;
        // m_busyReplies is left as it is, so busy answers to the status check and to the write end
        // share one clock and one limit.
        m_step = WriteDone;
    } else if (status == 1 || status == 5) {
        askBusyUnitAgain("busy writing", StatusWanted);
    } else if (status < 0) {
        failWith(QStringLiteral("DTW_018"), QLatin1String(StatusSource) + QStringLiteral(":receiveData"),
                 {QStringLiteral("none")});
    } else {
        qWarning() << "UsbBulkTransferWorker: unknown write status response:" << status;
        retryUnknown(status, StatusWanted);
    }
}

void UsbBulkTransferWorker::sendWriteEnd()
{
    if (m_busyReplies == 0) {
        qDebug() << "UsbBulkTransferWorker: sending write end";
        m_usb->flushBuffer();
    }
    m_step = WaitingForWriteEnd;
    m_waitingRequest = UsbDevice::END_WRITE_FILE;
    m_usb->writeRequest(UsbDevice::END_WRITE_FILE, 0, 0);
}

// Only 0 counts as success. Unlike the two other judges, this one fails at once on an unknown code
// instead of asking again.
void UsbBulkTransferWorker::judgeWriteEnd()
{
    if (m_busyReplies == 0)
        qDebug() << "UsbBulkTransferWorker: reading write end status";
    const int status = readStatus();
    switch (status) {
    case 0:
        finishWithSuccess(-1);
        break;
    case 1:
        // A busy answer goes back to the status check, and END_WRITE_FILE is sent again only once
        // that check reports 0.
        askBusyUnitAgain("busy ending the write", StatusWanted);
        break;
    case 2:
        failWith(QStringLiteral("DTW_016"), QLatin1String(StatusSource));
        break;
    case 3:
        failWith(QStringLiteral("DTW_017"), QLatin1String(StatusSource));
        break;
    default:
        // An empty reply is no confirmation: the device never said the file was taken.
        failWith(QStringLiteral("DTW_018"), QLatin1String(StatusSource) + QStringLiteral(":receiveData"),
                 {status < 0 ? QVariant(QStringLiteral("none")) : QVariant(status)});
        break;
    }
}

void UsbBulkTransferWorker::commandCompleted(UsbDevice::CommandType commandType)
{
    // A completion for a command not awaited is dropped, so it cannot move the step.
    if (commandType != m_waitingCommand || isFinishing())
        return;
    m_waitingCommand = UsbDevice::NO_COMMAND;
    if (direction() != FileTransfer::Send)
        return;
    // Only the step is recorded here; the ready request follows from the timer, outside the
    // device's signal.
    if (commandType == UsbDevice::WRITE_FILE)
        m_step = HeaderAccepted;
    QTimer::singleShot(0, this, &UsbBulkTransferWorker::nextSendStep);
}

void UsbBulkTransferWorker::requestCompleted(UsbDevice::RequestType requestType)
{
    if (requestType != m_waitingRequest || isFinishing())
        return;
    // Cleared once matched, so a repeated completion of the same request is ignored.
    m_waitingRequest = UsbDevice::NO_REQUEST;
    if (direction() != FileTransfer::Send)
        return;
    // Each request leads to the step that judges its reply; the reply itself stays in the device
    // buffer until that step calls readStatus.
    switch (requestType) {
    case UsbDevice::READ_DEVICE_READY_TO_REC:
        m_step = ReadyReceived;
        break;
    case UsbDevice::END_WRITE_FILE:
        m_step = WriteEndReceived;
        break;
    case UsbDevice::GET_WRITE_STATUS:
        m_step = StatusReceived;
        break;
    default:
        break;
    }
    QTimer::singleShot(0, this, &UsbBulkTransferWorker::nextSendStep);
}
