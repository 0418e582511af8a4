#pragma once

#include "core/errorprovider.h"
#include "discovery/deviceenumeratorbase.h"
#include "platform/hotplugmonitor.h"
#include "records/deviceport.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QtDebug>

// The enumerator of one kind of port. T is the system's record of one port, a value copied
// freely. The template remembers the list it last accepted, polls the system a while after each
// refresh, and announces what differs; a concrete enumerator supplies the four hooks below.
//
// A source whose query of the system failed says so with markQueryFailed() from getInnerData:
// a failed query is not an empty system, so the refresh then announces nothing and keeps the
// list it has (otherwise every port would be announced gone, and every device with it, in the
// middle of whatever a device was doing).
template<typename T> class DeviceEnumerator : public DeviceEnumeratorBase
{
public:
    // The wait from the end of one refresh to the next poll.
    static constexpr int DefaultRefreshIntervalMs = 15000;

    DeviceEnumerator(const QString &identifier, QObject *parent = nullptr) : DeviceEnumeratorBase(identifier, parent)
    {
        m_refreshTimer = new QTimer(this);
        m_refreshTimer->setSingleShot(true);
        m_refreshTimer->setInterval(m_refreshInterval);
        QObject::connect(m_refreshTimer, SIGNAL(timeout()), this, SLOT(maybeRefreshCurrent()));
    }

    int refreshInterval() const { return m_refreshInterval; }
    // Tests shorten the wait; takes effect from the next start of the timer.
    void setRefreshInterval(int milliseconds)
    {
        m_refreshInterval = milliseconds;
        m_refreshTimer->setInterval(milliseconds);
    }
    bool isRefreshPending() const { return m_refreshTimer->isActive(); }
    // The monitor whose events bring the next refresh forward; null polls only. Takes effect
    // from the next start.
    void setHotplugMonitor(HotplugMonitor *monitor) { m_hotplug = monitor; }
    HotplugMonitor *hotplugMonitor() const { return m_hotplug; }
    QList<T> currentInner() const { return m_currentInner; }

    QList<DevicePort *> getAllDevices() override
    {
        QList<DevicePort *> ports;
        const QList<T> records = query();
        for (const T &record : records)
            ports.append(convertInner(record));
        return ports;
    }

protected:
    // A new port, child of the enumerator, built from the record.
    virtual DevicePort *convertInner(T record) = 0;
    // Whether the fresh record `a` and the stored record `b` denote the same port.
    virtual bool isEqual(T a, T b) = 0;
    // Whether the port behind a stored record changed since it was stored.
    virtual bool hasChanges(T stored) = 0;
    // The system's current list, in the system's order; see markQueryFailed().
    virtual QList<T> getInnerData() = 0;

    // The kernel subsystems whose device events may change this enumerator's list.
    virtual QStringList hotplugSubsystems() const { return {}; }

    // Called by getInnerData when the system could not be asked; what it returns is then ignored.
    void markQueryFailed() { m_queryFailed = true; }

    StatusResult handleStart() override
    {
        // Nothing is known about a system that could not be asked: the first good poll announces
        // its ports.
        m_currentInner = query();
        if (m_queryFailed)
            warnQueryFailed();
        for (const T &record : std::as_const(m_currentInner))
            emit deviceAdded(convertInner(record));
        m_refreshTimer->start();
        const QStringList subsystems = hotplugSubsystems();
        if (m_hotplug && !subsystems.isEmpty())
            m_hotplug->follow(this, subsystems, [this] { maybeRefreshCurrent(); });
        return ErrorProvider::Helper().Success();
    }

    StatusResult handleStop() override
    {
        if (m_hotplug)
            m_hotplug->unfollow(this);
        m_refreshTimer->stop();
        return ErrorProvider::Helper().Success();
    }

    void maybeRefreshCurrent() override
    {
        // An agent's slot may spin an event loop in which a hot-plug or poll timer fires; that
        // refresh runs once this one has ended, never inside it.
        if (m_refreshing) {
            m_refreshAgain = true;
            return;
        }
        m_refreshing = true;
        do {
            m_refreshAgain = false;
            refreshOnce();
        } while (m_refreshAgain);
        m_refreshing = false;
    }

private:
    void refreshOnce()
    {
        qDebug() << identifier() << " refreshing";
        const QList<T> fresh = query();
        if (m_queryFailed) {
            warnQueryFailed();
            if (isRunning())
                m_refreshTimer->start();
            return;
        }
        if (m_queryFailing)
            qDebug() << identifier() << "can read the system's device list again";
        m_queryFailing = false;

        QList<T> removed = m_currentInner;
        QList<T> added;
        QList<T> changed;
        for (const T &record : fresh) {
            bool matched = false;
            for (int i = 0; i < removed.size(); ++i) {
                if (!isEqual(record, removed.at(i)))
                    continue;
                // The announcement carries the port as it is now, so agents learn new addresses.
                if (hasChanges(removed.at(i)))
                    changed.append(record);
                removed.removeAt(i);
                matched = true;
                break;
            }
            if (!matched)
                added.append(record);
        }
        if (!isRunning())
            return;

        // Stored before announcing: a receiver may ask for another refresh from its slot.
        m_currentInner = fresh;
        for (const T &record : std::as_const(removed)) {
            DevicePort *port = convertInner(record);
            qDebug() << "removing old device" << port->portId();
            emit deviceRemoved(port);
        }
        for (const T &record : std::as_const(added)) {
            DevicePort *port = convertInner(record);
            emit deviceAdded(port);
            qDebug() << "adding new device" << port->portId();
        }
        for (const T &record : std::as_const(changed)) {
            DevicePort *port = convertInner(record);
            qDebug() << "changed device" << port->portId();
            emit deviceChanged(port);
        }
        if (isRunning())
            m_refreshTimer->start();
    }

    QList<T> query()
    {
        m_queryFailed = false;
        QList<T> records = getInnerData();
        return m_queryFailed ? QList<T>() : records;
    }

    // One warning per run of failed queries; the poll goes on and recovers by itself.
    void warnQueryFailed()
    {
        if (!m_queryFailing)
            qWarning() << identifier() << "could not read the system's device list; keeping the ports it knows";
        m_queryFailing = true;
    }

    int m_refreshInterval = DefaultRefreshIntervalMs;
    QTimer *m_refreshTimer = nullptr;
    QList<T> m_currentInner;
    bool m_queryFailed = false;
    bool m_queryFailing = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    QPointer<HotplugMonitor> m_hotplug = HotplugMonitor::shared();
};
