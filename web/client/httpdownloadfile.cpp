#include "web/client/httpdownloadfile.h"

#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "platform/datafolder.h"
#include "web/client/temporaryfileplacement.h"
#include "web/client/temporaryfileremoval.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTimer>
#include <QtDebug>

#include <cstring>

#include <sys/statvfs.h>

namespace {
// Read from the reply and written to the file at a time: the body never sits in memory whole.
// The reply reads from the connection straight into this buffer, a system call per read: at
// 1 MiB a plain download ran at 1.5-2 times curl's rate where 64 KiB gave 1.0-1.3 times
// (bench/httpclientbench, 8 pairs each).
constexpr qint64 ChunkBytes = 1024 * 1024;
constexpr qint64 MiB = 1024 * 1024;
// Room for the log, the settings and other programs when a download fills the disk.
constexpr qint64 DefaultFreeSpaceMarginBytes = 64 * MiB;
// The free space is looked at again after this much was written: others write to the disk too.
constexpr qint64 RecheckFreeSpaceBytes = 16 * MiB;
qint64 g_freeSpaceMarginBytes = DefaultFreeSpaceMarginBytes;

qint64 freeBytes(const QString &folder)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return 0;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}
} // namespace

qint64 HttpDownloadFile::freeSpaceMarginBytes()
{
    return g_freeSpaceMarginBytes;
}

void HttpDownloadFile::setFreeSpaceMarginBytes(qint64 bytes)
{
    g_freeSpaceMarginBytes = bytes;
}

qint64 HttpDownloadFile::maximumBytes()
{
    return qint64(FerrowSettings::Instance()->maximumDownloadMiB()) * MiB;
}

HttpDownloadFile::HttpDownloadFile(QObject *parent) : QObject(parent) { }

HttpDownloadFile::~HttpDownloadFile()
{
    TemporaryFileRemoval::discard(std::move(m_file));
}

std::unique_ptr<QTemporaryFile> HttpDownloadFile::makeSibling() const
{
    const QFileInfo target(m_fileName);
    return std::make_unique<QTemporaryFile>(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                                            + QStringLiteral(".XXXXXX.part"));
}

StatusResult HttpDownloadFile::open(const QString &fileName, QNetworkReply *reply, bool overwrite)
{
    m_fileName = fileName;
    const QString source = QStringLiteral("HttpDownloadFile::open");
    const QFileInfo target(fileName);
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
    listenTo(reply);
    return ErrorProvider::Helper().Success();
}

void HttpDownloadFile::listenTo(QNetworkReply *reply)
{
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &HttpDownloadFile::replyReadRead);
    connect(reply, &QNetworkReply::finished, this, &HttpDownloadFile::replyFinished);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpDownloadFile::replyMetaDataChanged);
    QTimer::singleShot(0, this, &HttpDownloadFile::replyReadRead);
}

void HttpDownloadFile::follow(QNetworkReply *reply)
{
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->deleteLater();
    }
    // A failed restart ends the download: the new reply goes with it.
    m_reply = reply;
    if (restart())
        listenTo(reply);
}

void HttpDownloadFile::fail(const StatusResult &result)
{
    if (!m_finished)
        setErrorResult(result);
}

void HttpDownloadFile::replyReadRead()
{
    if (!m_reply || !m_file || !m_file->isOpen() || hasError() || m_finished)
        return;
    if (m_chunk.isEmpty())
        m_chunk.resize(int(ChunkBytes));
    while (m_reply->bytesAvailable() > 0) {
        const qint64 count = m_reply->read(m_chunk.data(), ChunkBytes);
        if (count <= 0)
            break;
        const qint64 size = m_received + count;
        if (m_announced >= 0 && size > m_announced) {
            qWarning() << "HttpDownloadFile: the body is longer than its Content-Length" << m_announced;
            setErrorResult(ErrorProvider::Helper().Warning(
                QStringLiteral("HTTP_008"), QStringLiteral("HttpDownloadFile"), {m_fileName, m_announced}));
            return;
        }
        const StatusResult room = allowGrowth(size, count);
        if (room.isFailure()) {
            setErrorResult(room);
            return;
        }
        m_received = size;
        if (m_file->write(m_chunk.constData(), count) != count) {
            qWarning() << "HttpDownloadFile: writing failed:" << m_file->errorString();
            setErrorResult(ErrorProvider::Helper().Warning(
                QStringLiteral("CGN_010"), QStringLiteral("HttpDownloadFile::replyReadRead"), {m_fileName}));
            return;
        }
    }
}

void HttpDownloadFile::replyMetaDataChanged()
{
    if (!m_reply || hasError())
        return;
    // Only the final answer's length counts: a redirect's own body is not the file's.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool ok = false;
    const qint64 length = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    if (status < 200 || status > 299 || !ok || length < 0) {
        m_announced = -1;
        return;
    }
    m_announced = length;
    // Refused before the first byte: nothing of it would be kept.
    const StatusResult room = allowGrowth(length, length);
    m_room = -1;
    if (room.isFailure())
        setErrorResult(room);
}

StatusResult HttpDownloadFile::allowGrowth(qint64 size, qint64 growth)
{
    const QString source = QStringLiteral("HttpDownloadFile");
    if (size > maximumBytes()) {
        qWarning() << "HttpDownloadFile: the download passes the maximum size of" << maximumBytes()
                   << "bytes:" << m_fileName;
        return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_009"), source, {m_fileName, maximumBytes()});
    }
    m_sinceRoomCheck += growth;
    if (m_room < growth || m_sinceRoomCheck > RecheckFreeSpaceBytes) {
        m_room = freeBytes(QFileInfo(m_fileName).absolutePath()) - g_freeSpaceMarginBytes;
        m_sinceRoomCheck = growth;
    }
    if (m_room < growth) {
        qWarning() << "HttpDownloadFile: the download would leave less than" << g_freeSpaceMarginBytes
                   << "bytes free:" << m_fileName;
        return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_010"), source,
                                               {m_fileName, g_freeSpaceMarginBytes});
    }
    m_room -= growth;
    return ErrorProvider::Helper().Success();
}

bool HttpDownloadFile::restart()
{
    m_announced = -1;
    m_received = 0;
    if (!m_file || !m_file->isOpen() || m_file->size() == 0)
        return true;
    // What was received (a redirect's own page, as long as the server liked) goes with its file
    // on the removal thread: emptying the file here would free its blocks on the GUI thread.
    TemporaryFileRemoval::discard(std::move(m_file));
    m_file = makeSibling();
    if (!m_file->open()) {
        m_file.reset();
        setErrorResult(ErrorProvider::Helper().Warning(QStringLiteral("CGN_009"), QStringLiteral("HttpDownloadFile"),
                                                       {m_fileName}));
        return false;
    }
    return true;
}

void HttpDownloadFile::replyFinished()
{
    const int status = m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const QByteArray location = m_reply ? m_reply->rawHeader("Location") : QByteArray();
    const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!hasError() && isRedirect && !location.isEmpty() && m_reply->error() == QNetworkReply::NoError) {
        // The redirect's own page is no part of the file.
        if (!restart())
            return;
        emit redirected(m_reply->url().resolved(QUrl::fromEncoded(location.trimmed())));
        return;
    }
    replyReadRead();
    // What the system still holds in its buffers must reach the disk too.
    if (!hasError() && m_file && m_file->isOpen() && !m_file->flush()) {
        setErrorResult(ErrorProvider::Helper().Warning(
            QStringLiteral("CGN_010"), QStringLiteral("HttpDownloadFile::replyReadRead"), {m_fileName}));
        return;
    }
    finish();
}

void HttpDownloadFile::setErrorResult(const StatusResult &result)
{
    m_error = result;
    emit errorOccurred(result);
    finish();
}

void HttpDownloadFile::finish()
{
    if (hasError()) {
        TemporaryFileRemoval::discard(std::move(m_file));
        if (m_reply && m_reply->isRunning())
            m_reply->abort();
    } else if (m_file && m_file->isOpen()) {
        // Open, at its start: read from there when it is inflated, and put in place by its
        // descriptor (TemporaryFilePlacement).
        m_file->seek(0);
    }
    m_chunk.clear();
    m_finished = true;
    emit finished();
}

void HttpDownloadFile::replaceTarget(std::unique_ptr<QTemporaryFile> source,
                                     std::function<void(const StatusResult &)> done)
{
    // A temporary file is private to its owner; the target gets the mode a plainly written file
    // would (a private file stays private).
    const QString fileName = m_fileName;
    TemporaryFilePlacement::place(std::move(source), fileName, DataFolder::modeForReplacingFile(fileName), this,
                                  [fileName, done](const TemporaryFilePlacement::Outcome &outcome) {
                                      if (outcome.modeError != 0)
                                          qWarning().noquote()
                                              << "HttpDownloadFile: could not set the mode of the file for" << fileName
                                              << ":" << std::strerror(outcome.modeError);
                                      if (outcome.renameError == 0) {
                                          done(ErrorProvider::Helper().Success());
                                          return;
                                      }
                                      qWarning().noquote() << "HttpDownloadFile: could not put the download in place of"
                                                           << fileName << ":" << std::strerror(outcome.renameError);
                                      done(ErrorProvider::Helper().Warning(
                                          QStringLiteral("CGN_011"), QStringLiteral("HttpDownloadFile"), {fileName}));
                                  });
}
