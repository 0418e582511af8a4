#include "web/client/httpdownloadreply.h"

#include "web/client/httpstreamsocket.h"

#include <QNetworkAccessManager>

#include <algorithm>

HttpDownloadReply::HttpDownloadReply(const QNetworkRequest &request, QNetworkCookieJar *cookies, QObject *parent)
    : HttpDirectReply(request, QNetworkAccessManager::GetOperation, "GET", cookies, parent)
{
}

bool HttpDownloadReply::bodyStaysInSocket() const
{
    return m_reading == Reading::Body || m_reading == Reading::UntilClose;
}

bool HttpDownloadReply::bodyWaits() const
{
    return m_socket && !m_finished && !m_socketEnded && m_readable && bodyStaysInSocket()
        && (m_reading == Reading::UntilClose || m_bodyLeft > 0);
}

bool HttpDownloadReply::keptIsFull() const
{
    return readBufferSize() > 0 && keptUnread() >= readBufferSize();
}

qint64 HttpDownloadReply::bytesAvailable() const
{
    return HttpDirectReply::bytesAvailable() + (bodyWaits() ? 1 : 0);
}

qint64 HttpDownloadReply::readData(char *data, qint64 maxSize)
{
    // What was read with the head comes first; the rest of the body goes from the connection
    // straight into the reader's buffer.
    if (keptUnread() > 0 || !bodyWaits()) {
        const qint64 count = HttpDirectReply::readData(data, maxSize);
        m_bodyRead += std::max<qint64>(count, 0);
        return count;
    }
    const qint64 wanted = m_reading == Reading::Body ? std::min(maxSize, m_bodyLeft) : maxSize;
    const qint64 count = m_socket->read(data, wanted);
    if (count <= 0) {
        if (count < 0)
            socketEndedOnRead();
        else
            m_readable = false;
        return 0;
    }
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
    if (m_reading == Reading::Body && m_bodyLeft == 0) {
        reportProgress();
        answerComplete();
        return;
    }
    QPointer<HttpDownloadReply> self(this);
    if (m_socketEnded) {
        // The connection's end before the body's (or, without a length, as its end): what was
        // kept goes to the reader first.
        announceKept();
        if (self && !m_finished)
            failWithSocketError();
        return;
    }
    announceBody();
    if (!self || m_finished || !bodyWaits() || keptIsFull())
        return;
    // The reader left bytes in the connection (it reads later, or only at the end): they are
    // kept for it a slice a turn, as far as the read bound, as the network layer's reply held them.
    const qint64 room = readBufferSize() > 0 ? readBufferSize() - keptUnread() : ChunkedSliceBytes;
    qint64 wanted = std::min(room, ChunkedSliceBytes);
    if (m_reading == Reading::Body)
        wanted = std::min(wanted, m_bodyLeft);
    const qint64 kept = keepFromSocket(wanted);
    if (kept > 0) {
        if (m_reading == Reading::Body)
            m_bodyLeft -= kept;
        readAgainLater();
    }
}

void HttpDownloadReply::announceBody()
{
    QPointer<HttpDownloadReply> self(this);
    emit readyRead();
    if (self && !m_finished)
        reportProgress();
}

void HttpDownloadReply::reportProgress()
{
    const QVariant length = header(QNetworkRequest::ContentLengthHeader);
    emit downloadProgress(m_bodyRead + keptUnread(), length.isValid() ? length.toLongLong() : -1);
}
