/*
 * Plays the HID library against simulated devices: it lists the plugged units, hands out handles
 * to them and passes reads and writes on to the unit behind a handle. A caller gets a handle from
 * open(), uses it for its I/O and gives it back through close(). One list of live handles, guarded
 * by a lock, decides whether a handle pointer is accepted. Failure texts go to the handle when
 * there is one and to the bus otherwise, and error() picks between them.
 */
#include "simhidbus.h"

#include <cstdlib>
#include <cwchar>

SimHidBus::SimHidBus() = default;

SimHidBus::~SimHidBus()
{
    // Frees the handles the program left open. The units they point to belong to the base class,
    // whose destructor runs after this one.
    std::lock_guard<std::mutex> locker(m_handlesLock);
    qDeleteAll(m_handles);
}

int SimHidBus::nonblockingHandles() const
{
    std::lock_guard<std::mutex> locker(m_handlesLock);
    int n = 0;
    for (const Handle *handle : m_handles)
        n += handle->nonblocking ? 1 : 0;
    return n;
}

SimHidBus::Handle *SimHidBus::handleOf(hid_device *device) const
{
    // The pointer is looked up among the live handles before it is dereferenced, so a null or
    // foreign one gives nullptr. Callers already hold m_handlesLock, which is not recursive:
    // locking here again would deadlock.
    auto *handle = reinterpret_cast<Handle *>(device);
    return m_handles.contains(handle) ? handle : nullptr;
}

int SimHidBus::init()
{
    return 0;
}

int SimHidBus::exit()
{
    return 0;
}

hid_device_info *SimHidBus::enumerate(unsigned short vendorId, unsigned short productId)
{
    if (!enumerateError.empty()) {
        m_error = enumerateError;
        return nullptr;
    }
    hid_device_info *first = nullptr;
    // Points at the link to fill next, first the head and then the last entry's next field, so
    // entries keep the order of plugging.
    hid_device_info **next = &first;
    for (const auto &device : pluggedUnits()) {
        // A zero id matches anything: 0x21BC with product 0 lists each plugged unit of that
        // vendor.
        if ((vendorId && device->vendorId != vendorId) || (productId && device->productId != productId))
            continue;
        // Zeroed memory leaves next null, which ends the list. The entry and its strings come from
        // the malloc family because freeEnumeration() releases them with free().
        auto *info = static_cast<hid_device_info *>(calloc(1, sizeof(hid_device_info)));
        const QByteArray path = "/dev/hidraw-sim-" + device->serialNumber.toLatin1();
        info->path = strdup(path.constData());
        info->vendor_id = device->vendorId;
        info->product_id = device->productId;
        info->serial_number = device->nullSerialNumber ? nullptr : wcsdup(device->serialNumber.toStdWString().c_str());
        info->product_string = device->nullProduct ? nullptr : wcsdup(device->product.toStdWString().c_str());
        info->manufacturer_string = wcsdup(L"Morvane");
        info->interface_number = 0;
        *next = info;
        next = &info->next;
    }
    if (!first)
        m_error = L"No HID devices found in the system.";
    return first;
}

void SimHidBus::freeEnumeration(hid_device_info *devices)
{
    while (devices) {
        hid_device_info *next = devices->next;
        free(devices->path);
        free(devices->serial_number);
        free(devices->product_string);
        free(devices->manufacturer_string);
        free(devices);
        devices = next;
    }
}

hid_device *SimHidBus::open(unsigned short vendorId, unsigned short productId, const wchar_t *serialNumber)
{
    ++m_opens;
    for (const auto &device : pluggedUnits()) {
        // Here a zero id is no wildcard, unlike in enumerate(). With a null serial number the
        // first match in plugging order is opened.
        if (device->vendorId != vendorId || device->productId != productId)
            continue;
        if (serialNumber && device->serialNumber != QString::fromWCharArray(serialNumber))
            continue;
        auto *handle = new Handle;
        handle->device = device.get();
        std::lock_guard<std::mutex> locker(m_handlesLock);
        m_handles.append(handle);
        return reinterpret_cast<hid_device *>(handle);
    }
    m_error = L"No HID devices with requested VID/PID found in the system.";
    return nullptr;
}

int SimHidBus::setNonblocking(hid_device *device, int nonblock)
{
    std::lock_guard<std::mutex> locker(m_handlesLock);
    Handle *handle = handleOf(device);
    if (!handle)
        return -1;
    handle->nonblocking = nonblock != 0;
    return 0;
}

int SimHidBus::read(hid_device *device, unsigned char *data, size_t length)
{
    return readTimeout(device, data, length, 0);
}

int SimHidBus::readTimeout(hid_device *device, unsigned char *data, size_t length, int milliseconds)
{
    Handle *handle = nullptr;
    {
        // Held for the lookup only: the read below may wait for its whole timeout, and other
        // threads must be able to open, write and close meanwhile.
        std::lock_guard<std::mutex> locker(m_handlesLock);
        handle = handleOf(device);
    }
    // The handle stays while the program reads from it: it closes only after its reads ended.
    if (!handle)
        return -1;
    const int n = handle->device->readTimeout(data, length, milliseconds);
    if (n < 0) {
        std::lock_guard<std::mutex> locker(m_handlesLock);
        handle->error = L"hid_read: device disconnected";
    }
    return n;
}

int SimHidBus::write(hid_device *device, const unsigned char *data, size_t length)
{
    Handle *handle = nullptr;
    {
        std::lock_guard<std::mutex> locker(m_handlesLock);
        handle = handleOf(device);
    }
    if (!handle)
        return -1;
    const int n = handle->device->write(data, length);
    if (n < 0) {
        std::lock_guard<std::mutex> locker(m_handlesLock);
        handle->error = L"hid_write: device disconnected";
    }
    return n;
}

const wchar_t *SimHidBus::error(hid_device *device)
{
    std::lock_guard<std::mutex> locker(m_handlesLock);
    // The text belongs to the handle or the bus, so the pointer lasts only until that text changes
    // or the handle is closed.
    if (Handle *handle = handleOf(device))
        return handle->error.c_str();
    return m_error.c_str();
}

void SimHidBus::close(hid_device *device)
{
    std::lock_guard<std::mutex> locker(m_handlesLock);
    Handle *handle = handleOf(device);
    if (!handle)
        return;
    m_handles.removeOne(handle);
    delete handle;
}
