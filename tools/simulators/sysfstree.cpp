/*
 * Writes a folder tree of small files and symbolic links that imitates how Linux presents serial
 * ports and network interfaces. The add methods build a device folder under sys/devices, then link
 * to it from class/tty or class/net, where a reader starts its search; the class link comes last.
 * Adding a port creates nothing under dev/, so a test that needs a node calls setNode() as well.
 * Removal takes away links alone and leaves the device folders in place.
 */
#include "sysfstree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

// The comma expression creates the folder before resolving it, since canonicalFilePath() returns
// an empty string for a path that does not exist.
SysfsTree::SysfsTree(const QString &root) : m_root((QDir().mkpath(root), QFileInfo(root).canonicalFilePath()))
{
    // Never the real root: a fixture writes only below its own folder.
    Q_ASSERT(!m_root.isEmpty() && m_root != QLatin1String("/"));
    makeDir(sysRoot() + QLatin1String("/class/tty"));
    makeDir(sysRoot() + QLatin1String("/class/net"));
    makeDir(sysRoot() + QLatin1String("/devices"));
    makeDir(devRoot());
}

void SysfsTree::makeDir(const QString &path)
{
    QDir().mkpath(path);
}

void SysfsTree::writeFile(const QString &path, const QString &text)
{
    makeDir(QFileInfo(path).path());
    QFile file(path);
    // The newline imitates sysfs attributes, so a reader has to trim what it reads.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8() + '\n');
}

void SysfsTree::link(const QString &target, const QString &linkPath)
{
    // symlink() does not replace an existing entry, so the old link goes first; this lets a
    // repeated call point the same name at a new target.
    makeDir(QFileInfo(linkPath).path());
    ::unlink(QFile::encodeName(linkPath).constData());
    (void)::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData());
}

QString SysfsTree::addUsbSerialPort(const QString &tty, const QString &usbName, const QString &vendorId,
                                    const QString &productId, const QString &product, const QString &driver)
{
    const QString usb = sysRoot() + QLatin1String("/devices/pci0000:00/0000:00:14.0/usb1/") + usbName;
    writeFile(usb + QLatin1String("/idVendor"), vendorId);
    writeFile(usb + QLatin1String("/idProduct"), productId);
    if (!product.isNull())
        writeFile(usb + QLatin1String("/product"), product);
    const QString interface = usb + QLatin1Char('/') + usbName + QLatin1String(":1.0");
    // The tty name decides the layout. With usbName "1-2", "ttyUSB0" ends at
    // 1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0 and its driver sits on the usb-serial bus, while "ttyACM0"
    // ends at 1-2/1-2:1.0/tty/ttyACM0 with its driver on the usb bus.
    const bool portDevice = tty.startsWith(QLatin1String("ttyUSB"));
    const QString device = portDevice ? interface + QLatin1Char('/') + tty : interface;
    const QString bus = portDevice ? QStringLiteral("usb-serial") : QStringLiteral("usb");
    // The driver folder is made first so that the driver link resolves; its last path component is
    // the driver's name.
    makeDir(sysRoot() + QLatin1String("/bus/") + bus + QLatin1String("/drivers/") + driver);
    link(sysRoot() + QLatin1String("/bus/") + bus + QLatin1String("/drivers/") + driver,
         device + QLatin1String("/driver"));
    const QString ttyDir = device + QLatin1String("/tty/") + tty;
    writeFile(ttyDir + QLatin1String("/dev"), QStringLiteral("188:0"));
    link(device, ttyDir + QLatin1String("/device"));
    link(ttyDir, sysRoot() + QLatin1String("/class/tty/") + tty);
    return ttyDir;
}

void SysfsTree::addSerial8250Placeholder(const QString &tty)
{
    // mid(4) drops "ttyS", so "ttyS3" becomes the device serial8250:0.3.
    addSerialCorePort(sysRoot() + QLatin1String("/devices/platform/serial8250/serial8250:0/serial8250:0.") + tty.mid(4),
                      tty);
}

void SysfsTree::addPlatformUart(const QString &tty)
{
    // The device path is fixed, so a second tty added here would share the first one's port
    // device.
    addSerialCorePort(sysRoot() + QLatin1String("/devices/pnp0/00:05/00:05:0/00:05:0.0"), tty);
}

void SysfsTree::addSerialCorePort(const QString &device, const QString &tty)
{
    makeDir(sysRoot() + QLatin1String("/bus/serial-base/drivers/port"));
    link(sysRoot() + QLatin1String("/bus/serial-base/drivers/port"), device + QLatin1String("/driver"));
    const QString ttyDir = device + QLatin1String("/tty/") + tty;
    writeFile(ttyDir + QLatin1String("/dev"), QStringLiteral("4:64"));
    link(device, ttyDir + QLatin1String("/device"));
    link(ttyDir, sysRoot() + QLatin1String("/class/tty/") + tty);
}

void SysfsTree::addVirtualConsole(const QString &tty)
{
    const QString ttyDir = sysRoot() + QLatin1String("/devices/virtual/tty/") + tty;
    writeFile(ttyDir + QLatin1String("/dev"), QStringLiteral("4:1"));
    // Without a device link in ttyDir, a reader can tell this tty from one with hardware behind
    // it.
    link(ttyDir, sysRoot() + QLatin1String("/class/tty/") + tty);
}

void SysfsTree::addDanglingPort(const QString &tty)
{
    const QString ttyDir = sysRoot() + QLatin1String("/devices/gone/tty/") + tty;
    writeFile(ttyDir + QLatin1String("/dev"), QStringLiteral("166:0"));
    // symlink() accepts a target that does not exist. Nothing creates "removed", so the link is
    // present but cannot be resolved.
    link(sysRoot() + QLatin1String("/devices/gone/removed"), ttyDir + QLatin1String("/device"));
    link(ttyDir, sysRoot() + QLatin1String("/class/tty/") + tty);
}

void SysfsTree::removePort(const QString &tty)
{
    ::unlink(QFile::encodeName(sysRoot() + QLatin1String("/class/tty/") + tty).constData());
    ::unlink(QFile::encodeName(devRoot() + QLatin1Char('/') + tty).constData());
}

void SysfsTree::setNode(const QString &tty, const QString &target)
{
    link(target, devRoot() + QLatin1Char('/') + tty);
}

void SysfsTree::breakClass()
{
    // The folder has to go before a file can take its name. Its entries are links, so the device
    // folders they point to survive. Ports added afterwards get no class link, because class/tty
    // can no longer hold entries.
    QDir(sysRoot() + QLatin1String("/class/tty")).removeRecursively();
    writeFile(sysRoot() + QLatin1String("/class/tty"), QStringLiteral("not a folder"));
}

void SysfsTree::addNetInterface(const QString &name, const QString &usbName, const QString &vendorId,
                                const QString &productId, const QString &product)
{
    QString device;
    if (usbName.isEmpty()) {
        // The ids and product are ignored on this branch, and each interface without a USB name
        // lands below the same PCI function.
        device = sysRoot() + QLatin1String("/devices/pci0000:00/0000:00:1f.6");
    } else {
        const QString usb = sysRoot() + QLatin1String("/devices/pci0000:00/0000:00:14.0/usb1/") + usbName;
        writeFile(usb + QLatin1String("/idVendor"), vendorId);
        writeFile(usb + QLatin1String("/idProduct"), productId);
        // Unlike addUsbSerialPort(), a null product still creates the file, holding just a
        // newline.
        writeFile(usb + QLatin1String("/product"), product);
        device = usb + QLatin1Char('/') + usbName + QLatin1String(":1.0");
    }
    const QString netDir = device + QLatin1String("/net/") + name;
    writeFile(netDir + QLatin1String("/type"), QStringLiteral("1"));
    link(device, netDir + QLatin1String("/device"));
    link(netDir, sysRoot() + QLatin1String("/class/net/") + name);
}

void SysfsTree::removeNetInterface(const QString &name)
{
    ::unlink(QFile::encodeName(sysRoot() + QLatin1String("/class/net/") + name).constData());
}
