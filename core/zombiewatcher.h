#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QVariant>

struct ZombieWatchEntry
{
    QObject *object = nullptr; // never dereferenced after registration
    QDateTime created;
    QString id;
    QString className;
};

// Debugging aid that logs when watched objects are created and destroyed and which are still
// alive. Inactive by default, when watching costs one flag test.
class ZombieWatcher : public QObject
{
    Q_OBJECT
public:
    ZombieWatcher();
    ~ZombieWatcher() override;

    static ZombieWatcher *Instance();
    // Registers the object with the watcher if there is one; safe to call when there is none.
    static void watchObject(QObject *object);

    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }

    static QString otherIdsString(const QMap<QString, QVariant> &ids);
    QList<ZombieWatchEntry> entries() const { return m_entries.values(); }

public slots:
    void watch(QObject *object);
    void output();

private slots:
    void objectDestroyed(const QString &id);

private:
    bool m_active = false;
    QHash<QString, ZombieWatchEntry> m_entries;
    static ZombieWatcher *s_instance;
};
