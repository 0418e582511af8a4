/*
 * Keeps a table of watched QObjects and logs how long each lived. An object enters through
 * watch(), gets a random id and leaves the table when its destroyed signal reaches
 * objectDestroyed(). Registration, logging and removal need the watcher to be active at that
 * moment. Watched classes go through the static watchObject(), which does nothing until a watcher
 * has been constructed.
 */
#include "core/zombiewatcher.h"

#include <QUuid>
#include <QtDebug>

ZombieWatcher *ZombieWatcher::s_instance = nullptr;

// The first watcher constructed becomes the shared one; a later one only warns and is not
// reachable through Instance().
ZombieWatcher::ZombieWatcher()
{
    if (s_instance)
        qWarning() << "ZombieWatcher::setInstance: already set";
    else
        s_instance = this;
}

ZombieWatcher::~ZombieWatcher()
{
    output();
    // Once gone, the watcher is not handed out any more: watched classes then skip registering.
    if (s_instance == this)
        s_instance = nullptr;
}

ZombieWatcher *ZombieWatcher::Instance()
{
    return s_instance;
}

void ZombieWatcher::watchObject(QObject *object)
{
    if (s_instance)
        s_instance->watch(object);
}

void ZombieWatcher::watch(QObject *object)
{
    if (!m_active || !object)
        return;
    ZombieWatchEntry entry;
    entry.object = object;
    entry.created = QDateTime::currentDateTime();
    entry.id = QUuid::createUuid().toString();
    // The name is stored now because by the time destroyed is emitted the derived parts of the
    // object are gone. Called from a constructor, this yields the class under construction.
    entry.className = QString::fromLatin1(object->metaObject()->className());
    m_entries.insert(entry.id, entry);
    const QString id = entry.id;
    // Direct, so the lifetime is taken at the moment of destruction. The lambda carries the id,
    // not the pointer, since an address can be reused by a later object.
    connect(
        object, &QObject::destroyed, this, [this, id]() { objectDestroyed(id); }, Qt::DirectConnection);
    qDebug() << "ZombieWatcher: watching:" << entry.className << entry.id;
}

void ZombieWatcher::objectDestroyed(const QString &id)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end()) {
        if (m_active)
            qWarning() << "ZombieWatcher::objectDestroyed: unknown id:" << id;
        return;
    }
    if (!m_active)
        return;
    // A copy, because erasing invalidates the iterator the log line would read from.
    const ZombieWatchEntry entry = *it;
    m_entries.erase(it);
    const qint64 lifetime = entry.created.msecsTo(QDateTime::currentDateTime());
    qDebug().noquote() << "ZombieWatcher: destroyed:" << QStringLiteral("\"%1\"").arg(entry.className)
                       << QStringLiteral("\"%1\"").arg(entry.id) << "was alive for:" << lifetime << "ms";
}

void ZombieWatcher::output()
{
    if (!m_active)
        return;
    QStringList ids = m_entries.keys();
    for (const QString &id : qAsConst(ids)) {
        const ZombieWatchEntry &entry = m_entries[id];
        qDebug() << "ZombieWatcher: watching:" << entry.className << entry.id << "since:" << entry.created;
    }
}

// Keys come out in QMap's sorted order: a=1 and b=2 give "{ a: 1, b: 2 }".
QString ZombieWatcher::otherIdsString(const QMap<QString, QVariant> &ids)
{
    QStringList pieces;
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        pieces << QStringLiteral("%1: %2").arg(it.key(), it.value().toString());
    return QStringLiteral("{ %1 }").arg(pieces.join(QStringLiteral(", ")));
}
