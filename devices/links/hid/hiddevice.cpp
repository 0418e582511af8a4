#include "devices/links/hid/hiddevice.h"

#include "devices/links/vendorproductendpoint.h"
#include "core/errorprovider.h"
#include "devices/links/deviceioworker.h"
#include "devices/links/hid/hidiodevice.h"
#include "devices/links/hid/hidmessage.h"

#include <QDebug>

#include <utility>

HIDDevice::HIDDevice(QObject *parent) : IOWorkerDevice(parent) { }

QIODevice *HIDDevice::createDevice()
{
    return new HIDIODevice(this);
}

void HIDDevice::connectDeviceSignals(QIODevice *link)
{
    // Reads and writes reach the device through the worker, not through the port's signals.
    connect(link, &QIODevice::aboutToClose, this, &HIDDevice::deviceAboutToClose);
}

HIDIODevice *HIDDevice::port()
{
    return static_cast<HIDIODevice *>(device());
}

StatusResult HIDDevice::handleOpen(const QString &endPoint)
{
    const QString source = QStringLiteral("HIDDevice::handleOpen");
    const VendorProductEndPoint parts = VendorProductEndPoint::parse(endPoint);
    if (!parts.parsed)
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_006"), source, {endPoint});
    HIDIODevice *hidPort = port();
    hidPort->setDeviceInfo(parts.vendorId, parts.productId, parts.serialNumber);
    if (!hidPort->open(QIODevice::ReadWrite))
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_009"), source, {endPoint, QStringLiteral("NA")});

    resetPendingState();
    m_deferredReads.clear();
    m_failureReported = false;
    startWorker(hidPort);
    return ErrorProvider::Helper().Success();
}

void HIDDevice::configureWorker(DeviceIOWorker *worker)
{
    HIDIODevice *hidPort = port();
    worker->setForceReadAttempt(true);
    worker->setWorkDelay(WorkDelayMs);
    worker->setForceReadSize(ForcedReadSize);
    worker->setBlockingReader([hidPort](char *data, qint64 maxSize, int timeoutMs, QString *errorText) {
        return hidPort->readReport(data, maxSize, timeoutMs, errorText);
    });
}

StatusResult HIDDevice::handleClose()
{
    // Nothing that was in flight can be answered any more.
    resetPendingState();
    m_deferredReads.clear();
    const int generation = ++m_closeGeneration;
    // The reader thread may be inside hidapi with the handle; the port closes once it is out,
    // at most one reader wait later, without holding up the event loop.
    stopWorker([this, generation] { finishClose(generation); });
    return ErrorProvider::Helper().Success();
}

void HIDDevice::finishClose(int generation)
{
    if (!isClosing() || generation != m_closeGeneration)
        return;
    joinWorkers();
    if (QIODevice *link = existingDevice())
        link->close();
    closeFinished();
}

QByteArray HIDDevice::handleDeviceRead()
{
    QByteArray result;
    DeviceIOWorker *ioWorker = worker();
    if (!ioWorker)
        return result;
    qint64 available;
    while ((available = ioWorker->bytesAvailable()) > 0)
        result.append(ioWorker->read(available));
    return result;
}

void HIDDevice::handleDeviceWrite(const QByteArray &data)
{
    if (DeviceIOWorker *ioWorker = worker())
        ioWorker->queueWrite(data);
}

qint64 HIDDevice::getDeviceBytesAvailable()
{
    return worker() ? worker()->bytesAvailable() : 0;
}

void HIDDevice::resetPendingState()
{
    m_intent = IntentNone;
    m_reportedCount = 0;
    m_pendingWriteSize = 0;
    m_messageBuffer.clear();
}

StatusResult HIDDevice::writeMessage(const HIDMessage &message, ResponseIntent intent, qint64 reportedCount)
{
    const QString source = QStringLiteral("HIDDevice::send");
    if (!isOpen() || !worker()) {
        // A report sent now would be dropped and its message would stay in flight for ever.
        const StatusResult refused =
            ErrorProvider::Helper().Warning(QStringLiteral("CCO_005"), source, {isOpen(), isClosing()});
        reportError(refused, false);
        return refused;
    }
    if (m_intent == IntentSingleReply) {
        // A single reply may be abandoned: the new request replaces it.
        resetPendingState();
    } else if (m_intent != IntentNone) {
        const StatusResult refused = ErrorProvider::Helper().Warning(QStringLiteral("CCO_015"), source);
        reportError(refused, false);
        return refused;
    }
    m_intent = intent;
    m_reportedCount = reportedCount;
    m_pendingWriteSize = HIDMessage::Size;
    write(message.toData());
    return ErrorProvider::Helper().Success();
}

int HIDDevice::sendRequest(quint32 command, ResponseIntent intent)
{
    HIDMessage message;
    message.setCommand(command);
    return writeMessage(message, intent, RequestReportedCount).isSuccessful() ? RequestReportedCount : -1;
}

int HIDDevice::requestPing()
{
    return sendRequest(HIDMessage::Ping, IntentSingleReply);
}

int HIDDevice::requestDeviceInfo()
{
    return sendRequest(HIDMessage::DeviceInfo, IntentSingleReply);
}

int HIDDevice::requestResetRoundsOstrel()
{
    return sendRequest(HIDMessage::ResetRounds, IntentSingleReply);
}

int HIDDevice::requestResetRoundsTolvek()
{
    // Both handheld families reset their rounds with the same command.
    return sendRequest(HIDMessage::ResetRounds, IntentSingleReply);
}

int HIDDevice::requestReset()
{
    return sendRequest(HIDMessage::Reset, IntentSingleReply);
}

int HIDDevice::clearMembership()
{
    return sendRequest(HIDMessage::ClearMembership, IntentSingleReply);
}

int HIDDevice::requestResetOdometer()
{
    return sendRequest(HIDMessage::ResetOdometer, IntentSingleReply);
}

int HIDDevice::requestOdometerData()
{
    return sendRequest(HIDMessage::OdometerData, IntentExtendedRead);
}

int HIDDevice::requestDataFrom(quint32 address, int count)
{
    HIDMessage message;
    message.setCommand(HIDMessage::DataRead);
    message.setAddress(address);
    message.setCount(quint32(count));
    return writeMessage(message, IntentDataRead, RequestReportedCount).isSuccessful() ? RequestReportedCount : -1;
}

int HIDDevice::writeDataTo(const QByteArray &data, quint32 address)
{
    if (data.size() > HIDMessage::MaxData)
        qWarning().nospace() << "HIDDevice::writeDataTo: attempt to write more than " << HIDMessage::MaxData
                             << " bytes of data: " << data.size() << ". the overflow will be discarded";
    HIDMessage message;
    message.setCommand(HIDMessage::DataWrite);
    message.setAddress(address);
    const int carried = message.setData(data);
    message.setCount(quint32(carried));
    return writeMessage(message, IntentWriteOnly, carried).isSuccessful() ? carried : -1;
}

void HIDDevice::finishExtendedRead()
{
    resetPendingState();
}

void HIDDevice::workerWrote(qint64 count)
{
    if (m_intent == IntentNone) {
        qWarning() << "HIDDevice::workerWrote: triggered when there was no pending action";
        return;
    }
    m_pendingWriteSize -= count;
    if (m_pendingWriteSize < 0) {
        qWarning().nospace() << "HIDDevice::workerWrote: pending data size dropped below: " << m_pendingWriteSize
                             << ". will reset to 0";
        m_pendingWriteSize = 0;
    } else if (m_pendingWriteSize > 0) {
        return;
    }
    const qint64 reported = m_reportedCount;
    // A write-only message ends here; clearing before the signal lets its receiver send the next,
    // and what came meanwhile answers nothing.
    if (m_intent == IntentWriteOnly) {
        resetPendingState();
        takeDeferredReads();
        deviceWrote(reported);
        return;
    }
    deviceWrote(reported);
    takeDeferredReads();
}

void HIDDevice::workerRead(qint64 count)
{
    // Reports are read on the worker's thread the moment they come, so the reply to a report can
    // be announced before the write of that report is: it waits for the confirmation.
    if (m_intent != IntentNone && m_pendingWriteSize > 0) {
        m_deferredReads.append(count);
        return;
    }
    takeReport(count);
}

void HIDDevice::takeDeferredReads()
{
    const QList<qint64> deferred = std::exchange(m_deferredReads, {});
    for (qint64 count : deferred)
        takeReport(count);
}

void HIDDevice::takeReport(qint64 count)
{
    if (getDeviceBytesAvailable() <= 0)
        return;
    // Each notification stands for one report; the reader thread may already hold the next ones,
    // which their own notifications take, so a reply is never glued to what follows it.
    const QByteArray data = worker()->read(count);
    switch (m_intent) {
    case IntentDataRead:
        handleDeserializedPush(data);
        break;
    case IntentSingleReply:
        handlePush(data, true);
        break;
    case IntentExtendedRead:
        handlePush(data, false);
        break;
    default:
        qDebug() << "HIDDevice::workerRead: intent is:" << int(m_intent) << "and will discard" << data.size()
                 << "bytes";
        break;
    }
}

void HIDDevice::handlePush(const QByteArray &data, bool endsMessage)
{
    if (endsMessage)
        resetPendingState();
    pushDataToBuffer(data);
}

void HIDDevice::handleDeserializedPush(const QByteArray &data)
{
    const int room = HIDReplyBody::Size - m_messageBuffer.size();
    QByteArray kept = data;
    if (kept.size() > room) {
        qWarning().nospace() << "HIDDevice::workerRead: discarding " << kept.size() - room
                             << " bytes due to overflowing the message structure";
        kept.truncate(room);
    }
    m_messageBuffer.append(kept);
    if (m_messageBuffer.size() < HIDReplyBody::Size)
        return;
    const HIDReplyBody body(m_messageBuffer);
    if (!body.lengthFieldIsValid())
        // Never copy past the body on the strength of a corrupt field: the payload is clamped.
        qWarning() << "HIDDevice::workerRead: reply length field out of range:" << body.lengthField()
                   << "payload clamped to" << body.payload().size() << "bytes";
    const QByteArray payload = body.payload();
    handlePush(payload, true);
}

void HIDDevice::workerFailed(const QString &errorText)
{
    // An unplugged device fails every poll; one report ends whatever waits on it.
    if (!isOpen() || m_failureReported)
        return;
    m_failureReported = true;
    if (DeviceIOWorker *ioWorker = worker())
        ioWorker->stopPolling();
    reportError(
        ErrorProvider::Helper().Warning(QStringLiteral("CCO_016"), QStringLiteral("HIDDevice"), {-1, errorText}), true);
}
