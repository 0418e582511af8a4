#include "web/client/httpuploadreply.h"

#include "web/client/httpresponse.h"

#include <QNetworkAccessManager>
#include <QSslSocket>
#include <QtDebug>

#include <algorithm>

HttpUploadReply::HttpUploadReply(const QNetworkRequest &request, QIODevice *body, QNetworkCookieJar *cookies,
                                 QObject *parent)
    : HttpDirectReply(request, QNetworkAccessManager::PostOperation, "POST", cookies, parent), m_body(body),
      m_bodyStart(body ? body->pos() : 0), m_bodySize(body ? body->size() - body->pos() : 0)
{
}

QByteArray HttpUploadReply::requestHead(const QNetworkRequest &request, bool throughHttpProxy)
{
    return HttpDirectReply::requestHead("POST", request, throughHttpProxy);
}

qint64 HttpUploadReply::maximumAnswerBytes()
{
    return HttpResponse::maximumBodyBytes();
}

bool HttpUploadReply::readyToStart()
{
    if (m_body)
        return true;
    finishTransfer(UnknownNetworkError, QStringLiteral("The upload body is gone"));
    return false;
}

void HttpUploadReply::requestWritable()
{
    sendBody();
}

void HttpUploadReply::sendBody()
{
    // On an encrypted socket bytesToWrite() counts only what waits to be encrypted: the
    // encrypted bytes wait in a buffer of their own, which would otherwise take the whole file.
    const auto *ssl = qobject_cast<const QSslSocket *>(m_socket);
    const auto waiting = [this, ssl] { return m_socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0); };
    const qint64 blockBytes = ssl ? TlsBodyBlockBytes : BodyBlockBytes;
    const qint64 writeAheadBytes = ssl ? TlsWriteAheadBytes : WriteAheadBytes;
    while (!m_finished && m_bodyQueued < m_bodySize && waiting() < writeAheadBytes) {
        if (!m_body) {
            finishTransfer(UnknownNetworkError, QStringLiteral("The upload body is gone"));
            return;
        }
        const qint64 wanted = std::min(blockBytes, m_bodySize - m_bodyQueued);
        // A block of its own each time: the socket keeps it as it is, not a copy of it.
        QByteArray block(int(wanted), Qt::Uninitialized);
        const qint64 got = m_body->read(block.data(), wanted);
        if (got <= 0) {
            // The body promised more than it gives (a file cut short while it is sent): the
            // server would wait for bytes that never come.
            finishTransfer(UnknownNetworkError,
                           QStringLiteral("Could not read the upload body after %1 of %2 bytes")
                               .arg(m_bodyQueued)
                               .arg(m_bodySize));
            return;
        }
        block.resize(int(got));
        m_socket->write(block);
        m_bodyQueued += got;
    }
}

void HttpUploadReply::requestBytesWritten()
{
    const qint64 sent = std::clamp(m_written - qint64(m_head.size()), qint64(0), m_bodySize);
    if (sent != m_progressed) {
        m_progressed = sent;
        QPointer<HttpUploadReply> self(this);
        emit uploadProgress(sent, m_bodySize);
        if (!self)
            return;
    }
    sendBody();
}

bool HttpUploadReply::rewindRequest()
{
    if (!m_body || !m_body->seek(m_bodyStart))
        return false;
    m_bodyQueued = 0;
    m_answerBytes = 0;
    return true;
}

bool HttpUploadReply::answerBytesTaken(qint64 count)
{
    m_answerBytes += count;
    if (m_answerBytes <= maximumAnswerBytes())
        return true;
    qWarning().noquote() << "HttpUploadReply: the answer from" << url().toString(QUrl::RemoveUserInfo).left(300)
                         << "passes" << maximumAnswerBytes() << "bytes";
    m_answerTooLong = true;
    finishTransfer(ProtocolFailure, QStringLiteral("Data corrupted"));
    return false;
}
