/*
 * Keeps the device record of a boot mode answer in a guarded pointer, without taking ownership of
 * it.
 */
#include "records/bootmoderesponse.h"

#include "records/deviceinfo.h"

BootModeResponse::BootModeResponse(ServiceRequest *request, QObject *parent) : ServiceResponse(request, parent) { }

DeviceInfo *BootModeResponse::bootModeInfo() const
{
    return m_bootModeInfo.data();
}

void BootModeResponse::setBootModeInfo(DeviceInfo *info)
{
    m_bootModeInfo = info;
}
