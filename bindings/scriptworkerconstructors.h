#pragma once

#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>

// The script constructors of the transfer workers: `new DeviceFileWorker(device)` and so on. The
// one argument must be a device of the class the worker needs; a worker made here is held for
// the script until it has finished (ScriptWorkerHold) and is a child of its device. Without a
// suitable device a warning says why and no worker is made.
QScriptValue scriptDeviceFileWorkerConstructor(QScriptContext *context, QScriptEngine *engine);
QScriptValue scriptDeviceXModemWorkerConstructor(QScriptContext *context, QScriptEngine *engine);
QScriptValue scriptTolvekTransferWorkerConstructor(QScriptContext *context, QScriptEngine *engine);
QScriptValue scriptUsbControlTransferWorkerConstructor(QScriptContext *context, QScriptEngine *engine);
QScriptValue scriptUsbBulkTransferWorkerConstructor(QScriptContext *context, QScriptEngine *engine);
