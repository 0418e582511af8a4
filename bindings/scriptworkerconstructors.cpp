/*
 * Each function here forwards to constructScriptTransferWorker with the device class its worker
 * demands, the worker class to build and the warning for an unsuitable argument. Their signature
 * is the one QScriptEngine::newFunction takes, so they can be installed as script functions
 * directly. The work itself is left to the template, so a change there reaches all five.
 */
#include "bindings/scriptworkerconstructors.h"

#include "devices/links/device.h"
#include "devices/links/hid/hiddevice.h"
#include "devices/links/usb/usbdevice.h"
#include "devices/transfers/devicefileworker.h"
#include "devices/transfers/devicexmodemworker.h"
#include "devices/transfers/tolvektransferworker.h"
#include "devices/transfers/usbbulktransferworker.h"
#include "devices/transfers/usbcontroltransferworker.h"
#include "interfaces/scriptworkerhold.h"

QScriptValue scriptDeviceFileWorkerConstructor(QScriptContext *context, QScriptEngine *engine)
{
    return constructScriptTransferWorker<Device, DeviceFileWorker>(
        context, engine, "Script cosntructor for DeviceFileWorker expects a device to be passed to it.");
}

QScriptValue scriptDeviceXModemWorkerConstructor(QScriptContext *context, QScriptEngine *engine)
{
    return constructScriptTransferWorker<Device, DeviceXModemWorker>(
        context, engine, "Script cosntructor for DeviceXModemWorker expects a device to be passed to it.");
}

// Asks for a HIDDevice, so another kind of device is refused. The warning says HIDTransferWorkerC,
// so that name in a log leads here.
QScriptValue scriptTolvekTransferWorkerConstructor(QScriptContext *context, QScriptEngine *engine)
{
    return constructScriptTransferWorker<HIDDevice, TolvekTransferWorker>(
        context, engine, "Script cosntructor for HIDTransferWorkerC expects a device to be passed to it.");
}

QScriptValue scriptUsbControlTransferWorkerConstructor(QScriptContext *context, QScriptEngine *engine)
{
    return constructScriptTransferWorker<UsbDevice, UsbControlTransferWorker>(
        context, engine, "Script cosntructor for UsbControlTransferWorker expects a device to be passed to it.");
}

// Takes the same device class as the control worker, so a UsbDevice suits either constructor.
QScriptValue scriptUsbBulkTransferWorkerConstructor(QScriptContext *context, QScriptEngine *engine)
{
    return constructScriptTransferWorker<UsbDevice, UsbBulkTransferWorker>(
        context, engine, "Script cosntructor for UsbBulkTransferWorker expects a device to be passed to it.");
}
