/*
 * Lists class/net and keeps the entries whose type is Ethernet and whose device link resolves. For
 * each it climbs from the resolved device to a USB device through SysfsAttributes and takes the
 * ids and product name from there; without a USB device those fields stay empty.
 */
#include "platform/sysfsnetinterfaces.h"

#include "platform/sysfsattributes.h"

#include <QDir>
#include <QFileInfo>

namespace {
// ARPHRD_ETHER in the interface's "type".
constexpr int EthernetType = 1;

QString hexId(const QString &sysfsText)
{
    bool ok = false;
    // The round trip through a number drops leading zeros: "04b3" becomes 0x4B3 and then "4B3".
    // Text that is no hexadecimal number gives an empty id.
    const int value = sysfsText.toInt(&ok, 16);
    return ok ? QString::number(value, 16).toUpper() : QString();
}
} // namespace

QList<SysfsNetInterfaces::Interface> SysfsNetInterfaces::interfaces(bool *ok) const
{
    QList<Interface> result;
    const QDir classDir(m_sysRoot + QLatin1String("/class/net"));
    // Device paths are compared with this root after their links are resolved, so it has to be
    // resolved as well.
    const QString resolvedRoot = QFileInfo(m_sysRoot).canonicalFilePath();
    *ok = classDir.exists() && classDir.isReadable();
    if (!*ok)
        return result;
    const QStringList names = classDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString entry = classDir.filePath(name);
        if (SysfsAttributes::read(entry + QLatin1String("/type")).toInt() != EthernetType)
            continue;
        const QString device = QFileInfo(entry + QLatin1String("/device")).canonicalFilePath();
        if (device.isEmpty())
            continue;
        Interface info;
        info.name = name;
        const QString usbDevice = SysfsAttributes::usbDeviceAbove(device, resolvedRoot);
        if (!usbDevice.isEmpty()) {
            info.vendorId = hexId(SysfsAttributes::read(usbDevice + QLatin1String("/idVendor")));
            info.productId = hexId(SysfsAttributes::read(usbDevice + QLatin1String("/idProduct")));
            info.productName = SysfsAttributes::read(usbDevice + QLatin1String("/product"));
        }
        result.append(info);
    }
    return result;
}
