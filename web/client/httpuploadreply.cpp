#include "web/client/httpuploadreply.h"

#include "core/wrappedfile.h"
#include "web/client/httpresponse.h"
#include "web/client/httpstreamsocket.h"

#include <QFile>
#include <QNetworkAccessManager>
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
    // The user may delete the reply inside uploadProgress().
    QPointer<HttpUploadReply> self(this);
    while (!m_finished && writeOut() && m_bodyQueued < m_bodySize) {
        if (!m_body) {
            finishTransfer(UnknownNetworkError, QStringLiteral("The upload body is gone"));
            return;
        }
        const bool sent = sendFilePart();
        if (!self)
            return;
        if (sent)
            continue;
        if (m_finished || m_waitsForFile)
            return;
        const qint64 wanted = std::min(BodyBlockBytes, m_bodySize - m_bodyQueued);
        // One block kept for the transfer: the connection takes it from here, no copy of it.
        m_out.resize(int(wanted));
        m_outPos = 0;
        const qint64 got = m_body->read(m_out.data(), wanted);
        if (got <= 0) {
            failCutShort();
            return;
        }
        m_out.resize(int(got));
        m_bodyQueued += got;
    }
}

bool HttpUploadReply::sendFilePart()
{
    m_waitsForFile = false;
    const auto *wrapped = qobject_cast<WrappedFile *>(m_body.data());
    const auto *file = wrapped ? qobject_cast<QFile *>(wrapped->wrappedDevice()) : nullptr;
    if (!file || file->handle() < 0 || !m_socket->canSendFile())
        return false;
    // The file's part of the body goes from the file to the connection by the system, never
    // through the program's memory; the header and the footer around it are read as before.
    const qint64 position = m_bodyStart + m_bodyQueued;
    const qint64 fileStart = wrapped->header().size();
    const qint64 fileEnd = fileStart + wrapped->wrappedFileSize();
    if (position < fileStart || position >= fileEnd)
        return false;
    const qint64 sent = m_socket->sendFile(file->handle(), position - fileStart, fileEnd - position);
    if (sent > 0) {
        QPointer<HttpUploadReply> self(this);
        m_bodyQueued += sent;
        requestBytesTaken(sent);
        if (!self)
            return false;
        // Read on from here once the file's part is out: the footer.
        if (!m_finished && m_bodyQueued < m_bodySize && !m_body->seek(m_bodyStart + m_bodyQueued))
            failCutShort();
        return !m_finished;
    }
    if (sent == 0 && m_socket->fileEnded())
        failCutShort();
    // Otherwise the connection waits (writable() follows) or failed (errorOccurred() follows).
    m_waitsForFile = true;
    return false;
}

void HttpUploadReply::failCutShort()
{
    // The body promised more than it gives (a file cut short while it is sent): the server would
    // wait for bytes that never come.
    finishTransfer(
        UnknownNetworkError,
        QStringLiteral("Could not read the upload body after %1 of %2 bytes").arg(m_bodyQueued).arg(m_bodySize));
}

void HttpUploadReply::requestBytesWritten()
{
    const qint64 sent = std::clamp(m_written - qint64(m_head.size()), qint64(0), m_bodySize);
    if (sent != m_progressed) {
        m_progressed = sent;
        emit uploadProgress(sent, m_bodySize);
    }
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
