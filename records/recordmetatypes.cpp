/*
 * Registers each record class with Qt's meta-type system as a pointer and as a list of pointers,
 * through one shared template, and the port type enum by name.
 */
#include "records/recordmetatypes.h"

#include "records/bootmoderequest.h"
#include "records/bootmoderesponse.h"
#include "records/devicefile.h"
#include "records/devicefileset.h"
#include "records/deviceinfo.h"
#include "records/deviceport.h"
#include "records/manualscanrequest.h"

#include <QList>
#include <QMetaType>

namespace {

// T must be a complete class here, since Qt declares T* by itself only when it can see that T
// derives from QObject.
template<typename T> void registerPointerAndList()
{
    qRegisterMetaType<T *>();
    qRegisterMetaType<QList<T *>>();
}

} // namespace

void registerRecordMetaTypes()
{
    registerPointerAndList<DeviceInfo>();
    registerPointerAndList<DeviceFile>();
    registerPointerAndList<DeviceFileSet>();
    registerPointerAndList<DevicePort>();
    registerPointerAndList<ManualScanRequest>();
    registerPointerAndList<BootModeRequest>();
    registerPointerAndList<BootModeResponse>();
    qRegisterMetaType<DevicePort::PortType>("DevicePort::PortType");
}
