#pragma once

#include "core/message.h"

#include <QPointer>

class DevicePort;

// Published on the bus when a port went away, after every discovery agent has been told. The port
// belongs to its enumerator; the message only points at it, guarded, since the enumerator may be
// gone (a stopped discovery) by the time a subscriber runs.
class PortRemovedMessage : public Message
{
    Q_OBJECT
    Q_PROPERTY(DevicePort *devicePort READ devicePort)
public:
    explicit PortRemovedMessage(DevicePort *port, QObject *parent = nullptr);

    DevicePort *devicePort() const;

private:
    QPointer<DevicePort> m_devicePort;
};
