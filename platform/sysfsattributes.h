#pragma once

#include <QString>

// Reading the small text files of sysfs, shared by the enumerators of serial ports and network
// interfaces.
class SysfsAttributes
{
public:
    // The attribute's text without the kernel's trailing newline; empty when it cannot be read.
    static QString read(const QString &path);
    // The first USB device at or above `devicePath` (the folder holding idVendor and idProduct),
    // staying inside `resolvedSysRoot`; empty when the device hangs on no USB device.
    static QString usbDeviceAbove(const QString &devicePath, const QString &resolvedSysRoot);
};
