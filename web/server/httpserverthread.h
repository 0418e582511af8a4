#pragma once

#include "web/server/httpserverlimits.h"

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class HttpIncomingContext;

// Runs the loopback server in a thread of its own. start() returns once the listen was tried;
// the contexts of complete requests come out of createdIncomingContext in this object's thread,
// handed over under a mutex.
// Stopping ends the thread's event loop, closes every connection and frees what they held; a
// context still unanswered then learns that its client is gone.
class HttpServerThread : public QThread
{
    Q_OBJECT

public:
    explicit HttpServerThread(QObject *parent = nullptr);
    ~HttpServerThread() override;

    // Takes effect at the next start.
    void setLimits(const HttpServerLimits &limits) { m_limits = limits; }
    HttpServerLimits limits() const { return m_limits; }

    // Port 0 listens on a free port, which port() then tells. Already running: returns the last
    // result and starts nothing.
    bool start(int port, const QHostAddress &address);
    void stop();
    // Stops, and deletes this object later in its own thread.
    void stopAndDestroy();

    int port() const;
    QHostAddress address() const;
    QString errorString() const;
    bool isListening() const;

signals:
    void createdIncomingContext(HttpIncomingContext *context);

protected:
    void run() override;

private:
    // From the server thread: only the first context into an empty list wakes this object's
    // thread; those that come before it has run go with that one wake-up.
    void handOver(HttpIncomingContext *context);
    void deliverContexts();

    QMutex m_handOffMutex;
    QList<HttpIncomingContext *> m_handedOver;
    mutable QMutex m_mutex;
    QWaitCondition m_listenTried;
    HttpServerLimits m_limits;
    QHostAddress m_address;
    int m_port = 53099;
    QString m_errorString;
    bool m_isListening = false;
    bool m_listenDone = false;
};
