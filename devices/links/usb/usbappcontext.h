#pragma once

#include "devices/links/usb/usbdeviceinfo.h"

#include <QList>
#include <QObject>

#include <libusb.h>

#include <functional>

class UsbEventWorker;

// The one owner of libusb's context in the process: lists the vendor's devices for discovery,
// opens and closes handles for the USB device link, and pumps events through its worker so
// asynchronous transfers complete on the GUI thread, whenever libusb has something due.
class UsbAppContext : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 VendorId = 0x21BC;
    static constexpr quint16 ProductId = 4;
    static constexpr int InterfaceNumber = 0;

    static UsbAppContext *instance();
    ~UsbAppContext() override;

    QList<UsbDeviceInfo> getPartialDeviceInfos();
    QList<UsbDeviceInfo> getFullDeviceInfos(const UsbDeviceInfo &filter);

    // Opens the attached unit with these ids whose serial number matches, and claims interface 0.
    // An empty serial number takes the first unit with the ids.
    libusb_device_handle *open(quint16 vendorId, quint16 productId, const QString &serialNumber);
    libusb_device_handle *open(libusb_device *device);
    UsbDeviceInfo readDeviceInfo(libusb_device *device, const libusb_device_descriptor &descriptor);
    void close(libusb_device_handle *handle);

    // One bounded pass of event handling; false (and no libusb call) while no handle is open.
    bool tick();
    // One pass of event handling whatever the open count, waiting at most `timeoutMicroseconds`;
    // used to let cancelled transfers call back before their handle closes.
    int handleEvents(int timeoutMicroseconds);
    // A transfer was submitted or cancelled: libusb's next timeout may have moved.
    void scheduleEvents();
    libusb_context *libusbContext() const { return m_initialised ? m_context : nullptr; }

    int openHandleCount() const { return m_openHandles; }
    UsbEventWorker *eventWorker() const { return m_worker; }

private:
    UsbAppContext();
    static void destroyInstance();
    // Calls `visit` for each attached device with these ids, in bus order, until it returns false.
    using DeviceVisitor = std::function<bool(libusb_device *, const libusb_device_descriptor &)>;
    void visitDevices(quint16 vendorId, quint16 productId, const DeviceVisitor &visit);
    QString readStringDescriptor(libusb_device_handle *handle, quint8 index, bool *ok);

    libusb_context *m_context = nullptr;
    bool m_initialised = false;
    int m_openHandles = 0;
    UsbEventWorker *m_worker = nullptr;
};
