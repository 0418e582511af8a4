#pragma once

#include "records/portmessage.h"

// Published on the bus when an enumerator found a new port, after every discovery agent has been told.
class PortDiscoveredMessage : public PortMessage
{
    Q_OBJECT
public:
    explicit PortDiscoveredMessage(DevicePort *port, QObject *parent = nullptr) : PortMessage(port, parent) { }
};
