#include "platform/driverinstaller.h"

#include <QDebug>

void DriverInstaller::installSiLabsDriver()
{
    qDebug() << "DriverInstaller: the CP210x USB-serial driver is part of the Linux kernel (cp210x), nothing to install.";
}
