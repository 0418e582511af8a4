#pragma once

#include "records/deviceinfo.h"
#include "scripting/scriptproxy.h"

#include <QObject>
#include <QPointer>
#include <QScriptValue>
#include <QString>
#include <QStringList>

class QScriptContext;
class QScriptEngine;
class ScriptType;

// The script object that drives one device, constructed from the script type its record names
// as interface class. It serves a record without owning it: the registry deletes records some
// time after their device went, so the record is held guarded and reads as null once gone.
// Scripts reach the record as `this.deviceInfo`, an accessor that reads and rebinds it.
class DeviceInterface : public ScriptProxy
{
    Q_OBJECT
    Q_PROPERTY(DeviceInfo *info READ info WRITE setInfo NOTIFY infoChanged)

public:
    DeviceInterface(ScriptType *type, QObject *parent = nullptr);
    ~DeviceInterface() override;

    DeviceInfo *info() const { return m_info.data(); }
    Q_INVOKABLE bool hasDeviceInfo() const { return !m_info.isNull(); }
    // Emits infoChanged every time, also for the same record or none.
    void setInfo(DeviceInfo *info);

    QString typeIdentifier();
    void close();

    QStringList expectedScriptMethods() const override;

signals:
    void infoChanged(DeviceInfo *info);

private:
    QPointer<DeviceInfo> m_info;
};

// The native accessor behind the script property "deviceInfo": no argument reads the record, one
// argument assigns it (anything that is not a record clears it). `data` names the interface the
// accessor was made for; it is only compared, never followed, because the script object and its
// accessor can outlive the interface.
QScriptValue getOrSetInfo(QScriptContext *context, QScriptEngine *engine, void *data);
