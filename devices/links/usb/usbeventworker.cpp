/*
 * Turns libusb's descriptors and timeouts into event passes on the Qt event loop. start() watches
 * the descriptors that exist at that moment and registers callbacks for later changes. A ready
 * descriptor or the elapsed timer then leads to pollEvents(), which lets the context handle its
 * events and sets the timer again. stop() has to run while the context still exists, because it
 * unregisters the callbacks there.
 */
#include "devices/links/usb/usbeventworker.h"

#include "devices/links/usb/libusbseam.h"
#include "devices/links/usb/usbappcontext.h"

#include <QSocketNotifier>

#include <poll.h>

UsbEventWorker::UsbEventWorker(UsbAppContext *context) : QObject(context), m_context(context)
{
    m_timeout.setSingleShot(true);
    m_timeout.setTimerType(Qt::PreciseTimer);
    connect(&m_timeout, &QTimer::timeout, this, &UsbEventWorker::pollEvents);
}

UsbEventWorker::~UsbEventWorker()
{
    stop();
}

void UsbEventWorker::start()
{
    libusb_context *context = m_context->libusbContext();
    if (m_started || !context)
        return;
    m_started = true;
    LibusbSeam *usb = LibusbSeam::instance();
    // Registered before the list is read, so a descriptor added in between is not missed; if both
    // report it, watch() replaces the first entry.
    usb->setPollfdNotifiers(context, &UsbEventWorker::descriptorAdded, &UsbEventWorker::descriptorRemoved, this);
    if (const libusb_pollfd **descriptors = usb->getPollfds(context)) {
        for (const libusb_pollfd **each = descriptors; *each; ++each)
            watch((*each)->fd, (*each)->events);
        usb->freePollfds(descriptors);
    }
    rearm();
}

void UsbEventWorker::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_timeout.stop();
    if (libusb_context *context = m_context->libusbContext())
        LibusbSeam::instance()->setPollfdNotifiers(context, nullptr, nullptr, nullptr);
    // A copy of the keys, because unwatch() takes entries out of the hash during the loop.
    const QList<int> descriptors = m_notifiers.keys();
    for (int fd : descriptors)
        unwatch(fd);
}

void LIBUSB_CALL UsbEventWorker::descriptorAdded(int fd, short events, void *userData)
{
    static_cast<UsbEventWorker *>(userData)->watch(fd, events);
}

void LIBUSB_CALL UsbEventWorker::descriptorRemoved(int fd, void *userData)
{
    static_cast<UsbEventWorker *>(userData)->unwatch(fd);
}

void UsbEventWorker::watch(int fd, short events)
{
    unwatch(fd);
    QList<QSocketNotifier *> notifiers;
    if (events & POLLIN)
        notifiers << new QSocketNotifier(fd, QSocketNotifier::Read, this);
    if (events & POLLOUT)
        notifiers << new QSocketNotifier(fd, QSocketNotifier::Write, this);
    for (QSocketNotifier *notifier : notifiers)
        connect(notifier, &QSocketNotifier::activated, this, &UsbEventWorker::pollEvents);
    m_notifiers.insert(fd, notifiers);
}

void UsbEventWorker::unwatch(int fd)
{
    // libusb may remove a descriptor from inside a pass that one of its notifiers started.
    const QList<QSocketNotifier *> notifiers = m_notifiers.take(fd);
    for (QSocketNotifier *notifier : notifiers) {
        // Disabled at once, since deleteLater() leaves the notifier alive until control is back in
        // the event loop.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
}

void UsbEventWorker::pollEvents()
{
    if (!m_started)
        return;
    ++m_pollCount;
    // Handles what is ready and returns at once: the pass never waits.
    m_context->handleEvents(0);
    rearm();
}

void UsbEventWorker::rearm()
{
    libusb_context *context = m_context->libusbContext();
    // Callable from outside before start() or after stop(), when the timer must stay off.
    if (!m_started || !context)
        return;
    timeval next{};
    // 0: no timeout pending, or libusb keeps its timeouts on a descriptor of its own.
    if (LibusbSeam::instance()->getNextTimeout(context, &next) != 1) {
        m_timeout.stop();
        return;
    }
    // 1500 microseconds become (1500 + 999) / 1000 = 2 ms; the cap of one day, 86,400,000 ms,
    // keeps the value within an int.
    const qint64 micros = qint64(next.tv_sec) * 1000000 + next.tv_usec;
    // Rounded up: a pass that comes early finds nothing due and has to come again.
    m_timeout.start(int(qMin<qint64>((micros + 999) / 1000, 24 * 3600 * 1000)));
}
