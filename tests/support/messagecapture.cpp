/*
 * Appends each record the log store announces to a list under a mutex. The queries go through
 * items(), which copies the list under the lock, so the search itself holds up no logging thread;
 * two queries in a row can see different lists.
 */
#include "tests/support/messagecapture.h"
#include "tests/support/testtime.h"

#include "core/logstore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

MessageCapture::MessageCapture()
{
    LogStore::Start();
    // A direct connection runs onItem() in the thread that logs, so a record is in the list before
    // the emit returns, with no event loop needed. That is why the list needs the mutex.
    m_connection =
        connect(LogStore::Instance(), &LogStore::logItemAdded, this, &MessageCapture::onItem, Qt::DirectConnection);
}

MessageCapture::~MessageCapture()
{
    // Done here because QObject's own destructor disconnects only after the list and the mutex are
    // gone.
    disconnect(m_connection);
}

void MessageCapture::onItem(const LogItem &item)
{
    QMutexLocker locker(&m_mutex);
    m_items.append(item);
}

QList<LogItem> MessageCapture::items() const
{
    QMutexLocker locker(&m_mutex);
    return m_items;
}

QStringList MessageCapture::messages() const
{
    QStringList texts;
    const QList<LogItem> all = items();
    for (const LogItem &item : all)
        texts << item.message();
    return texts;
}

int MessageCapture::count(const QString &fragment) const
{
    int n = 0;
    const QList<LogItem> all = items();
    for (const LogItem &item : all) {
        if (item.message().contains(fragment))
            ++n;
    }
    return n;
}

int MessageCapture::countOfType(QtMsgType type) const
{
    int n = 0;
    const QList<LogItem> all = items();
    for (const LogItem &item : all) {
        if (item.type() == type)
            ++n;
    }
    return n;
}

LogItem MessageCapture::find(const QString &fragment) const
{
    const QList<LogItem> all = items();
    for (const LogItem &item : all) {
        if (item.message().contains(fragment))
            return item;
    }
    return LogItem();
}

bool MessageCapture::waitFor(const QString &fragment, int timeoutMs) const
{
    QDeadlineTimer deadline(TestTime::ms(timeoutMs));
    // Records already held count too, so call clear() first to wait for a new one.
    while (!contains(fragment)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void MessageCapture::clear()
{
    QMutexLocker locker(&m_mutex);
    m_items.clear();
}
