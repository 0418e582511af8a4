/*
 * Wraps a device record in a message from the discovery service, without reparenting the record.
 */
#include "records/devicediscoveredmessage.h"

#include "records/deviceinfo.h"

DeviceDiscoveredMessage::DeviceDiscoveredMessage(DeviceInfo *info, QObject *parent)
    : Message(QStringLiteral("DiscoveryService"), parent), m_deviceInfo(info)
{
}

DeviceInfo *DeviceDiscoveredMessage::deviceInfo() const
{
    return m_deviceInfo.data();
}
