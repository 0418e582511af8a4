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
        theContext = new UsbAppContext;
        // The context lives until the process ends; the post routine lets its thread end
        // before the application object goes.
        qAddPostRoutine(&UsbAppContext::destroyInstance);
    }
    return theContext;
}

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
    m_worker = new UsbEventWorker(this);
    m_worker->start();
    m_openHandles = 0;
}

UsbAppContext::~UsbAppContext()
{
    qDebug() << "UsbAppContxt: destroying context";
    // The notifiers watch libusb's own descriptors: they go before the context does.
    m_worker->stop();
    if (m_initialised)
        LibusbSeam::instance()->exit(m_context);
}

void UsbAppContext::visitDevices(quint16 vendorId, quint16 productId, const DeviceVisitor &visit)
{
    if (!m_initialised)
        return;
    LibusbSeam *usb = LibusbSeam::instance();
    libusb_device **list = nullptr;
    const ssize_t count = usb->getDeviceList(m_context, &list);
    if (count <= 0) {
        if (count == 0 && list)
            usb->freeDeviceList(list, 1);
        return;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor {};
        if (usb->getDeviceDescriptor(list[i], &descriptor) != LIBUSB_SUCCESS)
            continue;
        if (descriptor.idVendor != vendorId || descriptor.idProduct != productId)
            continue;
        if (!visit(list[i], descriptor))
            break;
    }
    usb->freeDeviceList(list, 1);
}

QList<UsbDeviceInfo> UsbAppContext::getPartialDeviceInfos()
{
    QList<UsbDeviceInfo> infos;
    visitDevices(VendorId, ProductId, [&](libusb_device *, const libusb_device_descriptor &descriptor) {
        UsbDeviceInfo info;
        info.setProductId(descriptor.idProduct);
        info.setVendorId(descriptor.idVendor);
        infos.append(info);
        return true;
    });
    return infos;
}

QList<UsbDeviceInfo> UsbAppContext::getFullDeviceInfos(const UsbDeviceInfo &filter)
{
    QList<UsbDeviceInfo> infos;
    visitDevices(filter.vendorId(), filter.productId(),
                 [&](libusb_device *device, const libusb_device_descriptor &descriptor) {
                     infos.append(readDeviceInfo(device, descriptor));
                     return true;
                 });
    return infos;
}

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
    UsbDeviceInfo info;
    info.setProductId(descriptor.idProduct);
    info.setVendorId(descriptor.idVendor);
    libusb_device_handle *handle = open(device);
    if (!handle) {
        qWarning() << "UsbAppContext::readDeviceInfo: failed to open a device to read its serial number and "
                      "product name"
                   << descriptor.idProduct << descriptor.idVendor;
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
    close(handle);
    return info;
}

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

libusb_device_handle *UsbAppContext::open(quint16 vendorId, quint16 productId, const QString &serialNumber)
{
    libusb_device_handle *chosen = nullptr;
    visitDevices(vendorId, productId, [&](libusb_device *device, const libusb_device_descriptor &descriptor) {
        if (!serialNumber.isEmpty()) {
            // Several units share the ids: look at the serial number without claiming the
            // interface, so a unit in use elsewhere is not disturbed.
            LibusbSeam *usb = LibusbSeam::instance();
            libusb_device_handle *probe = nullptr;
            if (usb->open(device, &probe) != LIBUSB_SUCCESS)
                return true;
            bool ok = false;
            const QString serial = readStringDescriptor(probe, descriptor.iSerialNumber, &ok);
            usb->close(probe);
            if (!ok || serial != serialNumber)
                return true;
        }
        qDebug() << "UsbAppContext::open port" << productId << vendorId;
        // The first unit that matches is the one: a failure to open it ends the search.
        chosen = open(device);
        return false;
    });
    return chosen;
}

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
    timeval timeout { 0, timeoutMicroseconds };
    return LibusbSeam::instance()->handleEventsTimeoutCompleted(m_context, &timeout, nullptr);
}
