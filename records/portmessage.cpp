/*
 * Holds the port through a guarded pointer, so devicePort() returns null once it is destroyed.
 */
#include "records/portmessage.h"

#include "records/deviceport.h"

PortMessage::PortMessage(DevicePort *port, QObject *parent)
    : Message(QStringLiteral("DiscoveryService"), parent), m_devicePort(port)
{
}

DevicePort *PortMessage::devicePort() const
{
    return m_devicePort.data();
}
