/*
 * Reads the HID device list through hidapi and turns each listed device into a port of type HID.
 * getInnerData builds the records, convertInner makes a port from one, and isEqual decides whether
 * two records mean the same device. An empty answer from hidapi can mean either no devices or a
 * failure, so the error text decides which one is reported.
 */
#include "discovery/hiddeviceenumerator.h"

#include "devices/links/hid/hidapiseam.h"

#include <QRegularExpression>

namespace {
QString fromWide(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}
} // namespace

HIDDeviceEnumerator::HIDDeviceEnumerator(QObject *parent)
    : DeviceEnumerator<HIDDeviceInfo>(QStringLiteral("HIDDeviceEnumerator"), parent)
{
    qRegisterMetaType<HIDDeviceInfo>("HIDDeviceInfo");
}

bool HIDDeviceEnumerator::isNoDevicesError(const QString &error)
{
    // "No HID devices found in the system." from hidraw; nothing at all from a library that
    // keeps no global error.
    static const QRegularExpression noDevices(QStringLiteral("^\\s*no\\b.*\\bdevices?\\b.*\\bfound\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    // "No HID devices found in the system." matches because "no", "devices" and "found" stand in
    // that order from the start. A text beginning "Cannot" or "not" does not match and counts as a
    // failure.
    const QString text = error.trimmed();
    return text.isEmpty() || text.compare(QLatin1String("Success"), Qt::CaseInsensitive) == 0
        || noDevices.match(text).hasMatch();
}

DevicePort *HIDDeviceEnumerator::convertInner(HIDDeviceInfo info)
{
    auto *port = new DevicePort(this);
    port->setPortId(info.serialNumber);
    port->setFriendlyId(info.friendlyName);
    port->setProductId(info.productId);
    port->setVendorId(info.vendorId);
    port->setType(DevicePort::HID);
    port->setEndPoints({QStringLiteral("%1::%2::%3").arg(info.vendorId, info.productId, info.serialNumber)});
    return port;
}

bool HIDDeviceEnumerator::isEqual(HIDDeviceInfo a, HIDDeviceInfo b)
{
    // These are the three values joined in the port's end point; a new product string alone does
    // not make another device.
    return a.serialNumber == b.serialNumber && a.vendorId == b.vendorId && a.productId == b.productId;
}

bool HIDDeviceEnumerator::hasChanges(HIDDeviceInfo)
{
    return false;
}

QList<HIDDeviceInfo> HIDDeviceEnumerator::getInnerData()
{
    QList<HIDDeviceInfo> result;
    HidapiSeam *hid = HidapiSeam::instance();
    // Zero for both ids is hidapi's wildcard, so every vendor and product is listed.
    hid_device_info *chain = hid->enumerate(0, 0);
    if (!chain) {
        const QString error = fromWide(hid->error(nullptr));
        if (!isNoDevicesError(error)) {
            if (!m_warnedFailure)
                qWarning() << "HIDDeviceEnumerator: hidapi could not list the HID devices:" << error;
            m_warnedFailure = true;
            markQueryFailed();
        }
        return result;
    }
    m_warnedFailure = false;
    for (hid_device_info *entry = chain; entry; entry = entry->next) {
        HIDDeviceInfo info;
        info.productId = QString::number(entry->product_id);
        info.vendorId = QString::number(entry->vendor_id);
        info.serialNumber = fromWide(entry->serial_number);
        info.friendlyName = fromWide(entry->product_string);
        if (info.friendlyName.startsWith(QLatin1String("Apple")))
            continue;
        if (entry->vendor_id == ExcludedVendorId)
            continue;
        result.append(info);
    }
    // fromWide copied the strings, so the records outlive the chain. The early return above has a
    // null chain and nothing to free.
    hid->freeEnumeration(chain);
    return result;
}
