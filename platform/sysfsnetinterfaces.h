#pragma once

#include <QList>
#include <QString>

// The Ethernet-class network interfaces of a Linux system with a device behind them, read from
// sysfs class/net (virtual interfaces such as loopback, bridges and veths without a device are
// not listed), in name order, with the USB product and ids of the first USB device above each.
// The root can be moved, so tests read a fixture tree.
class SysfsNetInterfaces
{
public:
    struct Interface
    {
        QString name;
        QString productName;
        // Upper-case hexadecimal without leading zeros ("21BC", "4"); empty without a USB device.
        QString vendorId;
        QString productId;
    };

    explicit SysfsNetInterfaces(const QString &sysRoot = QStringLiteral("/sys")) : m_sysRoot(sysRoot) { }

    // *ok is false when class/net could not be read at all, which is not the same as a system
    // without such interfaces.
    QList<Interface> interfaces(bool *ok) const;

private:
    QString m_sysRoot;
};
