#pragma once

#include "scripting/scriptproxy.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class DeviceInfo;
class DevicePort;
class ScriptType;

// The program-side half of one "discoveryAgent" script: it hands the script every port event and
// carries the script's reports out as signals. The script constructor receives the agent as its
// one argument, and the script emits the three signals through it.
class DiscoveryAgent : public ScriptProxy
{
    Q_OBJECT
public:
    // Constructs the script object at once.
    DiscoveryAgent(ScriptType *type, QObject *parent = nullptr);

    QStringList expectedScriptMethods() const override;

signals:
    void foundDevice(DeviceInfo *info);
    void removedDevice(const QString &esn);
    void ensuredDevice(const QString &esn, bool success);

public slots:
    // Each calls the script method of the same name and ignores what it returns; a missing
    // "portChanged" (the one method a script may leave out) makes its call do nothing.
    void addPort(DevicePort *port);
    void removePort(DevicePort *port);
    void portChanged(DevicePort *port);
    void scan(const QList<DevicePort *> &ports);
    void ensureKnownPorts();
    void catchBootMode(const QString &esn);
    void clearCatchBootMode(const QString &esn);

private:
    void callWithPort(const QString &method, DevicePort *port);
};
