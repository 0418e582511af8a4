#pragma once

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QString>

// One Ethernet-class interface as the USB-Ethernet enumerator lists it. The ids are upper-case
// hexadecimal texts ("21BC", "4"), as scripts compare them.
struct LocalHostInfo
{
    int index = 0;
    QString interfaceName;
    QString humanReadableName;
    QString productName;
    QString hardwareAddress;
    QList<QHostAddress> addresses;
    QString productId;
    QString vendorId;
    // The system's name for the interface even while it is down (then the fields above that come
    // from the live interface are empty). Not shown to scripts.
    QString systemName;
};

Q_DECLARE_METATYPE(LocalHostInfo)
