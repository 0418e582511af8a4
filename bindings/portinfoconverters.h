#pragma once

#include "discovery/hiddeviceinfo.h"
#include "discovery/localhostinfo.h"
#include "platform/qextportinfo.h"

#include <QScriptEngine>
#include <QScriptValue>

// The script form of the port records: a plain object with fixed keys, read back key by key. A
// missing key reads as empty text or 0.
QScriptValue qextSerialPortToScript(QScriptEngine *engine, const QextPortInfo &info);
void qextSerialPortFromScript(const QScriptValue &value, QextPortInfo &info);

// The interface's names and ids as texts, and "addresses" as an array of objects with "address",
// "scopeId", "isIP4" and "isIP6"; read back, only each element's "address" counts.
QScriptValue localHostInfoToScript(QScriptEngine *engine, const LocalHostInfo &info);
void localHostInfoFromScript(const QScriptValue &value, LocalHostInfo &info);

// Built alike, but not installed: HID records do not cross into the scripts.
QScriptValue hidInfoToScript(QScriptEngine *engine, const HIDDeviceInfo &info);
void hidInfoFromScript(const QScriptValue &value, HIDDeviceInfo &info);
