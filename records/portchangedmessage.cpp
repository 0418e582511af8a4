/*
 * Hands a changed port to subscribers through a pointer that the message does not own.
 */
#include "records/portchangedmessage.h"

#include "records/deviceport.h"

PortChangedMessage::PortChangedMessage(DevicePort *port, QObject *parent)
    : Message(QStringLiteral("DiscoveryService"), parent), m_devicePort(port)
{
}

DevicePort *PortChangedMessage::devicePort() const
{
    return m_devicePort.data();
}
