#pragma once

#include "devices/links/usb/libusbseam.h"
#include "simbus.h"
#include "simusbdevice.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>

#include <memory>

// A USB bus behind the libusb seam: lists the plugged simulated units, opens them, runs their
// control and bulk transfers and completes them (after their latency) when the program handles
// events, calling each transfer's callback as libusb does. Like libusb it tells the program when
// to handle events: its one descriptor becomes readable when a completion is due at once (a
// cancellation, a unit without latency), and its next timeout is that of the earliest transfer.
class SimUsbBus : public SimBus<LibusbSeam, SimUsbDevice>
{
public:
    SimUsbBus();
    ~SimUsbBus() override;

    SimUsbDevice *plug(const QString &serialNumber, quint16 vendorId = 0x21BC, quint16 productId = 4)
    {
        SimUsbDevice *unit = plugUnit(serialNumber, vendorId, productId);
        unit->deviceAddress = m_nextAddress++;
        return unit;
    }
    void unplug(SimUsbDevice *device);
    void unplugAll();
    QList<SimUsbDevice *> devices() const;

    // Refuse the next submission with this libusb error (0: accept).
    int submitError = LIBUSB_SUCCESS;
    // allocTransfer fails (returns null, as libusb does when memory runs out) while set.
    bool failAllocations = false;
    // libusb_get_device_list fails with this error while set (0: lists the units).
    int listError = LIBUSB_SUCCESS;

    // Every open and every interface claim made so far, successful or not, per unit serial.
    int opensOf(const QString &serialNumber) const { return m_opens.value(serialNumber); }
    int claimsOf(const QString &serialNumber) const { return m_claims.value(serialNumber); }
    int totalClaims() const;

    int openHandles() const { return m_openHandles; }
    int liveTransfers() const { return m_liveTransfers; }
    int pendingTransfers() const { return m_pending.size(); }
    // Handles closed while transfers on them were still in flight.
    int handlesClosedWithTransfersInFlight() const { return m_closedWithPending; }
    int eventPasses() const { return m_eventPasses; }
    // Runs every due completion now (as one event pass).
    void completeDue();

    int init(libusb_context **context) override;
    void exit(libusb_context *context) override;
    int setDebug(libusb_context *context, int level) override;
    ssize_t getDeviceList(libusb_context *context, libusb_device ***list) override;
    void freeDeviceList(libusb_device **list, int unrefDevices) override;
    int getDeviceDescriptor(libusb_device *device, libusb_device_descriptor *descriptor) override;
    uint8_t getBusNumber(libusb_device *device) override;
    uint8_t getDeviceAddress(libusb_device *device) override;
    int open(libusb_device *device, libusb_device_handle **handle) override;
    void close(libusb_device_handle *handle) override;
    int claimInterface(libusb_device_handle *handle, int interfaceNumber) override;
    int releaseInterface(libusb_device_handle *handle, int interfaceNumber) override;
    int getStringDescriptorAscii(libusb_device_handle *handle, uint8_t index, unsigned char *data, int length) override;
    libusb_transfer *allocTransfer(int isoPackets) override;
    void freeTransfer(libusb_transfer *transfer) override;
    int submitTransfer(libusb_transfer *transfer) override;
    int cancelTransfer(libusb_transfer *transfer) override;
    int handleEventsTimeoutCompleted(libusb_context *context, timeval *timeout, int *completed) override;
    const libusb_pollfd **getPollfds(libusb_context *context) override;
    void freePollfds(const libusb_pollfd **pollfds) override;
    void setPollfdNotifiers(libusb_context *context, libusb_pollfd_added_cb added, libusb_pollfd_removed_cb removed,
                            void *userData) override;
    int getNextTimeout(libusb_context *context, timeval *timeout) override;

private:
    struct Handle
    {
        SimUsbDevice *device = nullptr;
        bool claimed = false;
    };
    struct Pending
    {
        libusb_transfer *transfer = nullptr;
        int status = LIBUSB_TRANSFER_COMPLETED;
        QByteArray reply;
        qint64 dueMs = 0;
    };
    SimUsbDevice *deviceOf(libusb_device *device) const;
    Handle *handleOf(libusb_device_handle *handle) const;
    // Makes the descriptor readable while a completion is due now.
    void signalDue();

    QList<Handle *> m_handles;
    QHash<QString, int> m_opens;
    QHash<QString, int> m_claims;
    quint8 m_nextAddress = 2;
    QList<Pending> m_pending;
    QElapsedTimer m_clock;
    int m_openHandles = 0;
    int m_liveTransfers = 0;
    int m_closedWithPending = 0;
    int m_eventPasses = 0;
    bool m_inEventPass = false;
    char m_contextTag = 0;
    int m_eventFd = -1;
    libusb_pollfd m_pollfd{};
};
