#pragma once

#include "core/statusresult.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <memory>

#include <QNetworkReply>

// Moves the body of a download into a temporary file beside the target while it arrives. The
// target itself changes only when the whole download has succeeded (replaceTarget), so a failed
// or cut download, an error page or a full disk leave the old file as it was and nothing beside it.
//
// Whatever the server sends, the file stays bounded: a body longer than its Content-Length fails
// with "HTTP_008", one past the maximum download size ("maximumDownloadMiB") with "HTTP_009", one
// that would leave less than freeSpaceMarginBytes() free in the target's file system with
// "HTTP_010"; an announced length fails the same way before anything is written.
class HttpDownloadFile : public QObject
{
    Q_OBJECT

public:
    // Free space a download always leaves to the rest of the system (64 MiB); tests change it.
    static qint64 freeSpaceMarginBytes();
    static void setFreeSpaceMarginBytes(qint64 bytes);
    // The largest file a download may write, from the setting "maximumDownloadMiB".
    static qint64 maximumBytes();

    explicit HttpDownloadFile(QObject *parent = nullptr);
    ~HttpDownloadFile() override;

    // Starts receiving the reply's body. With overwrite false an existing target is refused
    // ("CGN_012"); a folder in its place can never be replaced ("CGN_011"); a temporary file that
    // cannot be made beside it gives "CGN_009".
    StatusResult open(const QString &fileName, QNetworkReply *reply, bool overwrite);

    QString fileName() const { return m_fileName; }
    // The received bytes, once finished without error.
    QTemporaryFile *receivedFile() const { return m_file.get(); }
    bool hasError() const { return !m_error.isNull(); }
    StatusResult errorResult() const { return m_error; }
    bool isFinished() const { return m_finished; }

    // A temporary file beside the target, for bytes made from the received ones.
    std::unique_ptr<QTemporaryFile> makeSibling() const;
    // The received bytes' file, taken from this object.
    std::unique_ptr<QTemporaryFile> takeReceivedFile() { return std::move(m_file); }
    // Puts `source` in place of the target in one step, with the mode of the file it replaces,
    // else the one the umask gives a new file, off the GUI thread where that costs time
    // (TemporaryFilePlacement). `done` gets success, or "CGN_011" when it cannot be (and the
    // source is gone), on this thread; not at all once this object is gone.
    void replaceTarget(std::unique_ptr<QTemporaryFile> source, std::function<void(const StatusResult &)> done);
    // Whether a file beside the target may grow to `size` bytes, `growth` of them new: success,
    // or "HTTP_009" past the maximum, "HTTP_010" past the free space less the margin.
    StatusResult allowGrowth(qint64 size, qint64 growth);
    // Receives the body of the reply that follows a redirect, from its start.
    void follow(QNetworkReply *reply);
    // Ends the download with the error: the temporary file goes (off the GUI thread, see
    // TemporaryFileRemoval), the reply is aborted.
    void fail(const StatusResult &result);

signals:
    void errorOccurred(const StatusResult &result);
    void finished();
    // The reply ended on a redirect to the URL (absolute); nothing of its body was kept. The
    // download goes on with follow(), or ends with fail().
    void redirected(const QUrl &url);

private slots:
    void replyFinished();
    void replyReadRead();
    void replyMetaDataChanged();

private:
    void setErrorResult(const StatusResult &result);
    void listenTo(QNetworkReply *reply);
    // Starts the file again, empty; false (and the download failed) when no new one can be made.
    bool restart();
    void finish();

    QString m_fileName;
    std::unique_ptr<QTemporaryFile> m_file;
    // What one read takes from the reply, kept for the transfer: a buffer made for every read
    // costs an allocation and fresh pages each time; released when the download ends.
    QByteArray m_chunk;
    QPointer<QNetworkReply> m_reply;
    StatusResult m_error;
    bool m_finished = false;
    // The reply's Content-Length, -1 while none was announced.
    qint64 m_announced = -1;
    qint64 m_received = 0;
    // Bytes that may still be written before the free space is looked at again.
    qint64 m_room = -1;
    qint64 m_sinceRoomCheck = 0;
};
