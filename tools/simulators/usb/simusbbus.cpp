/*
 * Stands in for libusb's asynchronous interface on top of simulated devices. submitTransfer() lets
 * the device act at once and parks the outcome in m_pending with a due time;
 * handleEventsTimeoutCompleted() later fills in the due transfers and runs their callbacks. An
 * eventfd and getNextTimeout() tell the program's event loop when such a pass is worthwhile.
 * Cancelling or unplugging rewrites the parked outcome, so the program still learns of it through
 * the callback. Handles are checked against a list of open ones, and counters record opens, claims
 * and live transfers.
 */
#include "simusbbus.h"

#include "devices/links/usb/usbsetuppacket.h"

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

SimUsbBus::SimUsbBus()
{
    m_clock.start();
    // Non-blocking, because each event pass reads it whether or not anything was signalled.
    m_eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_pollfd.fd = m_eventFd;
    m_pollfd.events = POLLIN;
}

SimUsbBus::~SimUsbBus()
{
    qDeleteAll(m_handles);
    if (m_eventFd >= 0)
        ::close(m_eventFd);
}

void SimUsbBus::signalDue()
{
    // Adds to the eventfd's counter, which makes the descriptor readable and wakes a poll on it.
    // Several signals before a pass merge into one wake-up.
    const quint64 one = 1;
    if (m_eventFd >= 0)
        (void)::write(m_eventFd, &one, sizeof one);
}

const libusb_pollfd **SimUsbBus::getPollfds(libusb_context *)
{
    // Two zeroed slots: the second stays null and ends the list. Only this array is the caller's
    // to free through freePollfds(); the entry it points to is a member of the bus.
    auto **list = static_cast<const libusb_pollfd **>(calloc(2, sizeof(libusb_pollfd *)));
    list[0] = &m_pollfd;
    return list;
}

void SimUsbBus::freePollfds(const libusb_pollfd **pollfds)
{
    free(pollfds);
}

void SimUsbBus::setPollfdNotifiers(libusb_context *, libusb_pollfd_added_cb, libusb_pollfd_removed_cb, void *)
{
    // The one descriptor stays for the bus's life.
}

int SimUsbBus::getNextTimeout(libusb_context *, timeval *timeout)
{
    // 0 means no deadline and leaves the timeout untouched; 1 means it was filled in.
    if (m_pending.isEmpty())
        return 0;
    qint64 earliest = m_pending.first().dueMs;
    for (const Pending &pending : qAsConst(m_pending))
        earliest = qMin(earliest, pending.dueMs);
    // An overdue transfer gives zero rather than a negative wait. Due at 2500 with the clock at
    // 1000 leaves 1500 ms, which becomes 1 second and 500000 microseconds.
    const qint64 waitMs = qMax<qint64>(0, earliest - m_clock.elapsed());
    timeout->tv_sec = waitMs / 1000;
    timeout->tv_usec = (waitMs % 1000) * 1000;
    return 1;
}

void SimUsbBus::unplug(SimUsbDevice *device)
{
    unplugUnit(device);
    // Transfers in flight on this device keep their due time but will complete as NO_DEVICE
    // without data. Those whose handle was already closed are not matched and keep their outcome.
    for (Pending &pending : m_pending) {
        Handle *handle = handleOf(pending.transfer->dev_handle);
        if (handle && handle->device == device) {
            pending.status = LIBUSB_TRANSFER_NO_DEVICE;
            pending.reply.clear();
        }
    }
}

void SimUsbBus::unplugAll()
{
    // Goes through unplug() rather than unplugUnit(), so pending transfers fail too. Each call
    // shortens the list, which ends the loop.
    while (!pluggedUnits().empty())
        unplug(pluggedUnits().front().get());
}

QList<SimUsbDevice *> SimUsbBus::devices() const
{
    QList<SimUsbDevice *> list;
    for (const auto &device : pluggedUnits())
        list.append(device.get());
    return list;
}

SimUsbDevice *SimUsbBus::deviceOf(libusb_device *device) const
{
    // A libusb_device pointer here is the unit itself. It stays valid after unplugging because the
    // bus keeps unplugged units until it is destroyed.
    return reinterpret_cast<SimUsbDevice *>(device);
}

SimUsbBus::Handle *SimUsbBus::handleOf(libusb_device_handle *handle) const
{
    // Compared with the open handles before any use, so a null or foreign pointer gives nullptr.
    auto *h = reinterpret_cast<Handle *>(handle);
    return m_handles.contains(h) ? h : nullptr;
}

int SimUsbBus::init(libusb_context **context)
{
    *context = reinterpret_cast<libusb_context *>(&m_contextTag);
    return LIBUSB_SUCCESS;
}

void SimUsbBus::exit(libusb_context *) { }

int SimUsbBus::setDebug(libusb_context *, int)
{
    return LIBUSB_SUCCESS;
}

int SimUsbBus::totalClaims() const
{
    int total = 0;
    for (int claims : m_claims)
        total += claims;
    return total;
}

uint8_t SimUsbBus::getBusNumber(libusb_device *device)
{
    return deviceOf(device)->busNumber;
}

uint8_t SimUsbBus::getDeviceAddress(libusb_device *device)
{
    return deviceOf(device)->deviceAddress;
}

ssize_t SimUsbBus::getDeviceList(libusb_context *, libusb_device ***list)
{
    if (listError != LIBUSB_SUCCESS) {
        *list = nullptr;
        return listError;
    }
    const auto &units = pluggedUnits();
    // One slot more than there are units, left null as the terminator; the returned count leaves
    // it out.
    auto **array = static_cast<libusb_device **>(calloc(units.size() + 1, sizeof(libusb_device *)));
    for (size_t i = 0; i < units.size(); ++i)
        array[i] = reinterpret_cast<libusb_device *>(units[i].get());
    *list = array;
    return ssize_t(units.size());
}

void SimUsbBus::freeDeviceList(libusb_device **list, int)
{
    free(list);
}

int SimUsbBus::getDeviceDescriptor(libusb_device *device, libusb_device_descriptor *descriptor)
{
    *descriptor = deviceOf(device)->descriptor();
    return LIBUSB_SUCCESS;
}

int SimUsbBus::open(libusb_device *device, libusb_device_handle **handle)
{
    SimUsbDevice *unit = deviceOf(device);
    // Counted before the checks, so refused attempts are included. On failure no handle is created
    // and the caller's pointer is not written.
    ++m_opens[unit->serialNumber];
    if (unit->unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    if (unit->openError != LIBUSB_SUCCESS)
        return unit->openError;
    auto *h = new Handle;
    h->device = unit;
    m_handles.append(h);
    ++m_openHandles;
    *handle = reinterpret_cast<libusb_device_handle *>(h);
    return LIBUSB_SUCCESS;
}

void SimUsbBus::close(libusb_device_handle *handle)
{
    Handle *h = handleOf(handle);
    if (!h)
        return;
    // Only notes that a transfer was still pending on the handle, once per close however many
    // there are. The transfers stay queued and their callbacks still run.
    for (const Pending &pending : qAsConst(m_pending)) {
        if (pending.transfer->dev_handle == handle) {
            ++m_closedWithPending;
            break;
        }
    }
    m_handles.removeOne(h);
    delete h;
    --m_openHandles;
}

int SimUsbBus::claimInterface(libusb_device_handle *handle, int)
{
    Handle *h = handleOf(handle);
    if (!h || h->device->unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    // Counts attempts on a plugged device, including those refused below. The interface number is
    // ignored, so one claim covers the whole device, and claiming again through the same handle
    // succeeds.
    ++m_claims[h->device->serialNumber];
    if (h->device->claimError != LIBUSB_SUCCESS)
        return h->device->claimError;
    // usbfs gives an interface to one open file at a time.
    for (const Handle *other : qAsConst(m_handles)) {
        if (other != h && other->device == h->device && other->claimed)
            return LIBUSB_ERROR_BUSY;
    }
    h->claimed = true;
    return LIBUSB_SUCCESS;
}

int SimUsbBus::releaseInterface(libusb_device_handle *handle, int)
{
    Handle *h = handleOf(handle);
    if (!h || h->device->unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    h->claimed = false;
    return LIBUSB_SUCCESS;
}

int SimUsbBus::getStringDescriptorAscii(libusb_device_handle *handle, uint8_t index, unsigned char *data, int length)
{
    Handle *h = handleOf(handle);
    if (!h || h->device->unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    QByteArray text;
    if (index == SimUsbDevice::SerialStringIndex) {
        if (h->device->serialUnreadable)
            return LIBUSB_ERROR_PIPE;
        text = h->device->serialNumber.toLatin1();
    } else if (index == SimUsbDevice::ProductStringIndex) {
        if (h->device->productUnreadable)
            return LIBUSB_ERROR_PIPE;
        text = h->device->product.toLatin1();
    } else {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Leaves room for the terminating zero, which the result does not count: a 12-character text
    // in an 8-byte buffer gives 7 characters and returns 7.
    const int n = qMin(text.size(), length - 1);
    memcpy(data, text.constData(), size_t(n));
    data[n] = 0;
    return n;
}

libusb_transfer *SimUsbBus::allocTransfer(int isoPackets)
{
    if (failAllocations)
        return nullptr;
    // The iso packet descriptors lie directly behind the transfer in the same block, as libusb
    // lays them out, so one free() releases both.
    const size_t size = sizeof(libusb_transfer) + size_t(isoPackets) * sizeof(libusb_iso_packet_descriptor);
    auto *transfer = static_cast<libusb_transfer *>(calloc(1, size));
    transfer->num_iso_packets = isoPackets;
    ++m_liveTransfers;
    return transfer;
}

void SimUsbBus::freeTransfer(libusb_transfer *transfer)
{
    if (!transfer)
        return;
    // With this flag the transfer owns its buffer, which must then come from malloc().
    if (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER)
        free(transfer->buffer);
    free(transfer);
    --m_liveTransfers;
}

int SimUsbBus::submitTransfer(libusb_transfer *transfer)
{
    // A one-shot fault: it is cleared as it is reported, so the next submission goes through.
    if (submitError != LIBUSB_SUCCESS) {
        const int error = submitError;
        submitError = LIBUSB_SUCCESS;
        return error;
    }
    Handle *h = handleOf(transfer->dev_handle);
    if (!h || h->device->unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    SimUsbDevice *unit = h->device;
    Pending pending;
    pending.transfer = transfer;
    pending.dueMs = m_clock.elapsed() + unit->latencyMs;

    // Stays at BulkKey for anything but a control transfer, whose request code replaces it;
    // unplugOn is compared with this key below.
    int key = SimUsbDevice::BulkKey;
    if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
        const QByteArray buffer(reinterpret_cast<const char *>(transfer->buffer), transfer->length);
        const UsbSetupPacket setup = UsbSetupPacket::fromBuffer(buffer);
        key = setup.request;
        SimUsbDevice::ControlRecord record;
        record.requestType = setup.requestType;
        record.request = setup.request;
        record.value = setup.value;
        record.index = setup.index;
        record.length = setup.length;
        // Only a host-to-device request carries data behind the setup packet; in the other
        // direction that space is for the reply.
        if (!setup.isDeviceToHost())
            record.data = buffer.mid(UsbSetupPacket::Size, setup.length);
        // The device handles the request now and only the completion waits for the latency, so a
        // later cancel does not undo its effects.
        pending.status = unit->control(record, &pending.reply);
    } else if (!(transfer->endpoint & LIBUSB_ENDPOINT_IN)) {
        pending.status = unit->bulkOut(QByteArray(reinterpret_cast<const char *>(transfer->buffer), transfer->length));
    } else {
        pending.status = LIBUSB_TRANSFER_COMPLETED;
    }
    // The device has already seen the request when it vanishes. This transfer is not in m_pending
    // yet, so unplug() cannot mark it and its outcome is set here.
    if (unit->unplugOn == key) {
        unplug(unit);
        pending.status = LIBUSB_TRANSFER_NO_DEVICE;
        pending.reply.clear();
    }
    m_pending.append(pending);
    // Without latency the transfer is due already, so the poll is woken; otherwise the program
    // learns the wait from getNextTimeout().
    if (pending.dueMs <= m_clock.elapsed())
        signalDue();
    return LIBUSB_SUCCESS;
}

int SimUsbBus::cancelTransfer(libusb_transfer *transfer)
{
    for (Pending &pending : m_pending) {
        if (pending.transfer == transfer) {
            // The callback does not run here. A due time of 0 has always passed, so the next event
            // pass delivers the cancellation.
            pending.status = LIBUSB_TRANSFER_CANCELLED;
            pending.reply.clear();
            pending.dueMs = 0;
            signalDue();
            return LIBUSB_SUCCESS;
        }
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

void SimUsbBus::completeDue()
{
    const qint64 now = m_clock.elapsed();
    QList<Pending> due;
    // Due transfers leave m_pending before any callback runs, because a callback may submit or
    // cancel and so change that list. They keep their order of submission, and a transfer
    // submitted from a callback waits for the next pass.
    for (int i = 0; i < m_pending.size();) {
        if (m_pending.at(i).dueMs <= now)
            due.append(m_pending.takeAt(i));
        else
            ++i;
    }
    for (const Pending &pending : due) {
        libusb_transfer *transfer = pending.transfer;
        transfer->status = static_cast<libusb_transfer_status>(pending.status);
        if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
            // The reply goes behind the setup packet, cut to the space there. A 72-byte transfer
            // has room for 64 after the 8-byte setup; an 18-byte reply to an IN request gives an
            // actual length of 18.
            const int room = transfer->length - UsbSetupPacket::Size;
            const int n = qMin(room, pending.reply.size());
            memcpy(transfer->buffer + UsbSetupPacket::Size, pending.reply.constData(), size_t(qMax(0, n)));
            // A command's data stage counts as transferred; a failed transfer moved nothing.
            if (pending.status != LIBUSB_TRANSFER_COMPLETED)
                transfer->actual_length = 0;
            else if (transfer->buffer[0] & LIBUSB_ENDPOINT_IN)
                transfer->actual_length = n;
            else
                transfer->actual_length = room;
        } else {
            transfer->actual_length = pending.status == LIBUSB_TRANSFER_COMPLETED ? transfer->length : 0;
        }
        // The transfer is not touched after this call, since its callback may free it or submit it
        // again.
        transfer->callback(transfer);
    }
}

int SimUsbBus::handleEventsTimeoutCompleted(libusb_context *, timeval *, int *)
{
    // libusb refuses to handle events from inside one of its own callbacks.
    if (m_inEventPass)
        return LIBUSB_ERROR_BUSY;
    m_inEventPass = true;
    ++m_eventPasses;
    quint64 count = 0;
    // Drained before the callbacks run: a signal raised by one of them then stays in the
    // descriptor and wakes the program for another pass.
    if (m_eventFd >= 0)
        (void)::read(m_eventFd, &count, sizeof count);
    completeDue();
    m_inEventPass = false;
    return LIBUSB_SUCCESS;
}
