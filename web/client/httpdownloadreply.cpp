#include "web/client/httpdownloadreply.h"

#include <QNetworkAccessManager>

#include <algorithm>

HttpDownloadReply::HttpDownloadReply(const QNetworkRequest &request, QNetworkCookieJar *cookies, QObject *parent)
    : HttpDirectReply(request, QNetworkAccessManager::GetOperation, "GET", cookies, parent)
{
}

void HttpDownloadReply::setReadBufferSize(qint64 size)
{
    HttpDirectReply::setReadBufferSize(size);
    if (m_socket)
        m_socket->setReadBufferSize(size);
}

bool HttpDownloadReply::bodyStaysInSocket() const
{
    return m_reading == Reading::Body || m_reading == Reading::UntilClose;
}

qint64 HttpDownloadReply::bodyInSocket() const
{
    if (!m_socket || m_finished || !bodyStaysInSocket())
        return 0;
    const qint64 waiting = m_socket->bytesAvailable();
    return m_reading == Reading::Body ? std::min(waiting, m_bodyLeft) : waiting;
}

bool HttpDownloadReply::keptIsFull() const
{
    return readBufferSize() > 0 && keptUnread() >= readBufferSize();
}

qint64 HttpDownloadReply::bytesAvailable() const
{
    return HttpDirectReply::bytesAvailable() + bodyInSocket();
}

qint64 HttpDownloadReply::readData(char *data, qint64 maxSize)
{
    // What was parsed with the head comes first; the rest of the body goes from the socket
    // straight into the reader's buffer.
    if (keptUnread() > 0 || !bodyStaysInSocket() || !m_socket || m_finished) {
        const qint64 count = HttpDirectReply::readData(data, maxSize);
        m_bodyRead += std::max<qint64>(count, 0);
        return count;
    }
    const qint64 wanted = m_reading == Reading::Body ? std::min(maxSize, m_bodyLeft) : maxSize;
    const qint64 count = wanted > 0 ? std::max<qint64>(m_socket->read(data, wanted), 0) : 0;
    m_bodyRead += count;
    if (m_reading == Reading::Body) {
        m_bodyLeft -= count;
        // The end of the body is taken on the next turn, outside the reader's call.
        if (m_bodyLeft == 0)
            readAgainLater();
    }
    return count;
}

void HttpDownloadReply::bodyArrived()
{
    if (m_finished)
        return;
    const bool complete = m_reading == Reading::Body && m_socket->bytesAvailable() >= m_bodyLeft;
    if (!complete && !m_socketEnded) {
        if (bodyInSocket() > 0)
            announceBody();
        return;
    }
    // The last of the body, or the connection's end: the reader takes what it will now, the rest
    // is kept for it, and the connection goes.
    QPointer<HttpDownloadReply> self(this);
    if (bodyInSocket() > 0) {
        announceBody();
        if (!self || m_finished)
            return;
    }
    const qint64 rest = bodyInSocket();
    if (rest > 0) {
        const QByteArray bytes = m_socket->read(rest);
        keepBody(bytes.constData(), bytes.size());
        if (m_reading == Reading::Body)
            m_bodyLeft -= bytes.size();
    }
    if (m_reading == Reading::Body && m_bodyLeft == 0) {
        answerComplete();
        return;
    }
    announceKept();
    if (self && !m_finished)
        failWithSocketError();
}

void HttpDownloadReply::announceBody()
{
    const QVariant length = header(QNetworkRequest::ContentLengthHeader);
    QPointer<HttpDownloadReply> self(this);
    emit downloadProgress(m_bodyRead + bytesAvailable(), length.isValid() ? length.toLongLong() : -1);
    if (self && !m_finished)
        emit readyRead();
}
