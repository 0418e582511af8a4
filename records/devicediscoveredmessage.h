#pragma once

#include "core/message.h"

#include <QPointer>

class DeviceInfo;

// Published on the bus when a discovery agent has identified a device. The record stays the
// sender's until the registry takes it over.
class DeviceDiscoveredMessage : public Message
{
    Q_OBJECT
    Q_PROPERTY(DeviceInfo *deviceInfo READ deviceInfo)
public:
    explicit DeviceDiscoveredMessage(DeviceInfo *info, QObject *parent = nullptr);

    DeviceInfo *deviceInfo() const;

private:
    QPointer<DeviceInfo> m_deviceInfo;
};
