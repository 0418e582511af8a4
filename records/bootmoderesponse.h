#pragma once

#include "core/serviceresponse.h"

#include <QPointer>

class DeviceInfo;

// The answer to a BootModeRequest: once finished without error, the record of the device that
// came back in boot mode. The record belongs to the registry (or, if nobody took it, to the
// script engine), so it is held guarded and reads as null once deleted.
class BootModeResponse : public ServiceResponse
{
    Q_OBJECT
    Q_PROPERTY(DeviceInfo *bootModeInfo READ bootModeInfo WRITE setBootModeInfo)
public:
    explicit BootModeResponse(ServiceRequest *request, QObject *parent = nullptr);

    DeviceInfo *bootModeInfo() const;
    void setBootModeInfo(DeviceInfo *info);

private:
    QPointer<DeviceInfo> m_bootModeInfo;
};
