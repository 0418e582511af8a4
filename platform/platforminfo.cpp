#include "platform/platforminfo.h"

#include <QSysInfo>

QString PlatformInfo::platformInfoString()
{
    // Qt reads os-release itself; on a system without one it falls back to the kernel.
    return QStringLiteral("Linux:") + QSysInfo::prettyProductName();
}
