#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>
#include <QtDebug>

class Device;
class DeviceTransferWorker;

// Transfer workers that scripts construct belong to the script engine, which deletes a worker
// when its script wrapper is collected; the device under it is collected the same way once no
// script refers to it. A script that starts a transfer and drops its variables would have the
// transfer stop silently half way. The hold keeps both script values reachable, from the moment
// the worker is made until it has finished (or is destroyed); a worker that never started is let
// go when its device closes, so an unused worker does not keep its device for ever.
class ScriptWorkerHold : public QObject
{
    Q_OBJECT
public:
    // Wraps the worker for the script with script ownership and holds it, with the script value of
    // its device, as said above. The hold is a child of the worker.
    static QScriptValue wrap(QScriptEngine *engine, DeviceTransferWorker *worker, const QScriptValue &deviceValue);

    bool isHolding() const { return m_workerValue.isValid(); }

private:
    ScriptWorkerHold(DeviceTransferWorker *worker, const QScriptValue &workerValue, const QScriptValue &deviceValue);
    void release();
    void deviceClosed();

    DeviceTransferWorker *m_worker;
    QScriptValue m_workerValue;
    QScriptValue m_deviceValue;
};

// What a native constructor returns when it makes nothing. The engine crashes on an invalid
// value returned from a native function, with or without `new`: under `new` the script gets the
// fresh object the engine made for it, called plainly it gets undefined.
inline QScriptValue noConstructedObject(QScriptContext *context, QScriptEngine *engine)
{
    return context->isCalledAsConstructor() ? context->thisObject() : engine->undefinedValue();
}

// The body of a script constructor of a transfer worker: argument 0 must wrap a device of class
// DeviceClass; the worker is made on it and returned held (see ScriptWorkerHold). Without a
// suitable device it logs why and makes no worker (see noConstructedObject).
template<typename DeviceClass, typename Worker>
QScriptValue constructScriptTransferWorker(QScriptContext *context, QScriptEngine *engine,
                                           const char *expectsDeviceWarning)
{
    const QScriptValue argument = context->argument(0);
    if (!argument.isQObject()) {
        qWarning() << expectsDeviceWarning;
        return noConstructedObject(context, engine);
    }
    QObject *object = argument.toQObject();
    auto *device = static_cast<DeviceClass *>(object ? DeviceClass::staticMetaObject.cast(object) : nullptr);
    if (!device) {
        qWarning() << "Script cosntructor received an object, but it was not a device.";
        return noConstructedObject(context, engine);
    }
    return ScriptWorkerHold::wrap(engine, new Worker(device), argument);
}
