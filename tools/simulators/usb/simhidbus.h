#pragma once

#include "devices/links/hid/hidapiseam.h"
#include "simbus.h"
#include "simhiddevice.h"

#include <QList>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// HID devices behind the hidapi seam: enumerates the plugged simulated handhelds and opens them
// by vendor id, product id and serial number, as hid_open does.
class SimHidBus : public SimBus<HidapiSeam, SimHidDevice>
{
public:
    SimHidBus();
    ~SimHidBus() override;

    SimHidDevice *plug(const QString &serialNumber, quint16 vendorId = 0x21BC, quint16 productId = 3)
    {
        return plugUnit(serialNumber, vendorId, productId);
    }
    void unplug(SimHidDevice *device) { unplugUnit(device); }
    void unplugAll()
    {
        while (!pluggedUnits().empty())
            unplugUnit(pluggedUnits().front().get());
    }

    int openHandles() const { return m_handles.size(); }
    // Every hid_open so far, successful or not.
    int opens() const { return m_opens; }
    // hid_enumerate returns no list and hid_error(NULL) gives this text while it is not empty
    // (hidraw: "Couldn't create udev context").
    std::wstring enumerateError;
    int nonblockingHandles() const;

    int init() override;
    int exit() override;
    hid_device_info *enumerate(unsigned short vendorId, unsigned short productId) override;
    void freeEnumeration(hid_device_info *devices) override;
    hid_device *open(unsigned short vendorId, unsigned short productId, const wchar_t *serialNumber) override;
    int setNonblocking(hid_device *device, int nonblock) override;
    int read(hid_device *device, unsigned char *data, size_t length) override;
    int readTimeout(hid_device *device, unsigned char *data, size_t length, int milliseconds) override;
    int write(hid_device *device, const unsigned char *data, size_t length) override;
    const wchar_t *error(hid_device *device) override;
    void close(hid_device *device) override;

private:
    struct Handle
    {
        SimHidDevice *device = nullptr;
        bool nonblocking = false;
        // hidapi keeps the last error per device.
        std::wstring error;
    };
    Handle *handleOf(hid_device *device) const;

    // The program reads on a thread of its own while its GUI thread opens, writes and closes.
    mutable std::mutex m_handlesLock;
    QList<Handle *> m_handles;
    std::wstring m_error;
    int m_opens = 0;
};
