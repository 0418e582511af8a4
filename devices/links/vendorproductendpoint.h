#pragma once

#include <QString>
#include <QtGlobal>

// The end point of a HID or vendor USB device: "<vendor id>::<product id>::<serial number>", the
// ids in decimal. Only the first two separators split it: a serial number is the device's own
// text and may hold "::" itself.
struct VendorProductEndPoint
{
    // False when the text has fewer than two separators.
    bool parsed = false;
    // 0 where the text is not a decimal number that fits.
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serialNumber;

    static VendorProductEndPoint parse(const QString &endPoint);
};
