/*
 * Forwards libusb operations to the C library through virtual methods, with one pointer deciding
 * which object callers reach. The built-in object keeps no state, so contexts, handles and
 * transfers are libusb's own pointers and its ownership rules apply unchanged: what init(),
 * getDeviceList(), open(), allocTransfer() and getPollfds() hand out goes back through the
 * matching release call. Status codes also pass through as they are, and errorName() turns one
 * into text.
 */
#include "devices/links/usb/libusbseam.h"

namespace {
// Read and written without a lock, so a swap must not run while another thread may call
// instance().
LibusbSeam *installedSeam = nullptr;
}

LibusbSeam::~LibusbSeam() = default;

LibusbSeam *LibusbSeam::instance()
{
    // Built on the first call even when a replacement is installed, which costs nothing because
    // construction does not touch libusb.
    static LibusbSeam real;
    return installedSeam ? installedSeam : &real;
}

void LibusbSeam::install(LibusbSeam *seam)
{
    // Takes effect at the next instance() call. Pointers obtained from one seam mean nothing to
    // another, so swap only while no context, handle or transfer is alive.
    installedSeam = seam;
}

int LibusbSeam::init(libusb_context **context)
{
    return libusb_init(context);
}

void LibusbSeam::exit(libusb_context *context)
{
    libusb_exit(context);
}

int LibusbSeam::setDebug(libusb_context *context, int level)
{
    // libusb_set_debug is deprecated; the log-level option is the same switch.
    return libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, level);
}

ssize_t LibusbSeam::getDeviceList(libusb_context *context, libusb_device ***list)
{
    return libusb_get_device_list(context, list);
}

void LibusbSeam::freeDeviceList(libusb_device **list, int unrefDevices)
{
    libusb_free_device_list(list, unrefDevices);
}

int LibusbSeam::getDeviceDescriptor(libusb_device *device, libusb_device_descriptor *descriptor)
{
    return libusb_get_device_descriptor(device, descriptor);
}

uint8_t LibusbSeam::getBusNumber(libusb_device *device)
{
    return libusb_get_bus_number(device);
}

uint8_t LibusbSeam::getDeviceAddress(libusb_device *device)
{
    return libusb_get_device_address(device);
}

int LibusbSeam::open(libusb_device *device, libusb_device_handle **handle)
{
    return libusb_open(device, handle);
}

void LibusbSeam::close(libusb_device_handle *handle)
{
    libusb_close(handle);
}

int LibusbSeam::claimInterface(libusb_device_handle *handle, int interfaceNumber)
{
    return libusb_claim_interface(handle, interfaceNumber);
}

int LibusbSeam::releaseInterface(libusb_device_handle *handle, int interfaceNumber)
{
    return libusb_release_interface(handle, interfaceNumber);
}

int LibusbSeam::getStringDescriptorAscii(libusb_device_handle *handle, uint8_t index, unsigned char *data, int length)
{
    return libusb_get_string_descriptor_ascii(handle, index, data, length);
}

libusb_transfer *LibusbSeam::allocTransfer(int isoPackets)
{
    return libusb_alloc_transfer(isoPackets);
}

void LibusbSeam::freeTransfer(libusb_transfer *transfer)
{
    libusb_free_transfer(transfer);
}

int LibusbSeam::submitTransfer(libusb_transfer *transfer)
{
    return libusb_submit_transfer(transfer);
}

// Success means only that cancelling has begun: the transfer's callback still comes during event
// handling, and the transfer must not be freed before that.
int LibusbSeam::cancelTransfer(libusb_transfer *transfer)
{
    return libusb_cancel_transfer(transfer);
}

int LibusbSeam::handleEventsTimeoutCompleted(libusb_context *context, timeval *timeout, int *completed)
{
    return libusb_handle_events_timeout_completed(context, timeout, completed);
}

const libusb_pollfd **LibusbSeam::getPollfds(libusb_context *context)
{
    return libusb_get_pollfds(context);
}

void LibusbSeam::freePollfds(const libusb_pollfd **pollfds)
{
    libusb_free_pollfds(pollfds);
}

void LibusbSeam::setPollfdNotifiers(libusb_context *context, libusb_pollfd_added_cb added,
                                    libusb_pollfd_removed_cb removed, void *userData)
{
    libusb_set_pollfd_notifiers(context, added, removed, userData);
}

int LibusbSeam::getNextTimeout(libusb_context *context, timeval *timeout)
{
    return libusb_get_next_timeout(context, timeout);
}

const char *LibusbSeam::errorName(int code)
{
    return libusb_error_name(code);
}
