#pragma once

#include <QEnableSharedFromThis>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>

#include <functional>

class HttpConnection;
class HttpConnectionLink;
class HttpRequestHandler;

// The calls the GUI thread hands to the server thread (the replies), under a mutex. Only the
// first call into an empty inbox wakes the server thread; the calls that come before it has
// run go with that one wake-up, which under load spares most of them.
class HttpServerInbox
{
public:
    // The server, which drains the inbox in its thread; null once it is gone.
    void setReceiver(QObject *receiver);
    bool push(const QSharedPointer<HttpConnectionLink> &link, const std::function<void(HttpConnection *)> &call);

private:
    struct Entry
    {
        QSharedPointer<HttpConnectionLink> link;
        std::function<void(HttpConnection *)> call;
    };

    // In the receiver's thread.
    void drain();

    QMutex m_mutex;
    QObject *m_receiver = nullptr;
    QList<Entry> m_entries;
};

// Between a connection (server thread) and the handler that answers its request (GUI thread).
// Either may go first: the client leaves, the server stops, or the handler is deleted. So each
// reaches the other only through here, by a call queued to the other's thread, and a side that
// is gone makes the call do nothing. Nobody ever waits for the other side.
class HttpConnectionLink : public QEnableSharedFromThis<HttpConnectionLink>
{
public:
    explicit HttpConnectionLink(const QSharedPointer<HttpServerInbox> &inbox) : m_inbox(inbox) { }

    void setConnection(HttpConnection *connection);
    void setHandler(HttpRequestHandler *handler);
    // Null once the connection is closed; in the server thread, alive while not null.
    HttpConnection *connection();
    // Queue the call to the object's thread; false when that side is gone.
    bool toConnection(const std::function<void(HttpConnection *)> &call);
    bool toHandler(const std::function<void(HttpRequestHandler *)> &call);

private:
    const QSharedPointer<HttpServerInbox> m_inbox;
    QMutex m_mutex;
    HttpConnection *m_connection = nullptr;
    HttpRequestHandler *m_handler = nullptr;
};
