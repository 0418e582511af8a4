/*
 * Runs asynchronous libusb transfers on one device handle and turns their completions into Qt
 * signals. A submission gives its transfer a Ticket and counts it in the HandleState; libusb later
 * calls transferCallback(), which counts it down, deletes the ticket and lets finishTransfer()
 * fill the read buffer and emit. Closing detaches the tickets and cancels their transfers, and the
 * handle is given back once the count is zero, either by close() itself or by the last callback.
 * The count and the callback depth are plain integers, so all of this must run on one thread.
 */
#include "devices/links/usb/usbiodevice.h"

#include "devices/links/usb/libusbseam.h"
#include "devices/links/usb/usbappcontext.h"
#include "devices/links/usb/usbsetuppacket.h"

#include <QDebug>
#include <QPointer>

#include <cstdlib>
#include <cstring>

// The handle outlives the device object while cancelled transfers are still on their way back:
// libusb must not see a handle closed under a transfer, so the last callback closes it.
struct UsbIODevice::HandleState
{
    libusb_device_handle *handle = nullptr;
    // Transfers submitted and not yet called back, cancelled ones included.
    int outstanding = 0;
    bool closeWhenDrained = false;
    // Told when a deferred close has released the handle; gone when the link went first.
    QPointer<UsbIODevice> closer;
};

// The user data of every transfer. A closed device detaches itself, so a late callback never
// reaches freed memory.
struct UsbIODevice::Ticket
{
    // Null once the device has closed; the callback then frees the transfer and emits nothing for
    // it.
    UsbIODevice *owner = nullptr;
    int tag = 0;
    // Shared, so the handle and its count stay valid for late callbacks after the device object is
    // gone.
    std::shared_ptr<HandleState> handleState;
    libusb_transfer *transfer = nullptr;
};

namespace {
// libusb refuses event handling from inside its own callbacks; closing from there defers the
// handle instead of waiting.
int callbackDepth = 0;
}

UsbIODevice::UsbIODevice(QObject *parent) : QIODevice(parent) { }

UsbIODevice::~UsbIODevice()
{
    close();
}

void UsbIODevice::setDeviceInfo(quint16 vendorId, quint16 productId, const QString &serialNumber)
{
    m_vendorId = vendorId;
    m_productId = productId;
    m_serialNumber = serialNumber;
}

bool UsbIODevice::open(OpenMode)
{
    if (m_vendorId == 0 || m_productId == 0) {
        qWarning() << "UsbIODevice::open device info not set";
        return false;
    }
    m_handle = UsbAppContext::instance()->open(m_vendorId, m_productId, m_serialNumber);
    if (!m_handle) {
        QIODevice::setOpenMode(NotOpen);
        qWarning() << "UsbIODevice::open failed to open usb device at: " << m_vendorId << m_productId << m_serialNumber;
        return false;
    }
    // A new state for each open: cancelled transfers of an earlier handle go on counting down in
    // their own state.
    m_handleState = std::make_shared<HandleState>();
    m_handleState->handle = m_handle;
    // Read-only whatever was asked: writes are transfers, never QIODevice writes.
    QIODevice::open(ReadOnly | Unbuffered);
    qDebug() << "UsbIODevice::open following device was opened: " << static_cast<void *>(m_handle);
    return true;
}

void UsbIODevice::close()
{
    if (!isOpen())
        return;
    LibusbSeam *usb = LibusbSeam::instance();
    for (Ticket *ticket : qAsConst(m_inFlight)) {
        // Detached before the cancellation, which only asks libusb to end the transfer; the
        // callback comes later and must find no owner.
        ticket->owner = nullptr;
        usb->cancelTransfer(ticket->transfer);
    }
    m_inFlight.clear();
    // With the member emptied, the state lives on through this local pointer and the tickets.
    std::shared_ptr<HandleState> state = std::move(m_handleState);
    m_handle = nullptr;
    // Cancellations that libusb has already completed call back in one pass that never waits;
    // the rest call back from the event loop, and the last of them releases the handle.
    if (callbackDepth == 0 && state->outstanding > 0)
        UsbAppContext::instance()->handleEvents(0);
    // Counted again, since the pass may have brought callbacks. With two transfers in flight and
    // one called back, the count is 1 and the last callback closes the handle; at 0 it is closed
    // here. The flag is set only after the pass, so the two places never both close it.
    if (state->outstanding > 0) {
        state->closeWhenDrained = true;
        state->closer = this;
        UsbAppContext::instance()->scheduleEvents();
    } else {
        UsbAppContext::instance()->close(state->handle);
    }
    m_heldState = state->outstanding > 0 ? state : nullptr;
    QIODevice::close();
}

bool UsbIODevice::holdsHandle() const
{
    return m_handleState || (m_heldState && m_heldState->outstanding > 0);
}

int UsbIODevice::transfersStillEnding() const
{
    return m_heldState ? m_heldState->outstanding : 0;
}

qint64 UsbIODevice::bytesAvailable() const
{
    // The base class adds bytes it holds itself, such as those put back with ungetChar().
    return m_buffer.size() + QIODevice::bytesAvailable();
}

qint64 UsbIODevice::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin<qint64>(maxSize, m_buffer.size());
    if (n <= 0)
        return 0;
    memcpy(data, m_buffer.constData(), size_t(n));
    m_buffer.remove(0, int(n));
    return n;
}

qint64 UsbIODevice::writeData(const char *, qint64)
{
    qWarning() << "UsbIODevice::writeData: write doesn't do anything for UsbIODevice, use controlTransfer or "
                  "bulkTransfer instead.";
    return -1;
}

// Takes over the transfer: on failure it is freed here, together with its buffer, and callers must
// not touch it again.
int UsbIODevice::submit(libusb_transfer *transfer, int tag)
{
    auto *ticket = new Ticket;
    ticket->owner = this;
    ticket->tag = tag;
    ticket->handleState = m_handleState;
    ticket->transfer = transfer;
    transfer->user_data = ticket;
    transfer->callback = &UsbIODevice::transferCallback;
    const int status = LibusbSeam::instance()->submitTransfer(transfer);
    if (status != LIBUSB_SUCCESS) {
        delete ticket;
        LibusbSeam::instance()->freeTransfer(transfer);
        return status;
    }
    // Counting after the submission is early enough, because callbacks run from event handling on
    // this same thread.
    ++m_handleState->outstanding;
    m_inFlight.insert(ticket);
    UsbAppContext::instance()->scheduleEvents();
    return LIBUSB_SUCCESS;
}

int UsbIODevice::controlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index,
                                 const QByteArray &data, quint16 length, unsigned int timeout, int tag)
{
    // The limit covers the data stage alone; with the 8-byte setup packet the buffer reaches at
    // most 71 bytes.
    if (length > MaxControlData) {
        qWarning() << "UsbIODevice::controlTransfer: data too large";
        return -1;
    }
    if (!m_handle) {
        setErrorString(LibusbSeam::instance()->errorName(LIBUSB_ERROR_NO_DEVICE));
        qWarning() << "UsbIODevice::controlTransfer" << errorString();
        return -1;
    }
    UsbSetupPacket setup;
    setup.requestType = requestType;
    setup.request = request;
    setup.value = value;
    setup.index = index;
    setup.length = length;
    // `length` fixes the size of the data stage, not the size of `data`: longer data is cut and
    // shorter data is padded with zeros.
    const QByteArray bytes = setup.toBuffer(data);
    libusb_transfer *transfer = allocateTransfer(bytes);
    if (!transfer) {
        qWarning() << "UsbIODevice::controlTransfer" << errorString();
        return -1;
    }
    transfer->dev_handle = m_handle;
    transfer->endpoint = 0;
    transfer->type = LIBUSB_TRANSFER_TYPE_CONTROL;
    transfer->timeout = timeout;
    // For a control transfer libusb expects the length to include the setup packet.
    transfer->length = bytes.size();
    transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    const int status = submit(transfer, tag);
    if (status != LIBUSB_SUCCESS) {
        setErrorString(LibusbSeam::instance()->errorName(status));
        qWarning() << "UsbIODevice::controlTransfer" << errorString();
        return -1;
    }
    return 1;
}

int UsbIODevice::bulkTransfer(quint8 endpoint, const QByteArray &data, unsigned int timeout, int tag)
{
    if (!m_handle) {
        setErrorString(LibusbSeam::instance()->errorName(LIBUSB_ERROR_NO_DEVICE));
        return -1;
    }
    libusb_transfer *transfer = allocateTransfer(data);
    if (!transfer) {
        qWarning() << "UsbIODevice::bulkTransfer" << errorString();
        return -1;
    }
    transfer->dev_handle = m_handle;
    transfer->endpoint = endpoint;
    transfer->type = LIBUSB_TRANSFER_TYPE_BULK;
    transfer->timeout = timeout;
    transfer->length = data.size();
    transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    const int status = submit(transfer, tag);
    if (status != LIBUSB_SUCCESS) {
        setErrorString(LibusbSeam::instance()->errorName(status));
        qWarning() << "UsbIODevice::bulkTransfer" << errorString();
        return -1;
    }
    // Empty data gives 0 here although it was submitted, so callers have to test for a negative
    // result.
    return data.size();
}

// A transfer holding a copy of `bytes` in a buffer that libusb frees with it (hence malloc), or
// null with the error string set when memory runs out.
libusb_transfer *UsbIODevice::allocateTransfer(const QByteArray &bytes)
{
    // At least one byte, because malloc(0) may return null and would then look like a lack of
    // memory.
    auto *buffer = static_cast<unsigned char *>(malloc(size_t(qMax(1, bytes.size()))));
    libusb_transfer *transfer = buffer ? LibusbSeam::instance()->allocTransfer(0) : nullptr;
    if (!transfer) {
        // Covers both failures, as free() accepts the null pointer of a failed malloc.
        free(buffer);
        setErrorString(LibusbSeam::instance()->errorName(LIBUSB_ERROR_NO_MEM));
        return nullptr;
    }
    memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    transfer->buffer = buffer;
    return transfer;
}

void LIBUSB_CALL UsbIODevice::transferCallback(libusb_transfer *transfer)
{
    auto *ticket = static_cast<Ticket *>(transfer->user_data);
    // Keeps the state alive after the ticket, perhaps its last other holder, is deleted.
    std::shared_ptr<HandleState> state = ticket->handleState;
    // Counted down before any signal, so that a slot calling close() sees only the transfers still
    // outstanding.
    --state->outstanding;
    UsbIODevice *owner = ticket->owner;
    const int tag = ticket->tag;
    if (owner)
        owner->m_inFlight.remove(ticket);
    delete ticket;
    ++callbackDepth;
    if (owner)
        owner->finishTransfer(transfer, tag);
    else
        LibusbSeam::instance()->freeTransfer(transfer);
    --callbackDepth;
    if (state->closeWhenDrained && state->outstanding == 0) {
        state->closeWhenDrained = false;
        UsbAppContext::instance()->close(state->handle);
        if (UsbIODevice *closer = state->closer.data()) {
            // The device may have been opened and closed again since; a state held for that later
            // handle must stay.
            if (closer->m_heldState == state)
                closer->m_heldState.reset();
            emit closer->handleReleased();
        }
    }
}

QString UsbIODevice::statusText(int status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return QString();
    case LIBUSB_TRANSFER_STALL:
        return QStringLiteral("libusb stalled: request not supported?");
    case LIBUSB_TRANSFER_TIMED_OUT:
        return QStringLiteral("libusb transfer timeout");
    case LIBUSB_TRANSFER_ERROR:
        return QStringLiteral("libusb transfer error");
    case LIBUSB_TRANSFER_CANCELLED:
        return QStringLiteral("libusb transfer cancelled");
    case LIBUSB_TRANSFER_NO_DEVICE:
        return QStringLiteral("libusb no device: the device was disconnected");
    case LIBUSB_TRANSFER_OVERFLOW:
        return QStringLiteral("libusb transfer overflow");
    default:
        return QStringLiteral("libusb transfer status %1").arg(status);
    }
}

void UsbIODevice::finishTransfer(libusb_transfer *transfer, int tag)
{
    // Status, length and data are copied out, because the transfer is freed before the signals go
    // out.
    const int status = transfer->status;
    const qint64 actual = transfer->actual_length;
    QByteArray fromDevice;
    if (status == LIBUSB_TRANSFER_COMPLETED && actual > 0) {
        // Only the device's own data is read: a command's data stage and bulk OUT packets are
        // what the host sent.
        if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
            // The buffer starts with the request type, whose bit 7 gives the direction: 0xC0 &
            // 0x80 is set and the reply is read from behind the setup packet, while 0x40 & 0x80 is
            // 0 and nothing is taken.
            if (transfer->buffer[0] & LIBUSB_ENDPOINT_IN)
                fromDevice =
                    QByteArray(reinterpret_cast<const char *>(transfer->buffer) + UsbSetupPacket::Size, int(actual));
        } else if (transfer->endpoint & LIBUSB_ENDPOINT_IN) {
            fromDevice = QByteArray(reinterpret_cast<const char *>(transfer->buffer), int(actual));
        }
    }
    LibusbSeam::instance()->freeTransfer(transfer);

    if (status == LIBUSB_TRANSFER_COMPLETED) {
        // Buffered before the signals, so a slot on transferEnded finds the reply ready to read.
        m_buffer.append(fromDevice);
        if (!fromDevice.isEmpty())
            emit readyRead();
        emit bytesWritten(actual);
    } else {
        // Status and text are set before transferFailed, so its slots can read them.
        m_lastFailedStatus = status;
        setErrorString(statusText(status));
        emit transferFailed();
    }
    // Comes last, after the buffer or the error is in place; a failed transfer reports 0 bytes
    // even if some were moved.
    emit transferEnded(tag, status, status == LIBUSB_TRANSFER_COMPLETED ? actual : 0);
}
