#pragma once

// The USB-serial driver of the handhelds (CP210x) has to be installed on some systems. On Linux
// it is part of the kernel (the cp210x module, loaded when such a device is plugged in), so
// there is nothing to install.
class DriverInstaller
{
public:
    static void installSiLabsDriver();
};
