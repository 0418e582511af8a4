#pragma once

#include "core/service.h"

#include <QList>
#include <QString>

class DevicePort;

// A service that watches one kind of system device list and announces each port that appeared,
// went away or changed. Every announced port is a new object owned by the enumerator, so
// receivers pair announcements by portId, never by pointer. The discovery service holds its
// enumerators through this base; DeviceEnumerator<T> does the work.
class DeviceEnumeratorBase : public Service
{
    Q_OBJECT
public:
    DeviceEnumeratorBase(const QString &identifier, QObject *parent = nullptr);

    // The ports of the live list, each a new object, whether or not the enumerator runs. Changes
    // nothing that the enumerator remembers and announces nothing.
    virtual QList<DevicePort *> getAllDevices() = 0;

signals:
    void deviceAdded(DevicePort *port);
    void deviceRemoved(DevicePort *port);
    void deviceChanged(DevicePort *port);

protected:
    StatusResult handleStart() override = 0;
    StatusResult handleStop() override = 0;

protected slots:
    // One comparison of the live list with the remembered one; reached by the poll timer and by
    // name.
    virtual void maybeRefreshCurrent() = 0;
};
