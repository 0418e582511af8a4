/*
 * Runs one I/O worker thread per open of a port and passes its notifications to the link on the
 * owner's thread. startWorker tags each connection with a run number, and stopWorker moves that
 * number on, so notifications still queued from an earlier run are dropped. Stopping does not
 * wait; joinWorkers does, and must come before the port is closed or destroyed.
 */
#include "devices/links/ioworkerdevice.h"

#include "devices/links/deviceioworker.h"

#include <QTimer>

#include <memory>
#include <utility>

IOWorkerDevice::IOWorkerDevice(QObject *parent) : Device(parent) { }

IOWorkerDevice::~IOWorkerDevice()
{
    stopWorker();
    joinWorkers();
    if (QIODevice *port = existingDevice()) {
        // The link's own handlers are gone by now; what the port says while closing is for no one.
        port->disconnect(this);
        port->close();
    }
}

qint64 IOWorkerDevice::lastArrivalNs() const
{
    // A stamp of 0 means the worker has read nothing yet, so the base class's time is used
    // instead.
    const qint64 stamped = m_worker ? m_worker->lastReadNs() : 0;
    return stamped > 0 ? stamped : Device::lastArrivalNs();
}

qint64 IOWorkerDevice::lastDepartureNs() const
{
    const qint64 stamped = m_worker ? m_worker->lastWriteNs() : 0;
    return stamped > 0 ? stamped : Device::lastDepartureNs();
}

DeviceIOWorker *IOWorkerDevice::worker() const
{
    return m_worker.data();
}

void IOWorkerDevice::startWorker(QIODevice *port)
{
    stopWorker();
    auto *worker = new DeviceIOWorker(port);
    configureWorker(worker);
    // On a new object stopWorker makes the count 1 and this makes it 2. After the next stop it is
    // 3, and a queued dataRead tagged 2 is ignored.
    const quint64 run = ++m_workerRun;
    connect(
        worker, &DeviceIOWorker::dataRead, this,
        [this, run](qint64 count) {
            if (run == m_workerRun)
                workerRead(count);
        },
        Qt::QueuedConnection);
    connect(
        worker, &DeviceIOWorker::dataWrote, this,
        [this, run](qint64 count) {
            if (run == m_workerRun)
                workerWrote(count);
        },
        Qt::QueuedConnection);
    connect(
        worker, &DeviceIOWorker::ioFailed, this,
        [this, run](const QString &errorText) {
            if (run == m_workerRun)
                workerFailed(errorText);
        },
        Qt::QueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_worker = worker;
    worker->start();
}

void IOWorkerDevice::stopWorker(const std::function<void()> &whenEnded)
{
    DeviceIOWorker *stopped = m_worker.data();
    // The thread may still be running after this; it stays reachable as a child of the port, which
    // is where joinWorkers finds it.
    m_worker = nullptr;
    ++m_workerRun;
    if (stopped) {
        stopped->stopPolling();
        stopped->quit();
    }
    if (!whenEnded)
        return;
    // Both finished() and the timer below may end up calling runOnce. They share this one
    // function, and the exchange empties it before the call, so the second caller finds nothing to
    // run.
    auto pending = std::make_shared<std::function<void()>>(whenEnded);
    const auto runOnce = [pending] {
        const std::function<void()> call = std::exchange(*pending, nullptr);
        if (call)
            call();
    };
    if (stopped && stopped->isRunning()) {
        connect(stopped, &QThread::finished, this, runOnce, Qt::QueuedConnection);
        // The thread may have ended between the look and the connection, its finished() unheard.
        if (stopped->isRunning())
            return;
    }
    QTimer::singleShot(0, this, runOnce);
}

void IOWorkerDevice::joinWorkers()
{
    QIODevice *port = existingDevice();
    if (!port)
        return;
    // Stopped workers delete themselves only once their thread has ended, so every one still
    // there may be running.
    const QList<DeviceIOWorker *> workers = port->findChildren<DeviceIOWorker *>(QString(), Qt::FindDirectChildrenOnly);
    for (DeviceIOWorker *worker : workers) {
        worker->stopPolling();
        worker->quit();
        // Blocks the calling thread until the worker's current pass is over.
        worker->wait();
    }
}

void IOWorkerDevice::workerRead(qint64)
{
    deviceReadyRead();
}

void IOWorkerDevice::workerWrote(qint64 count)
{
    deviceWrote(count);
}
