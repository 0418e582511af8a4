/*
 * Forwards each operation to hidapi and returns its result unchanged; callers go through
 * instance(), so an installed replacement takes over whatever it overrides.
 */
#include "devices/links/hid/hidapiseam.h"

namespace {
// A plain pointer with no lock, so set it before other threads call instance().
HidapiSeam *installedSeam = nullptr;
}

HidapiSeam::~HidapiSeam() = default;

HidapiSeam *HidapiSeam::instance()
{
    static HidapiSeam real;
    return installedSeam ? installedSeam : &real;
}

void HidapiSeam::install(HidapiSeam *seam)
{
    installedSeam = seam;
}

int HidapiSeam::init()
{
    return hid_init();
}

int HidapiSeam::exit()
{
    return hid_exit();
}

// An ID of 0 matches any vendor or product; the returned list must go back through
// freeEnumeration().
hid_device_info *HidapiSeam::enumerate(unsigned short vendorId, unsigned short productId)
{
    return hid_enumerate(vendorId, productId);
}

void HidapiSeam::freeEnumeration(hid_device_info *devices)
{
    hid_free_enumeration(devices);
}

hid_device *HidapiSeam::open(unsigned short vendorId, unsigned short productId, const wchar_t *serialNumber)
{
    return hid_open(vendorId, productId, serialNumber);
}

int HidapiSeam::setNonblocking(hid_device *device, int nonblock)
{
    return hid_set_nonblocking(device, nonblock);
}

int HidapiSeam::read(hid_device *device, unsigned char *data, size_t length)
{
    return hid_read(device, data, length);
}

// Gives 0 when no report came in time and -1 on failure; a wait of -1 blocks.
int HidapiSeam::readTimeout(hid_device *device, unsigned char *data, size_t length, int milliseconds)
{
    return hid_read_timeout(device, data, length, milliseconds);
}

int HidapiSeam::write(hid_device *device, const unsigned char *data, size_t length)
{
    return hid_write(device, data, length);
}

// The text belongs to hidapi, so callers must not free it.
const wchar_t *HidapiSeam::error(hid_device *device)
{
    return hid_error(device);
}

void HidapiSeam::close(hid_device *device)
{
    hid_close(device);
}
