#include "interfaces/scriptworkerhold.h"

#include "devices/links/device.h"
#include "devices/transfers/devicetransferworker.h"

QScriptValue ScriptWorkerHold::wrap(QScriptEngine *engine, DeviceTransferWorker *worker,
                                    const QScriptValue &deviceValue)
{
    const QScriptValue workerValue = engine->newQObject(worker, QScriptEngine::ScriptOwnership);
    new ScriptWorkerHold(worker, workerValue, deviceValue);
    return workerValue;
}

ScriptWorkerHold::ScriptWorkerHold(DeviceTransferWorker *worker, const QScriptValue &workerValue,
                                   const QScriptValue &deviceValue)
    : QObject(worker), m_worker(worker), m_workerValue(workerValue), m_deviceValue(deviceValue)
{
    connect(worker, &DeviceTransferWorker::finished, this, &ScriptWorkerHold::release);
    if (Device *device = worker->device())
        connect(device, &Device::closed, this, &ScriptWorkerHold::deviceClosed);
}

void ScriptWorkerHold::release()
{
    // Only the references go; the worker deletes itself after finishing, and a collected wrapper
    // of an object that is already gone deletes nothing.
    m_workerValue = QScriptValue();
    m_deviceValue = QScriptValue();
}

void ScriptWorkerHold::deviceClosed()
{
    // A started worker finishes on its own when its device closes under it and is released then.
    if (m_worker->direction() == FileTransfer::NoDirection && !m_worker->isFinished())
        release();
}
