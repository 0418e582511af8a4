#include "web/server/httpconnectionlink.h"

#include "web/server/httprequesthandler.h"

#include <QMutexLocker>

void HttpServerInbox::setReceiver(QObject *receiver)
{
    QMutexLocker locker(&m_mutex);
    m_receiver = receiver;
    if (!receiver)
        m_entries.clear();
}

bool HttpServerInbox::push(const QSharedPointer<HttpConnectionLink> &link,
                           const std::function<void(HttpConnection *)> &call)
{
    QMutexLocker locker(&m_mutex);
    if (!m_receiver)
        return false;
    const bool wake = m_entries.isEmpty();
    m_entries.append(Entry{link, call});
    // The receiver owns the inbox: the call is dropped with its other posted events if it goes first.
    if (wake)
        QMetaObject::invokeMethod(
            m_receiver, [this]() { drain(); }, Qt::QueuedConnection);
    return true;
}

void HttpServerInbox::drain()
{
    QList<Entry> entries;
    {
        QMutexLocker locker(&m_mutex);
        entries.swap(m_entries);
    }
    for (const Entry &entry : qAsConst(entries)) {
        // Connections close and go in this thread only, so one found here stays for the call.
        if (HttpConnection *connection = entry.link->connection())
            entry.call(connection);
    }
}

void HttpConnectionLink::setConnection(HttpConnection *connection)
{
    QMutexLocker locker(&m_mutex);
    m_connection = connection;
}

void HttpConnectionLink::setHandler(HttpRequestHandler *handler)
{
    QMutexLocker locker(&m_mutex);
    m_handler = handler;
}

HttpConnection *HttpConnectionLink::connection()
{
    QMutexLocker locker(&m_mutex);
    return m_connection;
}

// The connection's calls wait in the inbox, which asks the link again when it runs them.
bool HttpConnectionLink::toConnection(const std::function<void(HttpConnection *)> &call)
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_connection)
            return false;
    }
    return m_inbox->push(sharedFromThis(), call);
}

// The handler clears itself here first thing in its destructor; a call queued before that is
// dropped with the object's other posted events, so a queued call never reaches a freed object.

bool HttpConnectionLink::toHandler(const std::function<void(HttpRequestHandler *)> &call)
{
    QMutexLocker locker(&m_mutex);
    HttpRequestHandler *handler = m_handler;
    if (!handler)
        return false;
    QMetaObject::invokeMethod(
        handler, [handler, call]() { call(handler); }, Qt::QueuedConnection);
    return true;
}
