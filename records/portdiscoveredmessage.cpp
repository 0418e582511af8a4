/*
 * Carries a newly found port to subscribers and returns what its pointer holds when asked.
 */
#include "records/portdiscoveredmessage.h"

#include "records/deviceport.h"

PortDiscoveredMessage::PortDiscoveredMessage(DevicePort *port, QObject *parent)
    : Message(QStringLiteral("DiscoveryService"), parent), m_devicePort(port)
{
}

DevicePort *PortDiscoveredMessage::devicePort() const
{
    return m_devicePort.data();
}
