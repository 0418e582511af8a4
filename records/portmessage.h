#pragma once

#include "core/message.h"

#include <QPointer>

class DevicePort;

// Base of the messages about one port. The port belongs to its enumerator; the message only
// points at it, guarded, since the enumerator may be gone (a stopped discovery) by the time a
// subscriber runs.
class PortMessage : public Message
{
    Q_OBJECT
    Q_PROPERTY(DevicePort *devicePort READ devicePort)
public:
    DevicePort *devicePort() const;

protected:
    PortMessage(DevicePort *port, QObject *parent);

private:
    QPointer<DevicePort> m_devicePort;
};
