/*
 * Announces the serial ports that m_source reads from the system, each as a port of type Serial
 * whose trimmed name is both its id and its only end point.
 */
#include "discovery/serialdeviceenumerator.h"

SerialDeviceEnumerator::SerialDeviceEnumerator(QObject *parent)
    : DeviceEnumerator<QextPortInfo>(QStringLiteral("ServiceDeviceEnumerator"), parent)
{
    qRegisterMetaType<QextPortInfo>("QextPortInfo");
}

DevicePort *SerialDeviceEnumerator::convertInner(QextPortInfo info)
{
    auto *port = new DevicePort(this);
    port->setPortId(info.portName.trimmed());
    port->setFriendlyId(info.friendName);
    port->setProductId(QString::number(info.productID));
    port->setVendorId(QString::number(info.vendorID));
    port->setType(DevicePort::Serial);
    port->setEndPoints({port->portId()});
    return port;
}

bool SerialDeviceEnumerator::isEqual(QextPortInfo a, QextPortInfo b)
{
    return a.portName == b.portName && a.vendorID == b.vendorID && a.productID == b.productID;
}

bool SerialDeviceEnumerator::hasChanges(QextPortInfo)
{
    return false;
}

QList<QextPortInfo> SerialDeviceEnumerator::getInnerData()
{
    bool ok = false;
    const QList<QextPortInfo> ports = m_source.ports(&ok);
    // The list is returned even after a failed read; this mark is what tells the failure apart
    // from a system without ports.
    if (!ok)
        markQueryFailed();
    return ports;
}
