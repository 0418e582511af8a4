#pragma once

#include "platform/qextportinfo.h"

#include <QList>
#include <QSet>
#include <QString>

// The serial ports of a Linux system, read from sysfs: every entry of class/tty with a device
// behind it. Virtual consoles and ptys have none and are not ports; the placeholders that the
// legacy serial8250 platform device registers are left out too, since they answer nothing and
// there are dozens of them.
//
// Both roots can be moved, so tests read a fixture tree. The object remembers what it warned
// about: a bad value in sysfs, or a node the user may not open, is logged once, not at every poll.
class SysfsSerialPorts
{
public:
    static constexpr const char *DefaultSysRoot = "/sys";
    static constexpr const char *DefaultDevRoot = "/dev";

    explicit SysfsSerialPorts(const QString &sysRoot = QLatin1String(DefaultSysRoot),
                              const QString &devRoot = QLatin1String(DefaultDevRoot));

    QString sysRoot() const { return m_sysRoot; }
    QString devRoot() const { return m_devRoot; }

    // The ports in name order. *ok is false when the tty class could not be read at all, which is
    // not the same as a system without ports.
    QList<QextPortInfo> ports(bool *ok);

private:
    bool readPort(const QString &name, QextPortInfo *info);
    // Reads a USB id file (hexadecimal); 0 and one warning when it is not a number.
    int readHexId(const QString &path);
    void warnOnce(const QString &key, const QString &text);
    void checkAccess(const QString &node);

    QString m_sysRoot;
    QString m_devRoot;
    // The sys root with its links resolved, as the device paths it is compared with.
    QString m_resolvedSysRoot;
    QSet<QString> m_warned;
};
