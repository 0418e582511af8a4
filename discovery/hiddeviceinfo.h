#pragma once

#include <QMetaType>
#include <QString>

// One HID device as the enumerator lists it. The ids are decimal texts, as scripts compare them.
struct HIDDeviceInfo
{
    QString productId;
    QString vendorId;
    QString serialNumber;
    QString friendlyName; // the product string
};

Q_DECLARE_METATYPE(HIDDeviceInfo)
