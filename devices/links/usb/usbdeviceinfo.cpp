/*
 * Formats the ids as text and compares devices.
 */
#include "devices/links/usb/usbdeviceinfo.h"

QString UsbDeviceInfo::portId() const
{
    return QStringLiteral("%1::%2").arg(m_productId).arg(m_vendorId);
}

bool UsbDeviceInfo::operator==(const UsbDeviceInfo &other) const
{
    // Bus number and address are left out, so a replugged unit still equals its earlier entry.
    return m_product == other.m_product && m_vendorId == other.m_vendorId && m_productId == other.m_productId
        && m_serialNumber == other.m_serialNumber;
}
