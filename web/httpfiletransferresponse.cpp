/*
 * Follows one upload or download to a single end and reports its progress. download() or upload()
 * stores the direction and connects the reply's signals, and the slots lead to handleFinish(),
 * which picks the error or success. A download needs both the reply and its HttpDownloadFile to be
 * done, in whichever order they report. Its bytes then go over the target, through inflateFile()
 * first when the reply is marked gzip.
 */
#include "web/httpfiletransferresponse.h"

#include "core/errorprovider.h"
#include "web/httpdownloadfile.h"

#include <QNetworkReply>
#include <QTemporaryFile>
#include <QTimer>
#include <QtDebug>

#include <climits>
#include <zlib.h>

namespace {
constexpr int ChunkBytes = 64 * 1024;

// Inflates a zlib stream or a gzip file (the web service labels both "gzip") from one file into
// another a chunk at a time; false with nothing produced, on a damaged stream, or on a failed write
// (*writeFailed then says which).
bool inflateFile(QIODevice *in, QIODevice *out, bool *writeFailed)
{
    *writeFailed = false;
    // Zeroed because inflateInit2 reads the allocator fields, where null selects zlib's own, and
    // the input fields.
    z_stream stream{};
    // 15 + 32: a zlib or a gzip header, told apart by its first bytes.
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return false;
    QByteArray output(ChunkBytes, Qt::Uninitialized);
    qint64 produced = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // An empty read before the stream's end leaves status short of Z_STREAM_END, so a
        // truncated file is reported as damaged.
        QByteArray input = in->read(ChunkBytes);
        if (input.isEmpty())
            break;
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = uInt(input.size());
        // One input chunk can expand to many output chunks, so inflate runs again as long as it
        // fills the output buffer completely.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = uInt(output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR means that no progress was possible, for example when the last call
            // filled the buffer exactly and used up the input. It is not fatal: the next chunk
            // carries on.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                inflateEnd(&stream);
                return false;
            }
            // With 15536 of the 65536 bytes still free, 50000 were produced; the rest of the
            // buffer is uninitialized and must not be written.
            const qint64 count = output.size() - qint64(stream.avail_out);
            if (count > 0 && out->write(output.constData(), count) != count) {
                *writeFailed = true;
                inflateEnd(&stream);
                return false;
            }
            produced += count;
        } while (stream.avail_out == 0 && status != Z_STREAM_END);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END && produced > 0;
}
}

HttpFileTransferResponse::HttpFileTransferResponse(ServiceRequest *request, QObject *parent)
    : ServiceResponse(request, parent)
{
}

void HttpFileTransferResponse::download(QNetworkReply *reply, const QString &fileName, HttpDownloadFile *file)
{
    m_fileName = fileName;
    m_direction = Receive;
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, &HttpFileTransferResponse::replyFinished);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpFileTransferResponse::replyMetaDataChanged);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpFileTransferResponse::replyProgress);
    m_downloadFile = file;
    // The response owns the file and the file owns the reply, so deleting the response releases
    // all three.
    file->setParent(this);
    connect(file, &HttpDownloadFile::finished, this, &HttpFileTransferResponse::downloadFileFinished);
    reply->setParent(file);
    // A file refused in open() emitted finished() before the connection above existed. The end is
    // queued instead, which lets the caller connect to this response first.
    if (file->hasError())
        QTimer::singleShot(0, this, &HttpFileTransferResponse::downloadFileFinished);
}

void HttpFileTransferResponse::upload(QNetworkReply *reply, const QString &fileName, QIODevice *body)
{
    m_fileName = fileName;
    m_direction = Send;
    m_reply = reply;
    m_body = body;
    body->setParent(this);
    reply->setParent(body);
    // Progress is kept in int, so a 3 GiB body counts as 2147483647 bytes.
    m_total = int(qMin<qint64>(body->size(), INT_MAX));
    connect(reply, &QNetworkReply::finished, this, &HttpFileTransferResponse::replyFinished);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpFileTransferResponse::replyMetaDataChanged);
    connect(reply, &QNetworkReply::uploadProgress, this, &HttpFileTransferResponse::replyProgress);
}

void HttpFileTransferResponse::failUpload(const QString &fileName, QIODevice *body, const StatusResult &error)
{
    // m_reply and m_body stay null here, so reply() returns null for such a response.
    m_fileName = fileName;
    m_direction = Send;
    body->setParent(this);
    finishWithError(error, 0);
}

void HttpFileTransferResponse::replyMetaDataChanged()
{
    bool ok = false;
    // A missing header, or one that does not fit an int, gives 0. handleFinish() later uses that 0
    // to choose between "CGN_013" and "CGN_007".
    const int length = m_reply->rawHeader("Content-Length").toInt(&ok);
    m_contentLength = ok ? length : 0;
    // An upload counts against its own body; the reply's length is that of the server's answer.
    if (m_direction == Receive)
        m_total = m_contentLength;
    setProgress(m_received, m_total);
}

void HttpFileTransferResponse::replyProgress(qint64 done, qint64 networkTotal)
{
    // The network layer reports (0, 0) once an upload has ended, which is no progress.
    if (done == 0 && networkTotal == 0 && m_received > 0)
        return;
    m_received = int(qMin<qint64>(done, INT_MAX));
    setProgress(m_received, m_total);
}

void HttpFileTransferResponse::replyFinished()
{
    // An upload is over with its reply. A download whose file has not finished yet is left to
    // downloadFileFinished(), since the last bytes may still be unwritten.
    if (m_direction == Send)
        handleFinish();
    else if (m_direction == Receive && m_downloadFile && m_downloadFile->isFinished())
        handleFinish();
    else if (m_direction == NoDirection)
        qWarning() << "HttpFileTransferResponse: no direction set.";
}

void HttpFileTransferResponse::downloadFileFinished()
{
    // The counterpart of replyFinished(): a file without error has to wait for a reply that is
    // still running, while a file error ends the response at once.
    if (m_downloadFile && (m_downloadFile->hasError() || !m_reply || !m_reply->isRunning()))
        handleFinish();
}

void HttpFileTransferResponse::handleFinish()
{
    // The file's and the reply's finished signals can both lead here; the first one settles the
    // result.
    if (isFinished())
        return;
    if (m_direction == Send && m_body)
        m_body->close();
    // Checked before the reply's own error: a failed write aborts the reply, which then carries an
    // error too, and the write failure is the cause worth reporting.
    if (m_direction == Receive && m_downloadFile && m_downloadFile->hasError()) {
        finishWithError(m_downloadFile->errorResult());
        return;
    }
    if (m_reply && m_reply->error() != QNetworkReply::NoError) {
        const QString source = QStringLiteral("HttpFileTransferResponse");
        if (m_contentLength != 0)
            finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CGN_007"), source,
                                                            {int(m_reply->error()), m_reply->errorString()}));
        else
            finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CGN_013"), source, {m_fileName}));
        return;
    }
    if (m_direction == Receive) {
        // The target is replaced before success is announced, so receivers of the finished signal
        // find the new file in place.
        const StatusResult placed = maybeDecompressReceived();
        if (placed.isFailure()) {
            finishWithError(placed);
            return;
        }
    }
    finish();
}

StatusResult HttpFileTransferResponse::maybeDecompressReceived()
{
    QTemporaryFile *received = m_downloadFile->receivedFile();
    // Without this exact header value the received bytes are the final content and are moved as
    // they are.
    if (m_reply->rawHeader("Content-Encoding") != "gzip")
        return m_downloadFile->replaceTarget(received);

    const QString source = QStringLiteral("HttpFileTransferResponse");
    const QString url = m_reply->url().toString();
    const QByteArray lengthText = m_reply->rawHeader("Decompressed-Length");
    if (lengthText.isEmpty())
        return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_001"), source, {url});
    bool ok = false;
    // Only a check that the server knows what it sends: nothing is allocated by this number.
    const qint64 length = lengthText.toLongLong(&ok);
    // Text such as "12a" or "0" is refused with "HTTP_002", while a missing header was already
    // "HTTP_001".
    if (!ok || length == 0)
        return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_002"), source, {url, QString::fromLatin1(lengthText)});

    // Held by a local pointer, so each early return below deletes the partly written file and
    // leaves the target alone.
    std::unique_ptr<QTemporaryFile> inflated = m_downloadFile->makeSibling();
    // The received file was closed when the download finished; opening it again reads from its
    // first byte.
    if (!received->open() || !inflated->open())
        return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_005"), source, {url, m_fileName});
    bool writeFailed = false;
    const bool done = inflateFile(received, inflated.get(), &writeFailed);
    // Comes before the test for a damaged stream, because inflateFile() returns false for a failed
    // write as well. The flush brings out a late write error, such as a full disk, before the
    // target is touched.
    if (writeFailed || (done && !inflated->flush()))
        return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_005"), source, {url, m_fileName});
    if (!done)
        return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_003"), source, {url});
    // The compressed file stays with m_downloadFile and is removed together with it.
    return m_downloadFile->replaceTarget(inflated.get());
}
