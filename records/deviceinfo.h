/*
 * Declares a record whose writable properties pair a stored field with a getter, a setter and a
 * change signal, so that scripts can fill it and other code can follow it. Except for
 * setEndPoint(), the setters stay silent when the value is unchanged and emit after storing a new
 * one. Two read-only properties have no notifier: secondsSinceLastBusy is computed at each read,
 * and fileSet hands out the record's own child object.
 */
#pragma once

#include "records/devicefileset.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

// What the system knows about one identified device. Discovery scripts create and fill it, the
// selector scripts complete it, the registry keeps it by ESN. Values are stored as the scripts
// give them; the record interprets none of them.
class DeviceInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString portId READ portId WRITE setPortId NOTIFY portIdChanged)
    Q_PROPERTY(QString endPoint READ endPoint WRITE setEndPoint NOTIFY endPointChanged)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy NOTIFY isBusyChanged)
    Q_PROPERTY(int secondsSinceLastBusy READ secondsSinceLastBusy)
    Q_PROPERTY(bool inBootMode READ inBootMode WRITE setInBootMode NOTIFY inBootModeChanged)
    Q_PROPERTY(double battery READ battery WRITE setBattery NOTIFY batteryChanged)
    Q_PROPERTY(QString esn READ esn WRITE setESN NOTIFY esnChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString demo READ demo WRITE setDemo NOTIFY demoChanged)
    Q_PROPERTY(QString version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(QString mapPackVersion READ mapPackVersion WRITE setMapPackVersion NOTIFY mapPackVersionChanged)
    Q_PROPERTY(QString firmware READ firmware WRITE setFirmware NOTIFY firmwareChanged)
    Q_PROPERTY(QString boot READ boot WRITE setBoot NOTIFY bootChanged)
    Q_PROPERTY(QString eBoot READ eBoot WRITE seteBoot NOTIFY ebootChanged)
    Q_PROPERTY(QString unit READ unit WRITE setUnit NOTIFY unitChanged)
    Q_PROPERTY(QString rounds READ rounds WRITE setRounds NOTIFY roundsChanged)
    Q_PROPERTY(QString shotRounds READ shotRounds WRITE setShotRounds NOTIFY shotRoundsChanged)
    Q_PROPERTY(QString sessions READ sessions WRITE setSessions NOTIFY sessionsChanged)
    Q_PROPERTY(QString interfaceClass READ interfaceClass WRITE setInterfaceClass NOTIFY interfaceClassChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(DeviceFileSet *fileSet READ fileSet)

public:
    // A new record is idle, not in boot mode, at battery 0 and with null texts, but it already has
    // its uuid and an empty file set.
    explicit DeviceInfo(QObject *parent = nullptr);
    // Only logs; the file set goes afterwards, when the QObject base deletes its children.
    ~DeviceInfo() override;

    // The record's identity in log lines; not visible to scripts.
    QUuid uuid() const { return m_uuid; }

    QString portId() const { return m_portId; }
    QString endPoint() const { return m_endPoint; }
    bool isBusy() const { return m_isBusy; }
    // The value grows with time and has no notifier, so whoever watches it has to ask again.
    int secondsSinceLastBusy() const;
    bool inBootMode() const { return m_inBootMode; }
    // Reads 0 until set, so a record without a reported level looks the same as one that reported
    // 0.
    double battery() const { return m_battery; }
    QString esn() const { return m_esn; }
    QString status() const { return m_status; }
    QString demo() const { return m_demo; }
    QString version() const { return m_version; }
    QString mapPackVersion() const { return m_mapPackVersion; }
    QString firmware() const { return m_firmware; }
    QString boot() const { return m_boot; }
    QString eBoot() const { return m_eBoot; }
    QString unit() const { return m_unit; }
    QString rounds() const { return m_rounds; }
    QString shotRounds() const { return m_shotRounds; }
    QString sessions() const { return m_sessions; }
    // Not a property: scripts may follow languagePackChanged but neither read nor write the value.
    QString languagePack() const { return m_languagePack; }
    QString interfaceClass() const { return m_interfaceClass; }
    QString description() const { return m_description; }
    // The set belongs to the record: callers may fill it but must not delete it, since m_fileSet
    // is a plain pointer that would not become null.
    DeviceFileSet *fileSet() const { return m_fileSet; }

    void setPortId(const QString &portId);
    // Always assigns and never emits endPointChanged, although it is the property's notifier:
    // nothing follows end point changes, and scripts rewrite it freely while re-checking a device.
    void setEndPoint(const QString &endPoint);
    // Repeating the current value neither emits nor restarts the time that secondsSinceLastBusy()
    // measures.
    void setIsBusy(bool isBusy);
    void setInBootMode(bool inBootMode);
    // Takes any number as it is, with no range check or rounding.
    void setBattery(double battery);
    // The record does not check the ESN for being empty or already used by another record.
    void setESN(const QString &esn);
    void setStatus(const QString &status);
    void setDemo(const QString &demo);
    void setVersion(const QString &version);
    void setMapPackVersion(const QString &mapPackVersion);
    void setFirmware(const QString &firmware);
    void setBoot(const QString &boot);
    // The odd capitals matter little to scripts, which write the property eBoot; C++ callers need
    // this exact name.
    void seteBoot(const QString &eBoot);
    void setUnit(const QString &unit);
    void setRounds(const QString &rounds);
    void setShotRounds(const QString &shotRounds);
    void setSessions(const QString &sessions);
    // Called from C++ only, as it is neither a property writer nor invokable; it still emits
    // languagePackChanged on a change.
    void setLanguagePack(const QString &languagePack);
    void setInterfaceClass(const QString &interfaceClass);
    void setDescription(const QString &description);

signals:
    // Like the signals below, this carries only the new value; a receiver that needs the old one,
    // for instance to move an entry keyed by it, has to remember it.
    void portIdChanged(const QString &portId);
    void endPointChanged(const QString &endPoint);
    // Sent for both directions, busy to idle and idle to busy.
    void isBusyChanged(bool isBusy);
    void inBootModeChanged(bool inBootMode);
    void batteryChanged(double battery);
    void esnChanged(const QString &esn);
    void statusChanged(const QString &status);
    void demoChanged(const QString &demo);
    void versionChanged(const QString &version);
    void mapPackVersionChanged(const QString &mapPackVersion);
    void firmwareChanged(const QString &firmware);
    void bootChanged(const QString &boot);
    // Connections made by name need this spelling, with a small b.
    void ebootChanged(const QString &eBoot);
    void unitChanged(const QString &unit);
    void roundsChanged(const QString &rounds);
    void shotRoundsChanged(const QString &shotRounds);
    void sessionsChanged(const QString &sessions);
    // Passes the value along, so a script that follows the signal gets the text even though it has
    // no property to read.
    void languagePackChanged(const QString &languagePack);
    void interfaceClassChanged(const QString &interfaceClass);
    void descriptionChanged(const QString &description);

private:
    // Set once in the constructor and without a setter, so two records with the same ESN can still
    // be told apart in the log.
    QUuid m_uuid;
    QString m_portId;
    QString m_endPoint;
    bool m_isBusy = false;
    // Time of the last real change of m_isBusy, or of construction before the first one;
    // setIsBusy() must update the two together.
    QDateTime m_lastBusyChange;
    bool m_inBootMode = false;
    double m_battery = 0;
    QString m_esn;
    QString m_status;
    QString m_demo;
    QString m_version;
    QString m_mapPackVersion;
    QString m_firmware;
    QString m_boot;
    QString m_eBoot;
    QString m_unit;
    QString m_rounds;
    QString m_shotRounds;
    QString m_sessions;
    QString m_languagePack;
    QString m_interfaceClass;
    QString m_description;
    // Created in the constructor with the record as parent, and not replaced afterwards.
    DeviceFileSet *m_fileSet = nullptr;
};
