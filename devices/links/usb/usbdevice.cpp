/*
 * Turns requests, commands and bulk writes into asynchronous USB transfers and reports their
 * completion as signals. Each write method tags its transfer with a kind and a code and returns
 * once it is submitted; deviceTransferEnded() later decodes the tag, clears the pending mark,
 * moves received bytes into the buffer and emits the signals. Readers then take the reply with
 * readBlock(), readInteger() or readByte(). Closing is asynchronous too: it ends when the link
 * lets go of its handle or when a time limit expires, whichever comes first.
 */
#include "devices/links/usb/usbdevice.h"

#include "devices/links/vendorproductendpoint.h"
#include "core/errorprovider.h"
#include "devices/links/usb/usbiodevice.h"

#include <QDebug>
#include <QMetaObject>
#include <QtEndian>

#include <libusb.h>

UsbDevice::UsbDevice(QObject *parent) : Device(parent)
{
    // Registration lets queued connections carry these enums as signal arguments.
    qRegisterMetaType<UsbDevice::RequestType>("UsbDevice::RequestType");
    qRegisterMetaType<UsbDevice::CommandType>("UsbDevice::CommandType");
    m_closeLimit.setSingleShot(true);
    connect(&m_closeLimit, &QTimer::timeout, this, &UsbDevice::closeLimitReached);
}

UsbDevice::~UsbDevice() = default;

QIODevice *UsbDevice::createDevice()
{
    return new UsbIODevice(this);
}

void UsbDevice::connectDeviceSignals(QIODevice *link)
{
    // Completions are handled inside the USB event pass, where they are delivered, so each
    // finds its own reply in the receive buffer and its own kind.
    connect(link, &QIODevice::aboutToClose, this, &UsbDevice::deviceAboutToClose, Qt::QueuedConnection);
    connect(static_cast<UsbIODevice *>(link), &UsbIODevice::transferEnded, this, &UsbDevice::deviceTransferEnded,
            Qt::DirectConnection);
    // Queued, so closeFinished() runs from the event loop and not inside the link's own code that
    // released the handle.
    connect(static_cast<UsbIODevice *>(link), &UsbIODevice::handleReleased, this, &UsbDevice::linkReleased,
            Qt::QueuedConnection);
}

// The cast holds because createDevice() builds nothing but a UsbIODevice.
UsbIODevice *UsbDevice::usbDevice()
{
    return static_cast<UsbIODevice *>(device());
}

// An end point that does not parse is refused before the link is touched. The ids and serial
// number must be set before open(), which takes no end point itself.
StatusResult UsbDevice::handleOpen(const QString &endPoint)
{
    const VendorProductEndPoint parts = VendorProductEndPoint::parse(endPoint);
    if (!parts.parsed)
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_006"), QStringLiteral("UsbDevice::handleOpen"),
                                               {endPoint});
    UsbIODevice *link = usbDevice();
    link->setDeviceInfo(parts.vendorId, parts.productId, parts.serialNumber);
    if (!link->open(QIODevice::ReadWrite))
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_009"), QStringLiteral("UsbDevice::handleOpen"),
                                               {endPoint, QStringLiteral("NA")});
    // A mark left from an earlier session would make refuseWhenBusy() count a transfer that no
    // longer exists.
    m_pendingRequest = NO_REQUEST;
    m_pendingCommand = NO_COMMAND;
    return ErrorProvider::Helper().Success();
}

// Success here means the close has begun. If the link still holds its handle after close(),
// handleReleased or the time limit finishes the job; otherwise a zero timer does, so
// closeFinished() comes after this method has returned in both cases.
StatusResult UsbDevice::handleClose()
{
    auto *link = static_cast<UsbIODevice *>(existingDevice());
    if (link)
        link->close();
    // Transfers still in flight were cancelled; nothing of theirs is pending any more.
    m_pendingRequest = NO_REQUEST;
    m_pendingCommand = NO_COMMAND;
    if (link && link->holdsHandle())
        m_closeLimit.start(UsbIODevice::CloseDrainMs);
    else
        QTimer::singleShot(0, this, &UsbDevice::linkReleased);
    return ErrorProvider::Helper().Success();
}

// Reached from the link's signal or the zero timer. A call that arrives when no close is under
// way, or while the handle is still held, is ignored, so a late signal cannot finish a close
// twice.
void UsbDevice::linkReleased()
{
    auto *link = static_cast<UsbIODevice *>(existingDevice());
    if (!isClosing() || (link && link->holdsHandle()))
        return;
    m_closeLimit.stop();
    closeFinished();
}

// Ends the close from the device's side although the link still holds its handle. When the link
// releases it later, linkReleased() finds no close under way and does nothing.
void UsbDevice::closeLimitReached()
{
    if (!isClosing())
        return;
    auto *link = static_cast<UsbIODevice *>(existingDevice());
    qWarning() << "UsbIODevice::close: transfers still in flight:" << (link ? link->transfersStillEnding() : 0)
               << "the handle closes when they end";
    closeFinished();
}

void UsbDevice::handleDeviceWrite(const QByteArray &)
{
    qWarning() << "UsbDevice::handleDeviceWrite: writes take a different path for UsbDevice";
}

qint64 UsbDevice::getDeviceBytesAvailable()
{
    QIODevice *link = existingDevice();
    return link ? link->bytesAvailable() : 0;
}

// Refuses only while both marks are set: with just a request pending, a command still goes out.
// Bulk writes pass the same gate but set no mark of their own.
bool UsbDevice::refuseWhenBusy(const QString &source)
{
    if (m_pendingRequest == NO_REQUEST || m_pendingCommand == NO_COMMAND)
        return false;
    // The unit answers one request and one command at a time; a third transfer would find no
    // one waiting for its completion.
    reportError(ErrorProvider::Helper().Warning(QStringLiteral("CCO_016"), source,
                                                {-1, QStringLiteral("a request and a command are already pending")}),
                false);
    return true;
}

// Returns 1 once the transfer is submitted and -1 on failure; neither is a byte count. BlockSize
// is the most the unit may send back, and the reply is in the buffer when requestCompleted() is
// emitted.
int UsbDevice::writeRequest(UsbDevice::RequestType request, quint16 value, quint16 index)
{
    const QString source = QStringLiteral("UsbDevice::writeRequest");
    if (refuseWhenBusy(source))
        return -1;
    m_pendingRequest = request;
    UsbIODevice *link = usbDevice();
    if (link->controlTransfer(RequestFromDevice, quint8(request), value, index, QByteArray(), BlockSize,
                              TransferTimeoutMs, tagOf(RequestKind, request))
        == -1) {
        // No completion will come for a transfer that never went out.
        m_pendingRequest = NO_REQUEST;
        reportError(ErrorProvider::Helper().Warning(QStringLiteral("CCO_016"), source, {-1, link->errorString()}),
                    false);
        return -1;
    }
    return 1;
}

// The length travels in a 16-bit field, so data may hold at most 65535 bytes. commandWriting() is
// emitted before submission, so listeners hear of a command even when submitting it then fails.
int UsbDevice::writeCommand(UsbDevice::CommandType command, const QByteArray &data, quint16 value, quint16 index)
{
    const QString source = QStringLiteral("UsbDevice::writeCommand");
    if (refuseWhenBusy(source))
        return -1;
    m_pendingCommand = command;
    emit commandWriting(command, data.size());
    UsbIODevice *link = usbDevice();
    if (link->controlTransfer(CommandToDevice, quint8(command), value, index, data, quint16(data.size()),
                              TransferTimeoutMs, tagOf(CommandKind, command))
        == -1) {
        m_pendingCommand = NO_COMMAND;
        reportError(ErrorProvider::Helper().Warning(QStringLiteral("CCO_016"), source, {-1, link->errorString()}),
                    false);
        return -1;
    }
    return 1;
}

// The returned size is what was queued; the count actually transferred follows through wrote().
// With no mark set, a failure has nothing to undo.
int UsbDevice::writeBulkData(char endPoint, const QByteArray &data)
{
    const QString source = QStringLiteral("UsbDevice::writeBulkData");
    if (refuseWhenBusy(source))
        return -1;
    UsbIODevice *link = usbDevice();
    if (link->bulkTransfer(quint8(endPoint), data, TransferTimeoutMs, tagOf(BulkKind, 0)) == -1) {
        reportError(ErrorProvider::Helper().Warning(QStringLiteral("CCO_016"), source, {-1, link->errorString()}),
                    false);
        return -1;
    }
    return data.size();
}

// Marks are cleared before any signal goes out, so a slot on requestCompleted() or
// commandCompleted() can start the next transfer at once.
void UsbDevice::deviceTransferEnded(int tag, int status, qint64 actualLength)
{
    // The kind sits above bit 15 and the code in the low 16 bits: a tag of 0x00020005 gives kind 2
    // and code 5.
    const auto kind = TransferKind(tag >> 16);
    const int code = tag & 0xFFFF;
    // Any completion ends its own transfer, successful or not; a newer one of the same kind
    // keeps its mark.
    if (kind == RequestKind && m_pendingRequest == code)
        m_pendingRequest = NO_REQUEST;
    if (kind == CommandKind && m_pendingCommand == code)
        m_pendingCommand = NO_COMMAND;

    // A failed transfer emits neither wrote() nor a completion signal, so callers learn of it only
    // through the reported error.
    if (status != LIBUSB_TRANSFER_COMPLETED) {
        UsbIODevice *link = usbDevice();
        reportError(ErrorProvider::Helper().Warning(QStringLiteral("CCO_017"), QStringLiteral("UsbDevice"),
                                                    {link->errorString()}),
                    false);
        // A device that is gone stays gone; close outside the USB event pass that reported it.
        if (status == LIBUSB_TRANSFER_NO_DEVICE && isOpen())
            QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
        return;
    }

    // Received bytes must reach the buffer before the signals below, because their slots may read
    // the reply directly.
    if (getDeviceBytesAvailable() > 0)
        pushDataToBuffer(handleDeviceRead());
    switch (kind) {
    case RequestKind:
        // A request reports a fixed 4, whatever actualLength says; the other kinds report the
        // length transferred.
        emit wrote(4);
        emit requestCompleted(RequestType(code));
        break;
    case CommandKind:
        emit wrote(int(actualLength));
        emit commandCompleted(CommandType(code));
        break;
    default:
        emit wrote(int(actualLength));
        break;
    }
}

// Gives what is there, up to BlockSize: a short reply yields a shorter array and an empty buffer
// an empty one.
QByteArray UsbDevice::readBlock()
{
    return readWithLength(qMin<qint64>(BlockSize, bytesInBuffer()));
}

// Reads a little-endian value whatever the host's byte order: the bytes 10 27 00 00 give 0x2710,
// or 10000. With fewer than 4 bytes it takes nothing and returns 0, which looks the same as a real
// zero, so check bytesInBuffer() first where that matters.
int UsbDevice::readInteger()
{
    if (bytesInBuffer() < 4) {
        qWarning() << "Usbdevice::readInteger: not enough data available ready to read into an integer. available:"
                   << bytesInBuffer();
        return 0;
    }
    const QByteArray bytes = readWithLength(4);
    return qFromLittleEndian<qint32>(bytes.constData());
}

char UsbDevice::readByte(char)
{
    // Without this check at(0) would index an empty array. The 0 returned cannot be told from a
    // zero byte that was received.
    if (bytesInBuffer() < 1) {
        qWarning() << "Usbdevice::readByte: not enough data available ready to read. available:" << 0;
        return 0;
    }
    return readWithLength(1).at(0);
}

char UsbDevice::readByte()
{
    return readByte(0);
}
