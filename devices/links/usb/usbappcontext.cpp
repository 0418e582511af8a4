/*
 * Keeps a process-wide libusb context and serves both device listing and handle opening from it.
 * Listing and opening by ids share visitDevices(), which hands each match to a callback while
 * libusb's device list is still held. open() claims the interface and raises the open-handle
 * count, close() undoes both, and tick() pumps events only while that count is above zero. If
 * libusb fails to initialise, the object still exists, but listings and event passes return at
 * once.
 */
#include "devices/links/usb/usbappcontext.h"

#include "devices/links/usb/libusbseam.h"
#include "devices/links/usb/usbeventworker.h"

#include <QCoreApplication>
#include <QDebug>

namespace {
UsbAppContext *theContext = nullptr;
constexpr int EventPassMicroseconds = 200;
constexpr int DebugLevel = 3;
constexpr int StringBufferSize = 1024;
}

UsbAppContext *UsbAppContext::instance()
{
    if (!theContext) {
        // The pointer is set only after the constructor returns, so nothing the constructor calls
        // may go through instance(): it would find null and start building a second context.
        theContext = new UsbAppContext;
        // The context lives until the process ends; the post routine lets its thread end
        // before the application object goes.
        qAddPostRoutine(&UsbAppContext::destroyInstance);
    }
    return theContext;
}

// With the pointer cleared, a later instance() call builds a new context instead of returning a
// deleted one.
void UsbAppContext::destroyInstance()
{
    delete theContext;
    theContext = nullptr;
}

UsbAppContext::UsbAppContext()
{
    qDebug() << "UsbAppContxt: creating context";
    LibusbSeam *usb = LibusbSeam::instance();
    const int status = usb->init(&m_context);
    m_initialised = status == LIBUSB_SUCCESS;
    if (!m_initialised) {
        // Without a context every listing is empty and nothing opens.
        qWarning() << "UsbAppContext: failed to initialise libusb. code:" << usb->errorName(status);
        m_context = nullptr;
    } else {
        usb->setDebug(m_context, DebugLevel);
    }
    // Created even when initialisation failed, so the other methods can use m_worker without a
    // null check.
    m_worker = new UsbEventWorker(this);
    m_worker->start();
    m_openHandles = 0;
}

UsbAppContext::~UsbAppContext()
{
    qDebug() << "UsbAppContxt: destroying context";
    // The notifiers watch libusb's own descriptors: they go before the context does.
    m_worker->stop();
    // To libusb a null context means its default one, which this object never initialised, so a
    // failed init must not be paired with an exit.
    if (m_initialised)
        LibusbSeam::instance()->exit(m_context);
}

// Devices passed to the visitor are borrowed: freeing the list drops its references to them. A
// visitor that needs a device for longer must open it, because an open handle holds a reference of
// its own.
bool UsbAppContext::visitDevices(quint16 vendorId, quint16 productId, const DeviceVisitor &visit)
{
    if (!m_initialised)
        return false;
    LibusbSeam *usb = LibusbSeam::instance();
    libusb_device **list = nullptr;
    const ssize_t count = usb->getDeviceList(m_context, &list);
    // Zero is a successful listing of an empty bus, and its array still has to be freed. A
    // negative count is an error code and comes with no list to free.
    if (count <= 0) {
        if (count == 0 && list)
            usb->freeDeviceList(list, 1);
        if (count < 0)
            qWarning() << "UsbAppContext: failed to list the USB devices. code:" << usb->errorName(int(count));
        return count == 0;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        // A device whose descriptor cannot be read is skipped, so it does not spoil the listing of
        // the others.
        if (usb->getDeviceDescriptor(list[i], &descriptor) != LIBUSB_SUCCESS)
            continue;
        if (descriptor.idVendor != vendorId || descriptor.idProduct != productId)
            continue;
        if (!visit(list[i], descriptor))
            break;
    }
    usb->freeDeviceList(list, 1);
    return true;
}

namespace {
// Needs no open handle, so it also fills in units that the process is not permitted to open.
UsbDeviceInfo idsOf(libusb_device *device, const libusb_device_descriptor &descriptor)
{
    LibusbSeam *usb = LibusbSeam::instance();
    UsbDeviceInfo info;
    info.setProductId(descriptor.idProduct);
    info.setVendorId(descriptor.idVendor);
    info.setBusNumber(usb->getBusNumber(device));
    info.setDeviceAddress(usb->getDeviceAddress(device));
    return info;
}
} // namespace

QList<UsbDeviceInfo> UsbAppContext::getPartialDeviceInfos(bool *listed)
{
    QList<UsbDeviceInfo> infos;
    const bool ok =
        visitDevices(VendorId, ProductId, [&](libusb_device *device, const libusb_device_descriptor &descriptor) {
            infos.append(idsOf(device, descriptor));
            return true;
        });
    if (listed)
        *listed = ok;
    return infos;
}

// Only the filter's vendor and product ids take part. A unit that cannot be opened is still
// listed, with its ids and bus position but no strings.
QList<UsbDeviceInfo> UsbAppContext::getFullDeviceInfos(const UsbDeviceInfo &filter, bool *listed)
{
    QList<UsbDeviceInfo> infos;
    const bool ok = visitDevices(filter.vendorId(), filter.productId(),
                                 [&](libusb_device *device, const libusb_device_descriptor &descriptor) {
                                     infos.append(readDeviceInfo(device, descriptor));
                                     return true;
                                 });
    if (listed)
        *listed = ok;
    return infos;
}

// A negative length is an error code, while zero counts as success with an empty string. libusb
// refuses index 0, which a descriptor uses for an absent string, so a unit without a serial number
// ends with *ok false.
QString UsbAppContext::readStringDescriptor(libusb_device_handle *handle, quint8 index, bool *ok)
{
    unsigned char buffer[StringBufferSize] = {};
    const int length = LibusbSeam::instance()->getStringDescriptorAscii(handle, index, buffer, StringBufferSize);
    *ok = length >= 0;
    if (length < 0)
        return QString();
    return QString::fromLatin1(reinterpret_cast<const char *>(buffer), qMin(length, StringBufferSize));
}

UsbDeviceInfo UsbAppContext::readDeviceInfo(libusb_device *device, const libusb_device_descriptor &descriptor)
{
    UsbDeviceInfo info = idsOf(device, descriptor);
    LibusbSeam *usb = LibusbSeam::instance();
    libusb_device_handle *handle = nullptr;
    const int status = usb->open(device, &handle);
    if (status != LIBUSB_SUCCESS) {
        qWarning() << "UsbAppContext::readDeviceInfo: failed to open a device to read its serial number and "
                      "product name"
                   << descriptor.idProduct << descriptor.idVendor << usb->errorName(status);
        return info;
    }
    bool ok = false;
    const QString serial = readStringDescriptor(handle, descriptor.iSerialNumber, &ok);
    if (ok)
        info.setSerialNumber(serial);
    else
        qWarning() << "UsbAppContext::readDeviceInfo: failed to read serial number";
    const QString product = readStringDescriptor(handle, descriptor.iProduct, &ok);
    if (ok)
        info.setProduct(product);
    else
        qWarning() << "UsbAppContext::readDeviceInfo: failed to read product";
    // Closed through the seam and not through close(), because this handle was neither claimed nor
    // counted.
    usb->close(handle);
    return info;
}

// Returns null on failure. The count rises only after the claim succeeds, so a failed claim closes
// the handle here and leaves the count alone. A returned handle must go back through close().
libusb_device_handle *UsbAppContext::open(libusb_device *device)
{
    qDebug() << "UsbAppContext::open";
    LibusbSeam *usb = LibusbSeam::instance();
    libusb_device_handle *handle = nullptr;
    int status = usb->open(device, &handle);
    if (status != LIBUSB_SUCCESS) {
        qWarning() << "UsbAppContext::open: failed to open. code:" << usb->errorName(status);
        return nullptr;
    }
    status = usb->claimInterface(handle, InterfaceNumber);
    if (status != LIBUSB_SUCCESS) {
        qWarning() << "UsbAppContext::open: failed to claim interface. code:" << usb->errorName(status);
        usb->close(handle);
        return nullptr;
    }
    ++m_openHandles;
    return handle;
}

// If units with serials A1 and B2 are attached and B2 is wanted, the visitor returns true for A1
// to go on, then opens B2 and returns false to stop. A unit whose serial cannot be read compares
// as empty and is passed over. Null covers a failed listing, no match and a failed open alike.
libusb_device_handle *UsbAppContext::open(quint16 vendorId, quint16 productId, const QString &serialNumber)
{
    libusb_device_handle *chosen = nullptr;
    visitDevices(vendorId, productId, [&](libusb_device *device, const libusb_device_descriptor &descriptor) {
        // Several units share the ids: the serial number, read without claiming, picks one.
        if (!serialNumber.isEmpty() && readDeviceInfo(device, descriptor).serialNumber() != serialNumber)
            return true;
        qDebug() << "UsbAppContext::open port" << productId << vendorId;
        // The first unit that matches is the one: a failure to open it ends the search.
        chosen = open(device);
        return false;
    });
    return chosen;
}

// Pass a handle from open(), once, with no transfer in flight on it. A failed release is only
// logged: the handle is closed and the count lowered regardless.
void UsbAppContext::close(libusb_device_handle *handle)
{
    qDebug() << "UsbAppContext::close";
    --m_openHandles;
    LibusbSeam *usb = LibusbSeam::instance();
    const int status = usb->releaseInterface(handle, InterfaceNumber);
    if (status != LIBUSB_SUCCESS)
        qWarning() << "UsbAppContext::close: failed to release interface. code:" << usb->errorName(status);
    usb->close(handle);
}

bool UsbAppContext::tick()
{
    if (m_openHandles <= 0)
        return false;
    handleEvents(EventPassMicroseconds);
    return true;
}

void UsbAppContext::scheduleEvents()
{
    m_worker->rearm();
}

int UsbAppContext::handleEvents(int timeoutMicroseconds)
{
    if (!m_initialised)
        return LIBUSB_ERROR_NOT_FOUND;
    // The seconds part is fixed at 0, so the argument must stay below 1,000,000. tick() passes
    // 200, a wait of at most 0.2 ms. Transfer callbacks run inside this call, on the caller's
    // thread.
    timeval timeout{0, timeoutMicroseconds};
    return LibusbSeam::instance()->handleEventsTimeoutCompleted(m_context, &timeout, nullptr);
}
