#pragma once

#include <QString>

// One line saying which system the program runs on, for the log and for support.
class PlatformInfo
{
public:
    // "Linux:" directly followed by the distribution's pretty name (PRETTY_NAME of os-release),
    // or by the kernel's name and version when the system names no distribution.
    static QString platformInfoString();
};
