/*
 * Reads sysfs attributes and climbs a device's path to its USB device.
 */
#include "platform/sysfsattributes.h"

#include <QFile>
#include <QFileInfo>

QString SysfsAttributes::read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

QString SysfsAttributes::usbDeviceAbove(const QString &devicePath, const QString &resolvedSysRoot)
{
    // The path is cut as text, so it must be resolved already; the added slash ends the climb
    // before the root itself.
    for (QString dir = devicePath; dir.startsWith(resolvedSysRoot + QLatin1Char('/')); dir = QFileInfo(dir).path()) {
        if (QFileInfo::exists(dir + QLatin1String("/idVendor")) && QFileInfo::exists(dir + QLatin1String("/idProduct")))
            return dir;
    }
    return QString();
}
