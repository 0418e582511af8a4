#pragma once

#include "scripting/scriptproxy.h"

#include <QObject>
#include <QString>
#include <QStringList>

class DeviceInfo;
class ScriptType;

// The program-side half of a "deviceInterfaceSelector" script: offered a recognised device's
// record, a selector that knows the device fills it in (its interface class above all) and
// answers true. Constructed at once, with no arguments for the script constructor.
class DeviceInterfaceSelector : public ScriptProxy
{
    Q_OBJECT
    Q_PROPERTY(QString scriptTypeName READ scriptTypeName)

public:
    DeviceInterfaceSelector(ScriptType *type, QObject *parent = nullptr);

    QString scriptTypeName();
    // The record goes to the script with Qt ownership: the script engine never deletes it.
    bool populateInfo(DeviceInfo *info);

    QStringList expectedScriptMethods() const override;
};
