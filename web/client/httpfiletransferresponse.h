#pragma once

#include "core/serviceresponse.h"
#include "core/transferdirection.h"

#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>

#include "web/client/httpbodyinflater.h"
#include "web/client/httpdownloadfile.h"

#include <functional>
#include <memory>

class QIODevice;
class QTemporaryFile;
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkReply>
#include <QTimer>

// The answer to a download or an upload. Progress counts the bytes moved against the download's
// announced length, or against the upload body's size. It finishes once: with the download
// file's error, a refused redirect or connection ("HTTP_006"), too many redirects ("HTTP_012"), a
// redirect from https to plain http ("HTTP_019"), a decompression error (looked at before the
// reply's own failure), "CGN_007" for a failed reply (its number and text name the cause, the
// same for downloads and uploads), "HTTP_013" for a transfer whose final status is not 2xx,
// "HTTP_014" for an upload's answer longer than a reply may be, or successfully once the file is
// in place or sent. Its temporary files go off the GUI thread as it ends.
//
// A download follows at most maxRedirects() redirects, each to a URL the transfer rules allow.
//
// Besides the time-out on silence, a transfer is held to maximumTransferMs() of its size (for a
// download its Content-Length once announced, until then the largest allowed; for an upload its
// body's) from when its request goes out to its end: one still running then is aborted with
// "HTTP_018".
class HttpFileTransferResponse : public ServiceResponse
{
    Q_OBJECT
    Q_PROPERTY(QString fileName READ fileName)
    Q_PROPERTY(int direction READ direction)

public:
    explicit HttpFileTransferResponse(ServiceRequest *request, QObject *parent = nullptr);
    ~HttpFileTransferResponse() override;

    static constexpr int MaxRedirects = 5;
    // The slowest line a transfer is given time for: 1.2 Mbit/s, a poor mobile link. A transfer
    // slower than that is being dripped, not sent.
    static constexpr qint64 DefaultSlowestBytesPerSecond = 150 * 1000;
    // Time beside the bytes: connecting, redirects, and a server's pauses short of the silence
    // time-out.
    static constexpr int DefaultTransferAllowanceMs = 10 * 60 * 1000;
    // The most a transfer of `bytes` may take: the allowance and the bytes at the slowest rate
    // (for the largest download by default, 2 GiB, some four hours), at most INT_MAX.
    static int maximumTransferMs(qint64 bytes);
    // Tests shorten the allowance and raise the rate; they count for transfers started afterwards.
    static void setTransferAllowanceMs(int milliseconds);
    static void setSlowestBytesPerSecond(qint64 bytesPerSecond);

    QString fileName() const { return m_fileName; }
    int direction() const { return m_direction; }
    QNetworkReply *reply() const { return m_reply; }

    // Starts a GET of a URL as a download reply.
    // inwardAllowed: the inward addresses the transfer URL check allowed the URL to reach.
    using Fetch = std::function<QNetworkReply *(const QUrl &url, const QList<QHostAddress> &inwardAllowed)>;
    // Takes the download file (and through it the reply) as its child. ownPorts: the ports a
    // redirect may not lead to on the loopback address; fetch: how a redirect is followed
    // (without it none is).
    void download(QNetworkReply *reply, const QString &fileName, HttpDownloadFile *file,
                  const QList<int> &ownPorts = {}, Fetch fetch = Fetch());
    // Takes the opened body (and through it the reply) as its child.
    void upload(QNetworkReply *reply, const QString &fileName, QIODevice *body);
    // An upload whose body could not be opened: nothing is sent, the response fails on the
    // next turn of the event loop.
    void failUpload(const QString &fileName, QIODevice *body, const StatusResult &error);
    // A download refused before anything was asked of the network.
    void failDownload(const QString &fileName, const StatusResult &error);
    // Closes the connection and finishes with `reason`: nothing of the transfer reaches its file
    // afterwards, and what it had received is dropped.
    void abort(const StatusResult &reason) override;

private slots:
    void replyMetaDataChanged();
    void replyFinished();
    void replyProgress(qint64 done, qint64 networkTotal);
    void downloadFileFinished();
    void downloadRedirected(const QUrl &url);
    void inflaterFinished();
    void transferTookTooLong();

private:
    void listenTo(QNetworkReply *reply);
    void handleFinish();
    void finishUpload();
    // Puts the received (or inflated) file in place of the target, then finishes.
    void placeDownload();
    // Starts inflating a body labelled compressed; a failure when its label or files forbid it.
    StatusResult startInflatingIfCompressed();
    void dropTemporaryFiles();
    StatusResult finalStatus() const;
    // Starts the bound on the transfer's time once its request goes out (see HttpClientNetwork).
    void holdToMaximumTime(QNetworkReply *reply, qint64 bytes);
    // Bounds the transfer to the time `bytes` may take, from when its request went out.
    void boundTimeTo(qint64 bytes);
    // "CGN_007" with the reply's cause, or "HTTP_006" for a connection to an address refused.
    StatusResult replyFailure() const;

    QPointer<QNetworkReply> m_reply;
    QPointer<QIODevice> m_body;
    QPointer<HttpDownloadFile> m_downloadFile;
    QList<int> m_ownPorts;
    Fetch m_fetch;
    int m_redirects = 0;
    // Declared before the inflater, which writes into it: destroyed after it.
    std::unique_ptr<QTemporaryFile> m_inflated;
    std::unique_ptr<HttpBodyInflater> m_inflater;
    // The file is being put in place: nothing stops the transfer any more.
    bool m_placing = false;
    QString m_fileName;
    int m_direction = FileTransfer::NoDirection;
    int m_contentLength = 0;
    int m_total = 0;
    int m_received = 0;
    QTimer m_deadline;
    // The bound in force, counted from when the transfer's request went out.
    int m_allowedMs = 0;
    QElapsedTimer m_sinceStart;
};

Q_DECLARE_METATYPE(QList<HttpFileTransferResponse *>)
