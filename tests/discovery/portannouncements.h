/*
 * Turns an enumerator's three port signals into text lines and guarded port pointers, so that a
 * test can compare a whole run of announcements with one list of strings. Lines are written while
 * the signal is handled and appended in delivery order. A helper starts a single refresh by method
 * name.
 */
#pragma once

#include "discovery/deviceenumeratorbase.h"
#include "records/deviceport.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

// Every announcement of an enumerator as "added id@address", "removed ..." or "changed ...".
class PortAnnouncements : public QObject
{
public:
    explicit PortAnnouncements(DeviceEnumeratorBase *enumerator)
    {
        connect(enumerator, &DeviceEnumeratorBase::deviceAdded, this,
                [this](DevicePort *port) { note("added", port); });
        connect(enumerator, &DeviceEnumeratorBase::deviceRemoved, this,
                [this](DevicePort *port) { note("removed", port); });
        connect(enumerator, &DeviceEnumeratorBase::deviceChanged, this,
                [this](DevicePort *port) { note("changed", port); });
    }
    QStringList seen;
    QList<QPointer<DevicePort>> ports;

    // Empties only the texts. The ports stay, so after a take the indexes of the two lists no
    // longer match.
    QStringList take()
    {
        const QStringList taken = seen;
        seen.clear();
        return taken;
    }

private:
    void note(const char *what, DevicePort *port)
    {
        seen << QStringLiteral("%1 %2@%3").arg(QLatin1String(what), port->portId(), port->endPoints().value(0));
        ports << port;
    }
};

// One refresh, as the poll timer or a hot-plug event runs it.
inline bool refreshEnumerator(DeviceEnumeratorBase *enumerator)
{
    // True means that the method was found and called, not that the refresh found any difference.
    return QMetaObject::invokeMethod(enumerator, "maybeRefreshCurrent");
}
