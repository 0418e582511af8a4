/*
 * Turns the entries of class/tty into port descriptions, leaving out those without a device and
 * the idle 8250 placeholders. ports() lists the names, resolves the sysfs root and hands each name
 * to readPort(), which fills in the driver and USB fields and then checks access to the node. A
 * port with missing details stays in the list with default values. m_resolvedSysRoot must be set
 * before readPort() runs, because the climb to the USB device stays below it.
 */
#include "platform/sysfsserialports.h"

#include "platform/sysfsattributes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool isLink(const QString &path)
{
    struct stat status
    { };
    // lstat() looks at the link itself, so one whose target is gone still counts.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The legacy 8250 driver registers its idle ports under the platform device "serial8250",
// whatever the kernel version nests below it.
bool isSerial8250Placeholder(const QString &devicePath)
{
    const QStringList parts = devicePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Whole neighbouring parts are compared: /sys/devices/platform/serial8250/tty/ttyS1 matches,
    // while a longer folder name that merely starts with serial8250 does not.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        if (parts.at(i) == QLatin1String("platform") && parts.at(i + 1) == QLatin1String("serial8250"))
            return true;
    }
    return false;
}

// sysfs lists entries in no particular order; ports are announced in name order.
QStringList listDirectory(const QString &path, bool *ok)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    *ok = dir != nullptr;
    if (!dir)
        return names;
    while (dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(dir);
    // The order is by character, so ttyUSB10 comes before ttyUSB2.
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

SysfsSerialPorts::SysfsSerialPorts(const QString &sysRoot, const QString &devRoot)
    : m_sysRoot(QDir::cleanPath(sysRoot)), m_devRoot(QDir::cleanPath(devRoot))
{
}

QList<QextPortInfo> SysfsSerialPorts::ports(bool *ok)
{
    QList<QextPortInfo> result;
    const QString classPath = m_sysRoot + QLatin1String("/class/tty");
    bool listed = false;
    const QStringList names = listDirectory(classPath, &listed);
    if (ok)
        *ok = listed;
    // An empty result with *ok false means the folder could not be listed; with *ok true it means
    // no port was found.
    if (!listed) {
        qWarning() << "SysfsSerialPorts: cannot list" << classPath << ":" << qt_error_string(errno);
        return result;
    }
    m_resolvedSysRoot = QFileInfo(m_sysRoot).canonicalFilePath();
    for (const QString &name : names) {
        QextPortInfo info;
        if (readPort(name, &info))
            result.append(info);
    }
    return result;
}

bool SysfsSerialPorts::readPort(const QString &name, QextPortInfo *info)
{
    const QString entryPath = m_sysRoot + QLatin1String("/class/tty/") + name;
    const QString deviceLink = entryPath + QLatin1String("/device");
    // Virtual consoles, ptys and the console have no device behind them.
    if (!isLink(deviceLink) && !QFileInfo(deviceLink).isDir())
        return false;
    const QString devicePath = QFileInfo(deviceLink).canonicalFilePath();
    // The link exists but its target does not: the port is still listed, with no driver and zero
    // ids.
    if (devicePath.isEmpty()) {
        warnOnce(deviceLink, QStringLiteral("SysfsSerialPorts: the device link of %1 leads nowhere").arg(name));
    } else if (isSerial8250Placeholder(devicePath)) {
        return false;
    }

    info->portName = m_devRoot + QLatin1Char('/') + name;
    // class/tty normally holds links, so the resolved path is the port's real place in sysfs; the
    // unresolved one serves when that fails.
    const QString canonicalEntry = QFileInfo(entryPath).canonicalFilePath();
    info->physName = canonicalEntry.isEmpty() ? entryPath : canonicalEntry;
    info->friendName = name;
    if (!devicePath.isEmpty()) {
        // The driver link points to the driver's folder, and the last part of that path is its
        // name.
        const QString driver = QFileInfo(devicePath + QLatin1String("/driver")).canonicalFilePath();
        info->enumName = driver.isEmpty() ? QString() : QFileInfo(driver).fileName();

        // The first USB device above the port holds the ids and the product name.
        const QString dir = SysfsAttributes::usbDeviceAbove(devicePath, m_resolvedSysRoot);
        if (!dir.isEmpty()) {
            info->vendorID = readHexId(dir + QLatin1String("/idVendor"));
            info->productID = readHexId(dir + QLatin1String("/idProduct"));
            const QString product = SysfsAttributes::read(dir + QLatin1String("/product"));
            if (!product.isEmpty())
                info->friendName = product;
            else
                warnOnce(
                    dir + QLatin1String("/product"),
                    QStringLiteral("SysfsSerialPorts: the USB device of %1 names no product; using the port's name")
                        .arg(name));
        }
    }
    checkAccess(info->portName);
    return true;
}

int SysfsSerialPorts::readHexId(const QString &path)
{
    const QString text = SysfsAttributes::read(path);
    bool ok = false;
    const int value = text.toInt(&ok, 16);
    // USB ids are 16 bits wide: "10c4" gives 4292, while "12345", a negative number or unreadable
    // text gives 0 and a warning.
    if (ok && value >= 0 && value <= 0xFFFF)
        return value;
    warnOnce(path, QStringLiteral("SysfsSerialPorts: %1 holds \"%2\", not a USB id").arg(path, text));
    return 0;
}

void SysfsSerialPorts::warnOnce(const QString &key, const QString &text)
{
    // The key stays in m_warned, so reading the ports again does not repeat the message.
    if (m_warned.contains(key))
        return;
    m_warned.insert(key);
    qWarning().noquote() << text;
}

void SysfsSerialPorts::checkAccess(const QString &node)
{
    const QByteArray path = QFile::encodeName(node);
    // A missing node is no permission problem and passes silently; only one that exists but cannot
    // be both read and written is reported.
    if (::access(path.constData(), F_OK) != 0 || ::access(path.constData(), R_OK | W_OK) == 0)
        return;
    // Debian gives serial nodes to the group "dialout"; until the user joins it, agents cannot
    // open the port.
    warnOnce(QStringLiteral("access:") + node,
             QStringLiteral("SysfsSerialPorts: no permission to open \"%1\" (%2); the user may need to join the "
                            "group that owns it (\"dialout\" on Debian)")
                 .arg(node, qt_error_string(errno)));
}
