#pragma once

#include <hidapi.h>

#include <cstddef>

// The one place the program calls hidapi (its hidraw back-end on Linux). Each operation is the
// library call of the same name; report layouts and message bookkeeping stay above it. Tests
// install simulated devices in its place.
class HidapiSeam
{
public:
    virtual ~HidapiSeam();

    // The installed seam, or the real library when none is installed.
    static HidapiSeam *instance();
    // Installs a replacement (not owned); nullptr brings the real library back.
    static void install(HidapiSeam *seam);

    virtual int init();
    virtual int exit();
    virtual hid_device_info *enumerate(unsigned short vendorId, unsigned short productId);
    virtual void freeEnumeration(hid_device_info *devices);
    virtual hid_device *open(unsigned short vendorId, unsigned short productId, const wchar_t *serialNumber);
    virtual int setNonblocking(hid_device *device, int nonblock);
    virtual int read(hid_device *device, unsigned char *data, size_t length);
    virtual int readTimeout(hid_device *device, unsigned char *data, size_t length, int milliseconds);
    virtual int write(hid_device *device, const unsigned char *data, size_t length);
    virtual const wchar_t *error(hid_device *device);
    virtual void close(hid_device *device);
};
