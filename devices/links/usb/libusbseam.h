#pragma once

#include <libusb.h>

#include <sys/time.h>

// The one place the program calls libusb. Each operation is the library call of the same name,
// nothing more, so everything the program builds or parses (setup packets, headers, CRCs, the
// transfer state) stays above it. Tests install a simulated bus in its place.
class LibusbSeam
{
public:
    virtual ~LibusbSeam();

    // The installed seam, or the real library when none is installed.
    static LibusbSeam *instance();
    // Installs a replacement (not owned); nullptr brings the real library back.
    static void install(LibusbSeam *seam);

    virtual int init(libusb_context **context);
    virtual void exit(libusb_context *context);
    virtual int setDebug(libusb_context *context, int level);
    virtual ssize_t getDeviceList(libusb_context *context, libusb_device ***list);
    virtual void freeDeviceList(libusb_device **list, int unrefDevices);
    virtual int getDeviceDescriptor(libusb_device *device, libusb_device_descriptor *descriptor);
    virtual uint8_t getBusNumber(libusb_device *device);
    virtual uint8_t getDeviceAddress(libusb_device *device);
    virtual int open(libusb_device *device, libusb_device_handle **handle);
    virtual void close(libusb_device_handle *handle);
    virtual int claimInterface(libusb_device_handle *handle, int interfaceNumber);
    virtual int releaseInterface(libusb_device_handle *handle, int interfaceNumber);
    virtual int getStringDescriptorAscii(libusb_device_handle *handle, uint8_t index, unsigned char *data, int length);
    virtual libusb_transfer *allocTransfer(int isoPackets);
    virtual void freeTransfer(libusb_transfer *transfer);
    virtual int submitTransfer(libusb_transfer *transfer);
    virtual int cancelTransfer(libusb_transfer *transfer);
    virtual int handleEventsTimeoutCompleted(libusb_context *context, timeval *timeout, int *completed);
    virtual const libusb_pollfd **getPollfds(libusb_context *context);
    virtual void freePollfds(const libusb_pollfd **pollfds);
    virtual void setPollfdNotifiers(libusb_context *context, libusb_pollfd_added_cb added,
                                    libusb_pollfd_removed_cb removed, void *userData);
    virtual int getNextTimeout(libusb_context *context, timeval *timeout);
    virtual const char *errorName(int code);
};
