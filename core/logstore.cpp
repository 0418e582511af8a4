/*
 * Receives Qt's messages, keeps them as records in a bounded list and passes them to observers.
 * Each line first meets the scope check in add(), which may divert it to a LogBuffer or merely
 * count it; store() then appends, trims, signals and, when nobody listens, forwards it to the
 * earlier message handler. Two locks share the work: lifeLock() protects the existence of the
 * single instance, m_mutex its contents. Signals are emitted with m_mutex released, so a slot may
 * query the store. Contexts are named time spans, matched to records by time stamp alone.
 */
#include "core/logstore.h"

#include "core/logbuffer.h"
#include "core/logscope.h"

#include <QMutexLocker>
#include <QReadWriteLock>

#include <atomic>

namespace {
LogStore *s_instance = nullptr;
QtMessageHandler s_previousHandler = nullptr;
std::atomic<LogStore::FatalHook> s_fatalHook{nullptr};

// Guards the store's life: adds from any thread hold it for reading, Finish() for writing, so a
// late message on another thread never reaches a store that is being deleted. Recursive, since
// a slot reached from an add may log again.
QReadWriteLock &lifeLock()
{
    static QReadWriteLock lock(QReadWriteLock::Recursive);
    return lock;
}

void forwardToPrevious(QtMsgType type, const QString &message)
{
    if (QtMessageHandler previous = s_previousHandler) {
        // Records do not keep the source position, so an empty context is passed on.
        QMessageLogContext context;
        previous(type, context, message);
    }
}
}

// As a child of the store the observer never outlives it, which keeps m_store valid in every call
// below.
LoggingObserver::LoggingObserver(LogStore *store) : QObject(store), m_store(store)
{
    connect(store, &LogStore::logItemAdded, this, &LoggingObserver::logItemAdded);
    connect(store, &LogStore::contextStarted, this, &LoggingObserver::contextStarted);
    connect(store, &LogStore::contextFinished, this, &LoggingObserver::contextFinished);
}

QList<LogItem> LoggingObserver::logItems() const
{
    return m_store->logItems();
}
QStringList LoggingObserver::contexts() const
{
    return m_store->contexts();
}
bool LoggingObserver::isContextActive(const QString &name) const
{
    return m_store->isContextActive(name);
}
QList<LogItem> LoggingObserver::logItemsForContext(const QString &name) const
{
    return m_store->logItemsForContext(name);
}
bool LoggingObserver::inContext(const QString &name, const LogItem &item) const
{
    return m_store->inContext(name, item);
}

QStringList LoggingObserver::activeContexts() const
{
    QStringList active;
    const QStringList all = contexts();
    // Each check locks the store anew, so a context that ends after the names were copied is left
    // out.
    for (const QString &name : all) {
        if (isContextActive(name))
            active << name;
    }
    return active;
}

LogStore::LogStore()
{
    // Needed for queued connections, which copy the record to carry it to a slot on another
    // thread.
    qRegisterMetaType<LogItem>("LogItem");
}

LogStore::~LogStore() = default;

void LogStore::Start()
{
    QWriteLocker locker(&lifeLock());
    // A second installation would return loggerMessageOutput itself as the previous handler, and
    // forwarding would then call itself without end.
    if (s_instance)
        return;
    s_instance = new LogStore;
    s_previousHandler = qInstallMessageHandler(loggerMessageOutput);
}

void LogStore::Finish()
{
    // Waits for the adds in progress on other threads. It must not be reached from a slot or hook
    // run by an add: that thread already holds the lock for reading and would wait for itself.
    QWriteLocker locker(&lifeLock());
    if (!s_instance)
        return;
    s_previousHandler = nullptr;
    qInstallMessageHandler(nullptr);
    LogStore *store = s_instance;
    // Cleared before the deletion, so that a line added while the store is being destroyed finds
    // no instance.
    s_instance = nullptr;
    delete store;
}

LogStore *LogStore::Instance()
{
    return s_instance;
}

void LogStore::setFatalHook(FatalHook hook)
{
    s_fatalHook = hook;
}

void loggerMessageOutput(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    QString message = text.trimmed();
    // Streaming a QString into qDebug() puts quotes around it: "saved" in quotes has 7 characters,
    // of which the middle 5 are kept. Only the outer pair goes, so quotes inside the text remain.
    // The size check keeps a lone quote from counting as both ends.
    if (message.size() >= 2 && message.startsWith(QLatin1Char('"')) && message.endsWith(QLatin1Char('"')))
        message = message.mid(1, message.size() - 2);
    else if (message == QLatin1String("\""))
        message.clear();
    LogStore::add(type, message, QString());
}

void LogStore::add(QtMsgType type, const QString &message, const QString &errorCode)
{
    QStringList codes;
    // A null code means none was given; an empty one is still added to the list.
    if (!errorCode.isNull())
        codes << errorCode;
    add(type, message, codes);
}

void LogStore::add(QtMsgType type, const QString &message, const QStringList &errorCodes)
{
    // Stamped before waiting for the lock, so the time is that of the call.
    const LogItem item(type, message, errorCodes);
    QReadLocker locker(&lifeLock());
    if (s_instance)
        s_instance->add(item);
    else
        forwardToPrevious(type, message);
}

void LogStore::add(const LogItem &added)
{
    // Of work that a log budget turned away or holds back, the critical and fatal lines are
    // written at once; the rest wait in the work's buffer, or are counted.
    if (LogScope::isQuiet() && added.type() != QtCriticalMsg && added.type() != QtFatalMsg) {
        LogBuffer *buffer = LogScope::buffer();
        // A buffer that has been closed refuses the line, which is then counted like one of a
        // quiet scope.
        if (!buffer || !buffer->hold(added))
            LogScope::countHeldBack();
        return;
    }
    store(added);
}

void LogStore::addHeld(const QList<LogItem> &items)
{
    QReadLocker locker(&lifeLock());
    if (!s_instance)
        return;
    // Goes past the scope check, or lines released inside an open scope would be held back again.
    // They keep their own time stamps, so a line from 10:00:01 can be stored behind one from
    // 10:00:05; the list is not strictly ordered by time.
    for (const LogItem &item : items)
        s_instance->store(item);
}

void LogStore::store(const LogItem &added)
{
    LogItem item = added;
    // Read once, so that the mark on the record and the forwarding below agree even if an observer
    // comes or goes in between.
    const bool nobodyListens = m_observerCount.loadAcquire() == 0;
    item.setShownOnTerminal(nobodyListens);
    {
        QMutexLocker locker(&m_mutex);
        m_items.append(item);
        m_bytes += bytesOf(item);
        trimLocked();
    }
    emit logItemAdded(item);
    if (nobodyListens)
        forwardToPrevious(item.type(), item.message());
    // Last, so the record is already stored and announced when the hook runs; Qt ends the program
    // once the handler of a fatal message returns.
    if (item.type() == QtFatalMsg) {
        if (FatalHook hook = s_fatalHook.load())
            hook(item);
    }
}

qint64 LogStore::bytesOf(const LogItem &item)
{
    // The record's own share: its shared data, time stamps and list slot.
    constexpr qint64 RecordBytes = 128;
    // Two bytes for each UTF-16 unit: 50 of message and 10 of codes give 128 + 120 = 248. Sums
    // stay balanced because adding and removing use this same figure.
    return RecordBytes + 2 * qint64(item.message().size() + item.errorCodes().size());
}

void LogStore::trimLocked()
{
    // Trim in batches so the cost per record stays constant.
    const int slack = qMax(1, m_maximumItems / 10);
    const qint64 byteSlack = qMax<qint64>(1, m_maximumBytes / 10);
    if (m_items.size() <= m_maximumItems + slack && m_bytes <= m_maximumBytes + byteSlack)
        return;
    // Records from the start of the earliest open context onwards are kept, even when that leaves
    // the store above its bounds.
    QDateTime earliestOpen;
    for (auto it = m_contexts.cbegin(); it != m_contexts.cend(); ++it) {
        if (it->end.isNull() && (earliestOpen.isNull() || it->start < earliestOpen))
            earliestOpen = it->start;
    }
    // Negative when only the byte limit was passed; the bytes alone then decide how many go.
    const int mustDrop = m_items.size() - m_maximumItems;
    qint64 bytes = m_bytes;
    int removable = 0;
    // The newest record stays, however long.
    while (removable < m_items.size() - 1 && (removable < mustDrop || bytes > m_maximumBytes)
           && (earliestOpen.isNull() || m_items.at(removable).timestamp() < earliestOpen)) {
        bytes -= bytesOf(m_items.at(removable));
        ++removable;
    }
    dropFrontLocked(removable);
}

void LogStore::dropFrontLocked(int count)
{
    // Called with m_mutex held and a count no larger than the list. The sizes are subtracted
    // first, while the records still exist.
    for (int i = 0; i < count; ++i)
        m_bytes -= bytesOf(m_items.at(i));
    if (count > 0)
        m_items.erase(m_items.begin(), m_items.begin() + count);
}

int LogStore::maximumItems() const
{
    QMutexLocker locker(&m_mutex);
    return m_maximumItems;
}

void LogStore::setMaximumItems(int maximum)
{
    QMutexLocker locker(&m_mutex);
    // Takes effect at the next stored record; nothing is trimmed here.
    m_maximumItems = qMax(1, maximum);
}

qint64 LogStore::maximumBytes() const
{
    QMutexLocker locker(&m_mutex);
    return m_maximumBytes;
}

void LogStore::setMaximumBytes(qint64 maximum)
{
    QMutexLocker locker(&m_mutex);
    m_maximumBytes = qMax<qint64>(1, maximum);
}

qint64 LogStore::heldBytes() const
{
    QMutexLocker locker(&m_mutex);
    return m_bytes;
}

void LogStore::startContext(const QString &name)
{
    {
        QMutexLocker locker(&m_mutex);
        // Starting a name again replaces its earlier span. The null end marks it as open.
        m_contexts.insert(name, LogContext{QDateTime::currentDateTime(), QDateTime()});
    }
    emit contextStarted(name);
}

void LogStore::endContext(const QString &name)
{
    {
        QMutexLocker locker(&m_mutex);
        auto it = m_contexts.find(name);
        // Ending a context twice moves its end to the later time. An unknown name changes nothing,
        // yet the signal is still emitted.
        if (it != m_contexts.end())
            it->end = QDateTime::currentDateTime();
    }
    emit contextFinished(name);
}

bool LogStore::isContextActive(const QString &name) const
{
    QMutexLocker locker(&m_mutex);
    auto it = m_contexts.constFind(name);
    return it != m_contexts.cend() && it->end.isNull();
}

QStringList LogStore::contexts() const
{
    QMutexLocker locker(&m_mutex);
    return m_contexts.keys();
}

QList<LogItem> LogStore::logItems() const
{
    QMutexLocker locker(&m_mutex);
    // The copy shares its data with the list until the next change, so the lock is held only
    // briefly.
    return m_items;
}

QList<LogItem> LogStore::logItemsForTime(const QDateTime &from, const QDateTime &to) const
{
    QMutexLocker locker(&m_mutex);
    QList<LogItem> selected;
    for (const LogItem &item : m_items) {
        // Both ends are inclusive, and a null start means no lower bound.
        if ((from.isNull() || item.timestamp() >= from) && item.timestamp() <= to)
            selected.append(item);
    }
    return selected;
}

QList<LogItem> LogStore::logItemsForContext(const QString &name) const
{
    // A name the store does not know leaves the start null, so every record up to now is selected;
    // inContext() answers false for such a name.
    QDateTime start;
    QDateTime end = QDateTime::currentDateTime();
    {
        QMutexLocker locker(&m_mutex);
        auto it = m_contexts.constFind(name);
        if (it != m_contexts.cend()) {
            start = it->start;
            if (!it->end.isNull())
                end = it->end;
        }
    }
    // Called after the lock is released, since logItemsForTime() takes it itself.
    return logItemsForTime(start, end);
}

bool LogStore::inContextLocked(const LogContext &context, const LogItem &item)
{
    if (item.timestamp() < context.start)
        return false;
    if (context.end.isNull())
        return true;
    return item.timestamp() <= context.end;
}

bool LogStore::inContext(const QString &name, const LogItem &item) const
{
    QMutexLocker locker(&m_mutex);
    auto it = m_contexts.constFind(name);
    if (it == m_contexts.cend())
        return false;
    return inContextLocked(*it, item);
}

void LogStore::clearUntil(const QDateTime &time)
{
    QMutexLocker locker(&m_mutex);
    int count = 0;
    // Stops at the first record that is not older, so a record stamped exactly at the given time
    // stays, as does an older one stored behind it.
    while (count < m_items.size() && m_items.at(count).timestamp() < time)
        ++count;
    dropFrontLocked(count);
}

LoggingObserver *LogStore::startObserver()
{
    // Counted before the observer exists: a record stored in between is not marked as shown, so a
    // replay can still include it.
    m_observerCount.ref();
    auto *observer = new LoggingObserver(this);
    connect(observer, &QObject::destroyed, this, &LogStore::observerDestroyed);
    return observer;
}

int LogStore::observerCount() const
{
    return m_observerCount.loadAcquire();
}

void LogStore::observerDestroyed()
{
    // When the last observer goes, new records are forwarded to the previous handler again.
    m_observerCount.deref();
}
