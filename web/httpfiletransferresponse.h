#pragma once

#include "core/serviceresponse.h"

#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>

#include "web/httpdownloadfile.h"
class QIODevice;
#include <QNetworkReply>

// The answer to a download or an upload. Progress counts the bytes moved against the download's
// announced length, or against the upload body's size. It finishes once: with the download
// file's error, a decompression error, "CGN_007" for a failed reply ("CGN_013" when the reply
// announced no length), or successfully once the file is in place.
class HttpFileTransferResponse : public ServiceResponse
{
    Q_OBJECT
    Q_PROPERTY(QString fileName READ fileName)
    Q_PROPERTY(int direction READ direction)

public:
    // The values of the device transfer workers' directions.
    enum TransferDirection { NoDirection = 0, Send = 1, Receive = 2 };

    explicit HttpFileTransferResponse(ServiceRequest *request, QObject *parent = nullptr);

    QString fileName() const { return m_fileName; }
    int direction() const { return m_direction; }
    QNetworkReply *reply() const { return m_reply; }

    // Takes the download file (and through it the reply) as its child.
    void download(QNetworkReply *reply, const QString &fileName, HttpDownloadFile *file);
    // Takes the opened body (and through it the reply) as its child.
    void upload(QNetworkReply *reply, const QString &fileName, QIODevice *body);
    // An upload whose body could not be opened: nothing is sent, the response fails on the
    // next turn of the event loop.
    void failUpload(const QString &fileName, QIODevice *body, const StatusResult &error);

private slots:
    void replyMetaDataChanged();
    void replyFinished();
    void replyProgress(qint64 done, qint64 networkTotal);
    void downloadFileFinished();

private:
    void handleFinish();
    StatusResult maybeDecompressReceived();

    QPointer<QNetworkReply> m_reply;
    QPointer<QIODevice> m_body;
    QPointer<HttpDownloadFile> m_downloadFile;
    QString m_fileName;
    int m_direction = NoDirection;
    int m_contentLength = 0;
    int m_total = 0;
    int m_received = 0;
};

Q_DECLARE_METATYPE(QList<HttpFileTransferResponse *>)
