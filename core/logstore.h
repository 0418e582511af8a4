#pragma once

#include "core/logitem.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>

struct LogContext
{
    QDateTime start;
    QDateTime end; // null while the context is open
};

class LogStore;

// Follows the log for one user (a writer, the log viewer); re-emits the store's signals.
class LoggingObserver : public QObject
{
    Q_OBJECT
public:
    explicit LoggingObserver(LogStore *store);

    QList<LogItem> logItems() const;
    QStringList contexts() const;
    bool isContextActive(const QString &name) const;
    QList<LogItem> logItemsForContext(const QString &name) const;
    bool inContext(const QString &name, const LogItem &item) const;
    QStringList activeContexts() const;

signals:
    void logItemAdded(const LogItem &item);
    void contextStarted(const QString &name);
    void contextFinished(const QString &name);

private:
    LogStore *m_store;
};

// Where every Qt message of the process ends up, as a LogItem record. Records arrive from any
// thread; the list and the context table are guarded by one mutex. The list is bounded in
// records and in bytes, so a program that runs for weeks, or one fed long texts, does not grow
// without end; but a record that lies inside an open logging context is never dropped.
class LogStore : public QObject
{
    Q_OBJECT
public:
    using FatalHook = void (*)(const LogItem &item);

    static constexpr int DefaultMaximumItems = 50000;
    // What the records may hold in all (their texts and a share for the record itself): a few
    // long lines must not weigh as much as the whole list of ordinary ones.
    static constexpr qint64 DefaultMaximumBytes = 16 * 1024 * 1024;

    static void Start();
    static void Finish();
    static LogStore *Instance();

    static void add(QtMsgType type, const QString &message, const QStringList &errorCodes);
    static void add(QtMsgType type, const QString &message, const QString &errorCode);
    void add(const LogItem &item);
    // Writes lines that a holding scope kept (LogBuffer), whatever scope is open now, in the
    // order given and with the times they were logged.
    static void addHeld(const QList<LogItem> &items);

    void startContext(const QString &name);
    void endContext(const QString &name);
    bool isContextActive(const QString &name) const;
    QStringList contexts() const;
    QList<LogItem> logItems() const;
    QList<LogItem> logItemsForTime(const QDateTime &from, const QDateTime &to) const;
    QList<LogItem> logItemsForContext(const QString &name) const;
    bool inContext(const QString &name, const LogItem &item) const;
    void clearUntil(const QDateTime &time);

    LoggingObserver *startObserver();
    int observerCount() const;

    int maximumItems() const;
    void setMaximumItems(int maximum);
    qint64 maximumBytes() const;
    void setMaximumBytes(qint64 maximum);
    // The bytes the held records count for.
    qint64 heldBytes() const;
    static qint64 bytesOf(const LogItem &item);

    // Called synchronously for every fatal record: Qt aborts right after the handler returns,
    // so whoever keeps a log file must write the record there and then.
    static void setFatalHook(FatalHook hook);

signals:
    void logItemAdded(const LogItem &item);
    void contextStarted(const QString &name);
    void contextFinished(const QString &name);

private slots:
    void observerDestroyed();

private:
    LogStore();
    ~LogStore() override;
    void store(const LogItem &item);
    void trimLocked();
    void dropFrontLocked(int count);
    static bool inContextLocked(const LogContext &context, const LogItem &item);

    mutable QMutex m_mutex;
    QList<LogItem> m_items;
    QHash<QString, LogContext> m_contexts;
    QAtomicInt m_observerCount;
    int m_maximumItems = DefaultMaximumItems;
    qint64 m_maximumBytes = DefaultMaximumBytes;
    qint64 m_bytes = 0;
};

void loggerMessageOutput(QtMsgType type, const QMessageLogContext &context, const QString &text);
