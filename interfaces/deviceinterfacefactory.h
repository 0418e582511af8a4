#pragma once

#include "core/statusresult.h"
#include "scripting/scriptengine.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class DeviceInfo;
class DeviceInterface;

// Makes the script-backed interface of a known device. One interface serves each record: asking
// again for the same record returns the same interface (bound to that record), unless the record
// now names another interface class. Interfaces are children of the factory and are deleted once
// their record is gone, so script calls that ask for interfaces do not pile them up.
class DeviceInterfaceFactory : public QObject
{
    Q_OBJECT
public:
    // The engine is the one whose script types the interfaces are made from.
    explicit DeviceInterfaceFactory(ScriptEngine *engine, QObject *parent = nullptr);

    ScriptEngine *scriptEngine() const { return m_engine.data(); }

    // Fails with "DIF_002" when the record's interface class names no script type.
    TStatusResult<DeviceInterface *> getInterface(DeviceInfo *info);

private:
    void recordDestroyed(QObject *record);

    QPointer<ScriptEngine> m_engine;
    // The current interface of each live record, keyed by the record's address; an entry is
    // removed when its record is destroyed, so an address is never matched to a later record.
    QHash<QObject *, QPointer<DeviceInterface>> m_interfaces;
};
