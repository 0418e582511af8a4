/*
 * Runs an HttpServer in a thread of its own and lets other threads start, stop and query it.
 * start() blocks until run() has tried to listen, so its result is final on return. The mutex
 * guards the address, port and outcome that both threads use.
 */
#include "web/httpserverthread.h"

#include "web/httpincomingcontext.h"
#include "web/httpserver.h"

#include <QMutexLocker>

HttpServerThread::HttpServerThread(QObject *parent) : QThread(parent)
{
}

HttpServerThread::~HttpServerThread()
{
    stop();
}

bool HttpServerThread::start(int port, const QHostAddress &address)
{
    QMutexLocker locker(&m_mutex);
    // A second start while running ignores its arguments and returns the current state.
    if (isRunning())
        return m_isListening;
    m_port = port;
    m_address = address;
    m_listenDone = false;
    m_isListening = false;
    m_errorString.clear();
    QThread::start(QThread::InheritPriority);
    // Waiting releases the mutex, which run() needs to report its result. The loop covers wake-ups
    // without one.
    while (!m_listenDone)
        m_listenTried.wait(&m_mutex);
    return m_isListening;
}

void HttpServerThread::run()
{
    // Created inside run() so that its sockets belong to this thread; thread() is the one this
    // object lives in, where contexts are answered.
    HttpServer server(m_limits, thread());
    connect(&server, &HttpServer::createdIncomingContext, this, &HttpServerThread::createdIncomingContext);
    {
        QMutexLocker locker(&m_mutex);
        m_isListening = server.listen(m_address, quint16(m_port));
        if (m_isListening)
            m_port = server.serverPort();
        else
            m_errorString = server.errorString();
        m_listenDone = true;
        m_listenTried.wakeAll();
    }
    if (m_isListening) {
        exec();
        server.close();
    }
}

void HttpServerThread::stop()
{
    quit();
    // Must come before the lock: run() takes the same mutex, so waiting with it held could block
    // forever.
    wait();
    QMutexLocker locker(&m_mutex);
    m_isListening = false;
}

void HttpServerThread::stopAndDestroy()
{
    stop();
    deleteLater();
}

int HttpServerThread::port() const
{
    QMutexLocker locker(&m_mutex);
    return m_port;
}

QHostAddress HttpServerThread::address() const
{
    QMutexLocker locker(&m_mutex);
    return m_address;
}

QString HttpServerThread::errorString() const
{
    QMutexLocker locker(&m_mutex);
    return m_errorString;
}

bool HttpServerThread::isListening() const
{
    QMutexLocker locker(&m_mutex);
    return m_isListening;
}
