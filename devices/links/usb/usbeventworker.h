#pragma once

#include <QThread>

class UsbAppContext;

// Pumps libusb's events so asynchronous transfers complete. The object lives on the thread that
// created it (the GUI thread), so the polls and every transfer callback run there; the started
// thread only runs an empty event loop that frames the worker's life.
class UsbEventWorker : public QThread
{
    Q_OBJECT
public:
    explicit UsbEventWorker(UsbAppContext *context);

    // Pause between polls while no handle is open; tests shorten it.
    int idleDelay() const { return m_idleDelay; }
    void setIdleDelay(int milliseconds) { m_idleDelay = milliseconds; }
    // Number of polls so far.
    quint64 pollCount() const { return m_pollCount; }

protected:
    void run() override;

private slots:
    void pollEvents();

private:
    UsbAppContext *m_context;
    int m_idleDelay = 500;
    quint64 m_pollCount = 0;
};
