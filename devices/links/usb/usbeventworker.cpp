#include "devices/links/usb/usbeventworker.h"

#include "devices/links/usb/usbappcontext.h"

#include <QTimer>

UsbEventWorker::UsbEventWorker(UsbAppContext *context) : QThread(context), m_context(context)
{
}

void UsbEventWorker::run()
{
    // Addressed to this object, so the poll runs on the object's own (GUI) thread.
    QTimer::singleShot(0, this, &UsbEventWorker::pollEvents);
    exec();
}

void UsbEventWorker::pollEvents()
{
    ++m_pollCount;
    const bool handled = m_context->tick();
    QTimer::singleShot(handled ? 0 : m_idleDelay, this, &UsbEventWorker::pollEvents);
}
