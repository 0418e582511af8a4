#pragma once

#include "records/portmessage.h"

// Published on the bus when a known port changed (its end points, above all), after every discovery agent has been told.
class PortChangedMessage : public PortMessage
{
    Q_OBJECT
public:
    explicit PortChangedMessage(DevicePort *port, QObject *parent = nullptr) : PortMessage(port, parent) { }
};
