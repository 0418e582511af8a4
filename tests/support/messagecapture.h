#pragma once

#include "core/logitem.h"

#include <QList>
#include <QMutex>
#include <QObject>

// Collects the log records made while it lives, from any thread, for assertions.
// Starts the log store if nothing has started it yet.
class MessageCapture : public QObject
{
    Q_OBJECT
public:
    MessageCapture();
    ~MessageCapture() override;

    QList<LogItem> items() const;
    QStringList messages() const;
    // Records whose text contains the fragment (case-sensitive).
    int count(const QString &fragment) const;
    bool contains(const QString &fragment) const { return count(fragment) > 0; }
    int countOfType(QtMsgType type) const;
    // First record containing the fragment; an empty record if none.
    LogItem find(const QString &fragment) const;
    // Spins the event loop until a record containing the fragment arrives or the time is up.
    bool waitFor(const QString &fragment, int timeoutMs = 5000) const;
    void clear();

private:
    void onItem(const LogItem &item);

    mutable QMutex m_mutex;
    QList<LogItem> m_items;
    QMetaObject::Connection m_connection;
};
