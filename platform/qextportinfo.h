#pragma once

#include <QMetaType>
#include <QString>

// One serial port as the system describes it. Scripts see it under the meta type "QextPortInfo"
// with these six fields; the USB ids are numbers, 0 for a port with no USB device behind it.
struct QextPortInfo
{
    QString portName;   // the node a link opens: "/dev/ttyUSB0"
    QString physName;   // where the system keeps the port's description (its sysfs path)
    QString friendName; // the USB product name, or else the tty name
    QString enumName;   // the driver that serves the port ("cp210x", "cdc_acm")
    int vendorID = 0;
    int productID = 0;
};

Q_DECLARE_METATYPE(QextPortInfo)
