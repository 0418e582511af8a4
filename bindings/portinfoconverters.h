#pragma once

#include "discovery/hiddeviceinfo.h"
#include "platform/qextportinfo.h"

#include <QScriptEngine>
#include <QScriptValue>

// The script form of the port records: a plain object with fixed keys, read back key by key. A
// missing key reads as empty text or 0.
QScriptValue qextSerialPortToScript(QScriptEngine *engine, const QextPortInfo &info);
void qextSerialPortFromScript(const QScriptValue &value, QextPortInfo &info);

// Built alike, but not installed: HID records do not cross into the scripts.
QScriptValue hidInfoToScript(QScriptEngine *engine, const HIDDeviceInfo &info);
void hidInfoFromScript(const QScriptValue &value, HIDDeviceInfo &info);
