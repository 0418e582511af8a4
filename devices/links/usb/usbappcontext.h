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

    // Both listings give each unit's bus number and address. *listed (when given) is false when
    // libusb could not list the bus, which is not the same as a bus without such units.
    QList<UsbDeviceInfo> getPartialDeviceInfos(bool *listed = nullptr);
    QList<UsbDeviceInfo> getFullDeviceInfos(const UsbDeviceInfo &filter, bool *listed = nullptr);

    // Opens the attached unit with these ids whose serial number matches, and claims interface 0.
    // An empty serial number takes the first unit with the ids.
    libusb_device_handle *open(quint16 vendorId, quint16 productId, const QString &serialNumber);
    libusb_device_handle *open(libusb_device *device);
    // Reads the unit's strings on a handle of its own without claiming an interface: string
    // descriptors come over the default control pipe, which no claim guards, so a unit that the
    // program (or anyone) holds is read all the same and is not disturbed.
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
    // False when the device list could not be read.
    using DeviceVisitor = std::function<bool(libusb_device *, const libusb_device_descriptor &)>;
    bool visitDevices(quint16 vendorId, quint16 productId, const DeviceVisitor &visit);
    QString readStringDescriptor(libusb_device_handle *handle, quint8 index, bool *ok);

    libusb_context *m_context = nullptr;
    bool m_initialised = false;
    int m_openHandles = 0;
    UsbEventWorker *m_worker = nullptr;
};
