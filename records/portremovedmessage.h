#pragma once

#include "records/portmessage.h"

// Published on the bus when a port went away, after every discovery agent has been told.
class PortRemovedMessage : public PortMessage
{
    Q_OBJECT
public:
    explicit PortRemovedMessage(DevicePort *port, QObject *parent = nullptr) : PortMessage(port, parent) { }
};
