#pragma once

#include "core/statusresult.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryFile>

#include <memory>

#include <QNetworkReply>

// Moves the body of a download into a temporary file beside the target while it arrives. The
// target itself changes only when the whole download has succeeded (replaceTarget), so a failed
// or cut download, an error page or a full disk leave the old file as it was and nothing beside it.
class HttpDownloadFile : public QObject
{
    Q_OBJECT

public:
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
    // Puts the file at `path` in place of the target in one step ("CGN_011" when it cannot).
    StatusResult replaceTarget(QTemporaryFile *source);

signals:
    void errorOccurred(const StatusResult &result);
    void finished();

private slots:
    void replyFinished();
    void replyReadRead();

private:
    void setErrorResult(const StatusResult &result);
    void finish();

    QString m_fileName;
    std::unique_ptr<QTemporaryFile> m_file;
    QPointer<QNetworkReply> m_reply;
    StatusResult m_error;
    bool m_finished = false;
};
