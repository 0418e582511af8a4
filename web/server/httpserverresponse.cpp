/*
 * Turns one body into a complete HTTP reply, passes it to the connection and works out when the
 * reply is finished. Two byte counts, queued and written, and a few flags carry the state under
 * one mutex. Finishing takes a request to finish and equal counts, in whichever order they come,
 * and finishIfComplete() is where both are tested. Calls to the connection and the finished()
 * signal are made after the mutex is released.
 */
#include "web/server/httpserverresponse.h"

#include "web/server/httpconnection.h"
#include "web/server/httpconnectionlink.h"
#include "web/server/httpreplyhead.h"

#include <QMutexLocker>
#include <QtDebug>

HttpServerResponse::HttpServerResponse(const QSharedPointer<HttpConnectionLink> &link, QObject *parent)
    : QObject(parent), m_link(link)
{
}

QString HttpServerResponse::contentType() const
{
    QMutexLocker locker(&m_mutex);
    return m_contentType;
}

QString HttpServerResponse::httpVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_httpVersion;
}

QString HttpServerResponse::responseCode() const
{
    QMutexLocker locker(&m_mutex);
    return m_responseCode;
}

void HttpServerResponse::setContentType(const QString &contentType)
{
    QMutexLocker locker(&m_mutex);
    if (!m_headersWritten)
        m_contentType = contentType;
}

void HttpServerResponse::setHttpVersion(const QString &httpVersion)
{
    QMutexLocker locker(&m_mutex);
    if (!m_headersWritten)
        m_httpVersion = httpVersion;
}

void HttpServerResponse::setResponseCode(const QString &responseCode)
{
    QMutexLocker locker(&m_mutex);
    if (!m_headersWritten)
        m_responseCode = responseCode;
}

bool HttpServerResponse::isFinished() const
{
    QMutexLocker locker(&m_mutex);
    return m_finished;
}

bool HttpServerResponse::areWritesComplete() const
{
    QMutexLocker locker(&m_mutex);
    // Also true before the first write, when both counts are 0.
    return m_bytesQueued == m_bytesWritten;
}

void HttpServerResponse::write(const QByteArray &data)
{
    QByteArray bytes;
    bool last = false;
    bool report = true;
    {
        QMutexLocker locker(&m_mutex);
        if (m_headersWritten) {
            qWarning() << "HttpServerResponse::write: the reply has already been written; ignoring" << data.size()
                       << "bytes";
            return;
        }
        // Set under the same lock as the test above, so of two racing writes one sends, and the
        // setters change nothing from here on.
        m_headersWritten = true;
        bytes =
            httpReplyHead(m_httpVersion.toLatin1(), m_responseCode.toLatin1(), m_contentType.toLatin1(), data.size())
            + data;
        // Head and body count together: a 100-byte head and a 20-byte body queue 120, so
        // written(100) leaves the reply open and written(120) completes it.
        m_bytesQueued = bytes.size();
        // Read under the lock that also sets the queued count, so the end of the reply travels
        // either with these bytes or through endReply(), not both.
        last = m_finishWhenComplete;
        report = m_waitsForWritten;
        if (!report)
            m_bytesWritten = m_bytesQueued;
    }
    if (!m_link->toConnection(
            [bytes, last, report](HttpConnection *connection) { connection->sendReply(bytes, last, report); }))
        qWarning() << "HttpServerResponse::write: the client is gone; the reply is dropped";
    if (!report)
        finishIfComplete();
}

void HttpServerResponse::setWaitsForWritten(bool waits)
{
    QMutexLocker locker(&m_mutex);
    m_waitsForWritten = waits;
}

void HttpServerResponse::finishWhenComplete()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_finished || m_finishWhenComplete)
            return;
        m_finishWhenComplete = true;
        // With nothing queued yet, the flag just set is picked up by write(), which passes it on
        // as last.
        if (m_bytesQueued == 0)
            return;
    }
    m_link->toConnection([](HttpConnection *connection) { connection->endReply(); });
    finishIfComplete();
}

void HttpServerResponse::finish()
{
    {
        QMutexLocker locker(&m_mutex);
        // Tested first, because 0 == 0 would pass the comparison of the counts below.
        if (m_bytesQueued == 0) {
            qWarning() << "HttpServerResponse::finish: attempting to finish before writing any data";
            return;
        }
        if (m_finished) {
            qWarning() << "HttpServerResponse::finish: attempting to finish when the response is alredy finished";
            return;
        }
        if (m_bytesWritten != m_bytesQueued) {
            qWarning() << "HttpServerResponse::finish: attempting to finish before writes are finished";
            return;
        }
    }
    finishWhenComplete();
}

void HttpServerResponse::written(qint64 total)
{
    {
        QMutexLocker locker(&m_mutex);
        // A running total that replaces the count, not an amount to add.
        m_bytesWritten = total;
    }
    finishIfComplete();
}

void HttpServerResponse::finishIfComplete()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_finished || !m_finishWhenComplete || m_bytesQueued < 1 || m_bytesQueued != m_bytesWritten)
            return;
        // Set before unlocking, so finished() is emitted once even if two callers get here
        // together. The emit waits for the unlock because a slot that calls isFinished() would
        // deadlock on this non-recursive mutex.
        m_finished = true;
    }
    emit finished();
}
