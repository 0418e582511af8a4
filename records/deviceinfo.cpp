/*
 * Stores a device's values and announces their changes. Most setters go through assignChanged(),
 * which writes the field only when the value differs; the signal follows the write, so a directly
 * connected slot already reads the new value. setEndPoint() assigns without comparing or emitting,
 * and setIsBusy() also restarts the clock behind secondsSinceLastBusy(). A random uuid ties a
 * record's log lines together, even before an ESN is set.
 */
#include "records/deviceinfo.h"

#include "core/zombiewatcher.h"
#include "records/devicefileset.h"

#include <QtDebug>

namespace {

// Stores the value when it differs from the field (exact comparison) and says whether it did.
template<typename T> bool assignChanged(T &field, const T &value)
{
    // Qt treats a null and an empty QString as equal, so setting "" on a fresh record changes
    // nothing and no signal follows.
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

DeviceInfo::DeviceInfo(QObject *parent)
    : QObject(parent), m_uuid(QUuid::createUuid()), m_lastBusyChange(QDateTime::currentDateTime())
{
    ZombieWatcher::watchObject(this);
    // As a child of the record, the file set is deleted with it.
    m_fileSet = new DeviceFileSet(this);
    qDebug() << "Created DeviceInfo:" << m_uuid.toString();
}

DeviceInfo::~DeviceInfo()
{
    qDebug() << "Destroyed DeviceInfo:" << m_uuid.toString();
}

int DeviceInfo::secondsSinceLastBusy() const
{
    // Counts from the last flip in either direction: a flip at 12:00:00 read at 12:00:45 gives 45,
    // whether the device is busy or idle now. Before the first flip it counts from the record's
    // creation.
    return static_cast<int>(m_lastBusyChange.secsTo(QDateTime::currentDateTime()));
}

void DeviceInfo::setPortId(const QString &portId)
{
    if (assignChanged(m_portId, portId))
        emit portIdChanged(m_portId);
}

void DeviceInfo::setEndPoint(const QString &endPoint)
{
    qDebug() << "DeviceInfo::setEndPoint:" << m_uuid.toString() << m_esn << "will be:" << endPoint
             << "currently: " << m_endPoint;
    m_endPoint = endPoint;
}

void DeviceInfo::setIsBusy(bool isBusy)
{
    qDebug() << "DeviceInfo::setIsBusy:" << m_uuid.toString() << m_esn << "will be:" << isBusy
             << "currently: " << m_isBusy;
    if (!assignChanged(m_isBusy, isBusy))
        return;
    // The busy clock runs from the last real change, so repeating the same value keeps it going.
    m_lastBusyChange = QDateTime::currentDateTime();
    // Emitted after the clock restarts, so a directly connected slot that asks
    // secondsSinceLastBusy() counts from this change.
    emit isBusyChanged(m_isBusy);
}

void DeviceInfo::setInBootMode(bool inBootMode)
{
    if (assignChanged(m_inBootMode, inBootMode))
        emit inBootModeChanged(m_inBootMode);
}

void DeviceInfo::setBattery(double battery)
{
    // The doubles are compared exactly: going from 50.0 to 50.1 emits, while a first 0 does not,
    // because the field starts at 0.
    if (assignChanged(m_battery, battery))
        emit batteryChanged(m_battery);
}

void DeviceInfo::setESN(const QString &esn)
{
    if (assignChanged(m_esn, esn))
        emit esnChanged(m_esn);
}

void DeviceInfo::setStatus(const QString &status)
{
    if (assignChanged(m_status, status))
        emit statusChanged(m_status);
}

void DeviceInfo::setDemo(const QString &demo)
{
    if (assignChanged(m_demo, demo))
        emit demoChanged(m_demo);
}

void DeviceInfo::setVersion(const QString &version)
{
    if (assignChanged(m_version, version))
        emit versionChanged(m_version);
}

void DeviceInfo::setMapPackVersion(const QString &mapPackVersion)
{
    if (m_mapPackVersion == mapPackVersion)
        return;
    // Logs the value being replaced, so this must stay ahead of the assignment.
    qDebug() << "MapPackVersion: " << m_mapPackVersion;
    m_mapPackVersion = mapPackVersion;
    emit mapPackVersionChanged(m_mapPackVersion);
}

void DeviceInfo::setFirmware(const QString &firmware)
{
    if (assignChanged(m_firmware, firmware))
        emit firmwareChanged(m_firmware);
}

void DeviceInfo::setBoot(const QString &boot)
{
    if (assignChanged(m_boot, boot))
        emit bootChanged(m_boot);
}

void DeviceInfo::seteBoot(const QString &eBoot)
{
    // The signal is spelled ebootChanged, unlike the property eBoot.
    if (assignChanged(m_eBoot, eBoot))
        emit ebootChanged(m_eBoot);
}

void DeviceInfo::setUnit(const QString &unit)
{
    if (assignChanged(m_unit, unit))
        emit unitChanged(m_unit);
}

void DeviceInfo::setRounds(const QString &rounds)
{
    if (assignChanged(m_rounds, rounds))
        emit roundsChanged(m_rounds);
}

void DeviceInfo::setShotRounds(const QString &shotRounds)
{
    if (assignChanged(m_shotRounds, shotRounds))
        emit shotRoundsChanged(m_shotRounds);
}

void DeviceInfo::setSessions(const QString &sessions)
{
    if (assignChanged(m_sessions, sessions))
        emit sessionsChanged(m_sessions);
}

void DeviceInfo::setLanguagePack(const QString &languagePack)
{
    if (assignChanged(m_languagePack, languagePack))
        emit languagePackChanged(m_languagePack);
}

void DeviceInfo::setInterfaceClass(const QString &interfaceClass)
{
    if (assignChanged(m_interfaceClass, interfaceClass))
        emit interfaceClassChanged(m_interfaceClass);
}

void DeviceInfo::setDescription(const QString &description)
{
    if (assignChanged(m_description, description))
        emit descriptionChanged(m_description);
}
