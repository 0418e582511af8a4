#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>

#include <libusb.h>

class QSocketNotifier;
class UsbAppContext;

// Pumps libusb's events so asynchronous transfers complete, and only when libusb has something:
// it watches libusb's descriptors with socket notifiers (following the descriptors libusb adds
// and removes) and keeps one timer for libusb's next timeout. Nothing runs while nothing is due.
// Lives on the GUI thread, so every pass and every transfer callback runs there.
class UsbEventWorker : public QObject
{
    Q_OBJECT
public:
    explicit UsbEventWorker(UsbAppContext *context);
    ~UsbEventWorker() override;

    // Begins watching libusb's descriptors; stop() lets go of them before the context ends.
    void start();
    void stop();
    // Takes libusb's next timeout again, after a submission or a cancellation may have moved it.
    void rearm();
    // Number of event passes so far.
    quint64 pollCount() const { return m_pollCount; }
    // Descriptors watched now.
    int watchedDescriptors() const { return m_notifiers.size(); }

private slots:
    void pollEvents();

private:
    static void LIBUSB_CALL descriptorAdded(int fd, short events, void *userData);
    static void LIBUSB_CALL descriptorRemoved(int fd, void *userData);
    void watch(int fd, short events);
    void unwatch(int fd);

    UsbAppContext *m_context;
    // Per descriptor: its read notifier, its write notifier (usbfs reports completions as
    // writable), or both.
    QHash<int, QList<QSocketNotifier *>> m_notifiers;
    QTimer m_timeout;
    quint64 m_pollCount = 0;
    bool m_started = false;
};
