/*
 * Runs an HttpServer inside run() and brings its requests back to the thread this object lives in.
 * start() blocks on a wait condition until run() has published the outcome of the listen. After
 * that, requests become contexts on the server thread, collect in a list and are emitted in
 * batches by deliverContexts(). One mutex guards that list and another the listen results.
 */
#include "web/server/httpserverthread.h"

#include "web/server/httpconnectionlink.h"
#include "web/server/httpincomingcontext.h"
#include "web/server/httpserver.h"
#include "web/server/httpserverrequest.h"

#include <QMutexLocker>

HttpServerThread::HttpServerThread(QObject *parent) : QThread(parent) { }

HttpServerThread::~HttpServerThread()
{
    // First, so that run() has returned and can add no more contexts to the list deleted below.
    stop();
    // Handed over but never delivered: nobody will answer them.
    QMutexLocker locker(&m_handOffMutex);
    qDeleteAll(m_handedOver);
    m_handedOver.clear();
}

void HttpServerThread::handOver(HttpIncomingContext *context)
{
    QMutexLocker locker(&m_handOffMutex);
    const bool wake = m_handedOver.isEmpty();
    m_handedOver.append(context);
    // Three contexts added before deliverContexts() runs cost one queued call and come out as
    // three signals, in order.
    if (wake)
        QMetaObject::invokeMethod(this, &HttpServerThread::deliverContexts, Qt::QueuedConnection);
}

void HttpServerThread::deliverContexts()
{
    QList<HttpIncomingContext *> contexts;
    {
        QMutexLocker locker(&m_handOffMutex);
        // Leaves the list empty, so the next handOver() queues a new call, and lets the slots run
        // without holding up the server thread.
        contexts.swap(m_handedOver);
    }
    for (HttpIncomingContext *context : qAsConst(contexts))
        emit createdIncomingContext(context);
}

bool HttpServerThread::start(int port, const QHostAddress &address)
{
    QMutexLocker locker(&m_mutex);
    if (isRunning())
        return m_isListening;
    m_port = port;
    m_address = address;
    m_listenDone = false;
    m_isListening = false;
    m_errorString.clear();
    QThread::start(QThread::InheritPriority);
    // wait() releases the mutex, which run() needs to publish its result; the loop guards against
    // spurious wake-ups.
    while (!m_listenDone)
        m_listenTried.wait(&m_mutex);
    return m_isListening;
}

void HttpServerThread::run()
{
    // Created here so that it belongs to the server thread and is destroyed there when run()
    // returns.
    HttpServer server(m_limits);
    // Called in this thread: the context is made here and goes to the thread of this object,
    // where handOver queues its delivery.
    QThread *contextThread = thread();
    connect(
        &server, &HttpServer::requestReceived, &server,
        [this, contextThread](HttpServerRequest *request, const QSharedPointer<HttpConnectionLink> &link) {
            auto *context = new HttpIncomingContext(request, link);
            // Must come before handOver(), as an object can only be moved away by the thread it
            // currently lives in.
            context->moveToThread(contextThread);
            handOver(context);
        },
        Qt::DirectConnection);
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
    // Waits without holding the mutex, since run() may still need it to report its listen.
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
