/*
 * Streams a network reply's body into a hidden temporary file, then moves that file over the
 * target on request. open() comes first and hooks up the reply; from then on the reply's signals
 * drive the writing. Success and failure both pass through finish(), which closes the file and
 * emits finished(). After an error the temporary file is gone and receivedFile() returns null, so
 * replaceTarget() is for a download that ended without one.
 */
#include "web/httpdownloadfile.h"

#include "core/errorprovider.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTimer>
#include <QtDebug>

#include <cstdio>

namespace {
// Read from the reply and written to the file at a time: the body never sits in memory whole.
constexpr qint64 ChunkBytes = 64 * 1024;
}

HttpDownloadFile::HttpDownloadFile(QObject *parent) : QObject(parent)
{
}

HttpDownloadFile::~HttpDownloadFile() = default;

std::unique_ptr<QTemporaryFile> HttpDownloadFile::makeSibling() const
{
    // The same folder keeps the later rename within one file system. A target "/data/a.bin" gives
    // the template "/data/.a.bin.XXXXXX.part", whose X's are filled in when the file is opened.
    const QFileInfo target(m_fileName);
    return std::make_unique<QTemporaryFile>(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                                            + QStringLiteral(".XXXXXX.part"));
}

StatusResult HttpDownloadFile::open(const QString &fileName, QNetworkReply *reply, bool overwrite)
{
    m_fileName = fileName;
    const QString source = QStringLiteral("HttpDownloadFile::open");
    const QFileInfo target(fileName);
    // Refusals here emit errorOccurred and finished before open() returns, so a caller that
    // connects later has to ask hasError(). m_reply is still unset, so the reply is not aborted.
    if (target.exists() && !overwrite) {
        setErrorResult(ErrorProvider::Helper().Warning(QStringLiteral("CGN_012"), source, {fileName}));
        return m_error;
    }
    if (target.isDir()) {
        setErrorResult(ErrorProvider::Helper().Warning(QStringLiteral("CGN_011"), source, {fileName}));
        return m_error;
    }
    m_file = makeSibling();
    if (fileName.isEmpty() || !m_file->open()) {
        m_file.reset();
        setErrorResult(ErrorProvider::Helper().Warning(QStringLiteral("CGN_009"), source, {fileName}));
        return m_error;
    }
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &HttpDownloadFile::replyReadRead);
    connect(reply, &QNetworkReply::finished, this, &HttpDownloadFile::replyFinished);
    // Bytes that arrived before the connections were made may bring no further readyRead, so one
    // read is queued for them.
    QTimer::singleShot(0, this, &HttpDownloadFile::replyReadRead);
    return ErrorProvider::Helper().Success();
}

void HttpDownloadFile::replyReadRead()
{
    if (!m_reply || !m_file || !m_file->isOpen() || hasError())
        return;
    // Drains all that is buffered: 150 KiB goes out as 65536, 65536 and 22528 bytes.
    while (m_reply->bytesAvailable() > 0) {
        const QByteArray chunk = m_reply->read(ChunkBytes);
        if (m_file->write(chunk) != chunk.size()) {
            qWarning() << "HttpDownloadFile: writing failed:" << m_file->errorString();
            setErrorResult(ErrorProvider::Helper().Warning(QStringLiteral("CGN_010"),
                                                           QStringLiteral("HttpDownloadFile::replyReadRead"),
                                                           {m_fileName}));
            return;
        }
    }
}

void HttpDownloadFile::replyFinished()
{
    replyReadRead();
    // What the system still holds in its buffers must reach the disk too.
    if (!hasError() && m_file && m_file->isOpen() && !m_file->flush()) {
        setErrorResult(ErrorProvider::Helper().Warning(QStringLiteral("CGN_010"),
                                                       QStringLiteral("HttpDownloadFile::replyReadRead"), {m_fileName}));
        return;
    }
    finish();
}

void HttpDownloadFile::setErrorResult(const StatusResult &result)
{
    // Stored before the signals, so their receivers already see hasError().
    m_error = result;
    emit errorOccurred(result);
    finish();
}

void HttpDownloadFile::finish()
{
    if (m_file && m_file->isOpen())
        m_file->close();
    if (hasError()) {
        // Destroying the temporary file also deletes it from disk. It goes before abort(), which
        // can emit the reply's finished signal at once; replyReadRead then finds no file to write
        // to.
        m_file.reset();
        if (m_reply && m_reply->isRunning())
            m_reply->abort();
    }
    m_finished = true;
    emit finished();
}

StatusResult HttpDownloadFile::replaceTarget(QTemporaryFile *source)
{
    source->close();
    // A temporary file is private to its owner; the target is an ordinary file.
    source->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (std::rename(QFile::encodeName(source->fileName()).constData(), QFile::encodeName(m_fileName).constData()) != 0) {
        return ErrorProvider::Helper().Warning(QStringLiteral("CGN_011"), QStringLiteral("HttpDownloadFile"),
                                               {m_fileName});
    }
    // The old name is no longer this object's to delete. After a failed rename auto-removal stays
    // on and clears the temporary file away.
    source->setAutoRemove(false);
    return ErrorProvider::Helper().Success();
}
