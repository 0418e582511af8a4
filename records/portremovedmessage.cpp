/*
 * Carries a port that went away; its pointer is read afresh on each devicePort() call.
 */
#include "records/portremovedmessage.h"

#include "records/deviceport.h"

PortRemovedMessage::PortRemovedMessage(DevicePort *port, QObject *parent)
    : Message(QStringLiteral("DiscoveryService"), parent), m_devicePort(port)
{
}

DevicePort *PortRemovedMessage::devicePort() const
{
    return m_devicePort.data();
}
