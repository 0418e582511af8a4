#pragma once

#include "core/statusresult.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class DeviceInfo;
class DeviceInterface;
class DeviceInterfaceFactory;
class DeviceRegistry;

// The connected devices as the program and its scripts ask for them by ESN: the keys they are
// known under, each one's record and the script-backed interface that drives it. The registry
// keeps the records and the factory makes the interfaces; this only leads from one to the other,
// so the application object and the scripts' "ferrowInterface" give the same answers.
//
// It owns neither: when either has gone first (the program shutting down), every ESN is unknown.
class ConnectedDevices : public QObject
{
    Q_OBJECT
public:
    ConnectedDevices(DeviceRegistry *registry, DeviceInterfaceFactory *factory, QObject *parent = nullptr);

    DeviceRegistry *registry() const;

    // The keys the devices are known under, and their records.
    QStringList esns() const;
    QList<DeviceInfo *> knownDevices() const;

    // The record of the ESN as the result object: "CDI_003" for an unknown ESN.
    TStatusResult<DeviceInfo *> deviceInfo(const QString &esn) const;
    // The device's interface as the result object: "CDI_001" for an unknown ESN (its cause
    // "CDI_003"), "CDI_002" when no interface can be made (the factory's failure as cause).
    TStatusResult<DeviceInterface *> deviceInterface(const QString &esn) const;

private:
    QPointer<DeviceRegistry> m_registry;
    QPointer<DeviceInterfaceFactory> m_factory;
};
