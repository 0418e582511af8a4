#pragma once

#include "core/statusresult.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class DeviceInfo;

// The devices that are connected now, by ESN: the program's one list of them. The tray follows
// the signals below and the look-ups of records and interfaces ask here, so nobody keeps a list
// of their own or judges a record again.
//
// Serial devices report their ESN with the line break they end every answer with, and the
// removal side only knows the ESN as the port gave it, so every operation here (add, remove,
// look-up) uses the same key: the ESN without surrounding blanks, carriage returns and line feeds
// (DataFolder::normalizedEsn). The record keeps its ESN text as the device gave it.
//
// A registered record becomes a child of the owner given at construction (the application
// object). A removed record stays alive for removalGrace() so that whoever is told of the removal
// can still read it, then it is deleted.
class DeviceRegistry : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultRemovalGraceMs = 30000;

    explicit DeviceRegistry(QObject *recordOwner, QObject *parent = nullptr);

    // Registers the record under its normalised ESN. Refused, with a warning, when the ESN is
    // empty or cannot name a device folder, when the end point is empty, or when the ESN is
    // already known (the known record stays and deviceAddedAgain tells of it).
    bool add(DeviceInfo *info);
    // Takes the record of the ESN out of the registry and schedules its deletion; null, with a
    // warning, when no device is known under the ESN.
    DeviceInfo *remove(const QString &esn);

    DeviceInfo *find(const QString &esn) const;
    bool contains(const QString &esn) const { return find(esn) != nullptr; }
    int count() const { return m_devices.size(); }
    QList<DeviceInfo *> knownDevices() const;
    // The keys the devices are known under.
    QStringList esns() const { return m_devices.keys(); }

    // The record as a result: "CDI_003" for an unknown ESN, built with the caller as source.
    TStatusResult<DeviceInfo *> deviceInfo(const QString &esn, const QString &source) const;

    int removalGrace() const { return m_removalGraceMs; }
    void setRemovalGrace(int milliseconds) { m_removalGraceMs = milliseconds; }

    static QString keyFor(const QString &esn);

signals:
    // Emitted once the record is registered: a look-up from the receiver already finds it.
    void deviceAdded(DeviceInfo *info);
    // A record for an ESN already known was offered and refused: the device announced itself
    // again (a quick replug the removal never reached, a second port). Carries the known record,
    // the one the program goes on using.
    void deviceAddedAgain(DeviceInfo *known);
    // Emitted once the record has left the registry; the record itself lives on for
    // removalGrace(), so the receiver may still read it.
    void deviceRemoved(DeviceInfo *info);

private:
    QPointer<QObject> m_recordOwner;
    QHash<QString, DeviceInfo *> m_devices;
    int m_removalGraceMs = DefaultRemovalGraceMs;
};
