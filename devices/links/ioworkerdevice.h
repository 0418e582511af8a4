#pragma once

#include "devices/links/device.h"

#include <QPointer>

#include <functional>

class DeviceIOWorker;

// The base of the links whose port a DeviceIOWorker serves (serial, HID). It makes one worker per
// open and ends it; what the port is, how the worker is tuned and what its bytes mean stay with
// the link. The life of a worker, written once here:
// - startWorker() makes the worker a child of the port, so it never outlives the port it reads,
//   lets the link tune it (configureWorker) and starts its thread; the worker deletes itself once
//   its thread has ended.
// - The link hears only the worker it started last, until stopWorker(): what a stopped worker
//   still announces concerns none of the bytes of the next open.
// - stopWorker() ends the worker's passes and lets its thread end, without waiting for it.
// - joinWorkers() waits for every worker thread of the port: a reader thread may be inside the
//   port, which must not be closed or destroyed under it.
// - A device destroyed while open ends its workers first and then closes its port.
class IOWorkerDevice : public Device
{
    Q_OBJECT

public:
    explicit IOWorkerDevice(QObject *parent = nullptr);
    // Scripts own devices, and the collector may delete one that is still open: a QThread
    // destroyed while running aborts the program, and a port closed under its reader crashes it.
    ~IOWorkerDevice() override;

    // Stamped on the I/O thread, where the bytes meet the port.
    qint64 lastArrivalNs() const override;
    qint64 lastDepartureNs() const override;

protected:
    // The worker of the open under way; null once stopped, or once its thread ended on its own.
    DeviceIOWorker *worker() const;
    void startWorker(QIODevice *port);
    // Stops the current worker, if any. whenEnded, if given, runs once on this object's thread
    // after that worker's thread has ended, or at the next turn of the event loop when none ran.
    void stopWorker(const std::function<void()> &whenEnded = {});
    void joinWorkers();

    // Tunes a new worker before its thread starts.
    virtual void configureWorker(DeviceIOWorker *worker) = 0;
    // The current worker's notifications, queued to this object's thread. By default bytes read
    // go to the receive buffer and written counts to wrote().
    virtual void workerRead(qint64 count);
    virtual void workerWrote(qint64 count);
    // The current worker's first failed read or write; the worker has stopped.
    virtual void workerFailed(const QString &errorText) = 0;

private:
    QPointer<DeviceIOWorker> m_worker;
    // Counts the workers started and stopped: a notification is heard only while the count it
    // was sent under is still the current one.
    quint64 m_workerRun = 0;
};
