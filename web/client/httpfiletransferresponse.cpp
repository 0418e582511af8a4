#include "web/client/httpfiletransferresponse.h"

#include "core/errorprovider.h"
#include "web/client/httpclientnetwork.h"
#include "web/client/httpcurlreply.h"
#include "web/client/httpdownloadfile.h"
#include "web/client/httpresponse.h"
#include "web/client/httptransferurlcheck.h"
#include "web/client/httpuploadreply.h"
#include "web/client/temporaryfileremoval.h"

#include <QNetworkReply>
#include <QTemporaryFile>
#include <QTimer>
#include <QtDebug>

#include <climits>
#include <memory>

namespace {
int g_transferAllowanceMs = HttpFileTransferResponse::DefaultTransferAllowanceMs;
qint64 g_slowestBytesPerSecond = HttpFileTransferResponse::DefaultSlowestBytesPerSecond;
}

int HttpFileTransferResponse::maximumTransferMs(qint64 bytes)
{
    // Sizes stay far below 2^53 bytes (the largest download setting allows 2^51): no overflow.
    const qint64 milliseconds = g_transferAllowanceMs + qMax<qint64>(bytes, 0) * 1000 / g_slowestBytesPerSecond;
    return int(qMin<qint64>(milliseconds, INT_MAX));
}

void HttpFileTransferResponse::setSlowestBytesPerSecond(qint64 bytesPerSecond)
{
    g_slowestBytesPerSecond = qMax<qint64>(bytesPerSecond, 1);
}

void HttpFileTransferResponse::setTransferAllowanceMs(int milliseconds)
{
    g_transferAllowanceMs = milliseconds;
}

HttpFileTransferResponse::HttpFileTransferResponse(ServiceRequest *request, QObject *parent)
    : ServiceResponse(request, parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &HttpFileTransferResponse::transferTookTooLong);
    connect(this, &ServiceResponse::finished, &m_deadline, &QTimer::stop);
}

HttpFileTransferResponse::~HttpFileTransferResponse()
{
    m_inflater.reset();
    TemporaryFileRemoval::discard(std::move(m_inflated));
}

void HttpFileTransferResponse::transferTookTooLong()
{
    if (isFinished())
        return;
    qWarning() << "HttpFileTransferResponse: the transfer of" << m_fileName << "is still running after" << m_allowedMs
               << "ms";
    abort(ErrorProvider::Helper().Warning(QStringLiteral("HTTP_018"), QStringLiteral("HttpFileTransferResponse"),
                                          {m_fileName, m_allowedMs}));
}

void HttpFileTransferResponse::boundTimeTo(qint64 bytes)
{
    m_allowedMs = maximumTransferMs(bytes);
    if (!m_sinceStart.isValid())
        return;
    m_deadline.start(int(qMax<qint64>(m_allowedMs - m_sinceStart.elapsed(), 0)));
}

void HttpFileTransferResponse::holdToMaximumTime(QNetworkReply *reply, qint64 bytes)
{
    m_allowedMs = maximumTransferMs(bytes);
    m_deadline.setInterval(m_allowedMs);
    // A request waiting for one of the network layer's connections to its server has not begun.
    auto *network = qobject_cast<HttpClientNetwork *>(reply->manager());
    if (!network || !network->isWaiting(reply)) {
        m_sinceStart.start();
        m_deadline.start();
        return;
    }
    QPointer<QNetworkReply> waiting = reply;
    const auto started = std::make_shared<QMetaObject::Connection>();
    *started = connect(network, &HttpClientNetwork::wentOut, this, [this, waiting, started](QNetworkReply *out) {
        if (out != waiting)
            return;
        disconnect(*started);
        if (!isFinished()) {
            m_sinceStart.start();
            m_deadline.start(m_allowedMs);
        }
    });
}

void HttpFileTransferResponse::abort(const StatusResult &reason)
{
    if (isFinished())
        return;
    if (m_placing) {
        // The whole file is going in place; the rename cannot be taken back, so the response
        // ends as that does.
        qWarning() << "HttpFileTransferResponse: not aborting the transfer of" << m_fileName << "with"
                   << reason.errorCode() << ": it is whole and being put in place";
        return;
    }
    qWarning() << "HttpFileTransferResponse: aborting the transfer of" << m_fileName << "with" << reason.errorCode();
    // Nothing of the transfer may be placed afterwards: no reply goes on, nothing is inflated,
    // and the received bytes go with the download file. The temporary files go as every
    // download's do when it finishes (dropTemporaryFiles).
    m_inflater.reset();
    if (m_reply)
        disconnect(m_reply, nullptr, this, nullptr);
    if (m_downloadFile) {
        disconnect(m_downloadFile, nullptr, this, nullptr);
        m_downloadFile->fail(reason);
    }
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
    if (m_body)
        m_body->close();
    finishWithError(reason);
}

void HttpFileTransferResponse::download(QNetworkReply *reply, const QString &fileName, HttpDownloadFile *file,
                                        const QList<int> &ownPorts, Fetch fetch)
{
    m_fileName = fileName;
    m_direction = FileTransfer::Receive;
    m_ownPorts = ownPorts;
    m_fetch = std::move(fetch);
    listenTo(reply);
    m_downloadFile = file;
    file->setParent(this);
    connect(file, &HttpDownloadFile::finished, this, &HttpFileTransferResponse::downloadFileFinished);
    connect(file, &HttpDownloadFile::redirected, this, &HttpFileTransferResponse::downloadRedirected);
    // However the download ends, its temporary files go with it.
    connect(this, &ServiceResponse::finished, this, &HttpFileTransferResponse::dropTemporaryFiles);
    reply->setParent(file);
    holdToMaximumTime(reply, HttpDownloadFile::maximumBytes());
    if (file->hasError())
        QTimer::singleShot(0, this, &HttpFileTransferResponse::downloadFileFinished);
}

void HttpFileTransferResponse::listenTo(QNetworkReply *reply)
{
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, &HttpFileTransferResponse::replyFinished);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpFileTransferResponse::replyMetaDataChanged);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpFileTransferResponse::replyProgress);
}

void HttpFileTransferResponse::upload(QNetworkReply *reply, const QString &fileName, QIODevice *body)
{
    m_fileName = fileName;
    m_direction = FileTransfer::Send;
    m_reply = reply;
    m_body = body;
    body->setParent(this);
    reply->setParent(body);
    m_total = int(qMin<qint64>(body->size(), INT_MAX));
    connect(reply, &QNetworkReply::finished, this, &HttpFileTransferResponse::replyFinished);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpFileTransferResponse::replyMetaDataChanged);
    connect(reply, &QNetworkReply::uploadProgress, this, &HttpFileTransferResponse::replyProgress);
    holdToMaximumTime(reply, body->size());
}

void HttpFileTransferResponse::failUpload(const QString &fileName, QIODevice *body, const StatusResult &error)
{
    m_fileName = fileName;
    m_direction = FileTransfer::Send;
    body->setParent(this);
    finishWithError(error, 0);
}

void HttpFileTransferResponse::failDownload(const QString &fileName, const StatusResult &error)
{
    m_fileName = fileName;
    m_direction = FileTransfer::Receive;
    finishWithError(error);
}

void HttpFileTransferResponse::downloadRedirected(const QUrl &url)
{
    if (!m_downloadFile)
        return;
    const QString source = QStringLiteral("HttpFileTransferResponse");
    const QString shown = url.toString(QUrl::RemoveUserInfo).left(300);
    qDebug() << "HttpFileTransferResponse: redirected to" << shown;
    // Whoever is on the path of a plain-HTTP hop could answer for the server: an HTTPS transfer
    // stays encrypted to its end.
    const bool wasSecure = m_reply && m_reply->url().scheme().toLower() == QLatin1String("https");
    if (wasSecure && url.scheme().toLower() != QLatin1String("https")) {
        qWarning().noquote() << "HttpFileTransferResponse: refusing a redirect from https to" << shown;
        m_downloadFile->fail(ErrorProvider::Helper().Warning(
            QStringLiteral("HTTP_019"), source, {m_reply->url().toString(QUrl::RemoveUserInfo).left(300), shown}));
        return;
    }
    if (!m_fetch || ++m_redirects > MaxRedirects) {
        m_downloadFile->fail(
            ErrorProvider::Helper().Warning(QStringLiteral("HTTP_012"), source, {shown, int(MaxRedirects)}));
        return;
    }
    m_received = 0;
    auto *check = new HttpTransferUrlCheck(url, m_ownPorts, this);
    connect(check, &HttpTransferUrlCheck::checked, this, [this, check, url](const StatusResult &result) {
        check->deleteLater();
        if (!m_downloadFile || isFinished())
            return;
        if (result.isFailure()) {
            m_downloadFile->fail(result);
            return;
        }
        QNetworkReply *next = m_fetch(url, check->inwardAllowed());
        if (!next) {
            m_downloadFile->fail(ErrorProvider::Helper().Warning(
                QStringLiteral("CGN_013"), QStringLiteral("HttpFileTransferResponse"), {m_fileName}));
            return;
        }
        next->setParent(m_downloadFile);
        listenTo(next);
        m_downloadFile->follow(next);
    });
    check->start();
}

void HttpFileTransferResponse::replyMetaDataChanged()
{
    bool ok = false;
    const qint64 length = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    m_contentLength = ok ? int(qMin<qint64>(length, INT_MAX)) : 0;
    // An upload counts against its own body; the reply's length is that of the server's answer.
    if (m_direction == FileTransfer::Receive) {
        m_total = m_contentLength;
        // A download announced as smaller than the largest allowed is given the time of its
        // own length (a redirect's page says nothing of the file).
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (ok && length >= 0 && status >= 200 && status <= 299 && length < HttpDownloadFile::maximumBytes())
            boundTimeTo(length);
    }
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
    if (m_direction == FileTransfer::Send)
        handleFinish();
    else if (m_direction == FileTransfer::Receive && m_downloadFile && m_downloadFile->isFinished())
        handleFinish();
    else if (m_direction == FileTransfer::NoDirection)
        qWarning() << "HttpFileTransferResponse: no direction set.";
}

void HttpFileTransferResponse::downloadFileFinished()
{
    if (m_downloadFile && (m_downloadFile->hasError() || !m_reply || !m_reply->isRunning()))
        handleFinish();
}

void HttpFileTransferResponse::handleFinish()
{
    if (isFinished() || m_placing || (m_inflater && m_inflater->outcome() == HttpBodyInflater::Running))
        return;
    if (m_direction == FileTransfer::Send) {
        finishUpload();
        return;
    }
    if (m_direction == FileTransfer::Receive && m_downloadFile && m_downloadFile->hasError()) {
        finishWithError(m_downloadFile->errorResult());
        return;
    }
    // A body labelled compressed is inflated before the reply's own outcome is looked at, so its
    // label's faults come first; the file goes in place only once both are sound.
    if (m_direction == FileTransfer::Receive && !m_inflated) {
        const StatusResult inflating = startInflatingIfCompressed();
        if (inflating.isFailure()) {
            finishWithError(inflating);
            return;
        }
        if (m_inflater)
            return;
    }
    if (m_reply && m_reply->error() != QNetworkReply::NoError) {
        finishWithError(replyFailure());
        return;
    }
    if (m_direction == FileTransfer::Receive) {
        const StatusResult status = finalStatus();
        if (status.isFailure())
            finishWithError(status);
        else
            placeDownload();
        return;
    }
    finish();
}

void HttpFileTransferResponse::placeDownload()
{
    // The transfer is whole: from here its time bound no longer runs and it ends as the placing
    // of its file does.
    m_placing = true;
    m_deadline.stop();
    m_downloadFile->replaceTarget(m_inflated ? std::move(m_inflated) : m_downloadFile->takeReceivedFile(),
                                  [this](const StatusResult &placed) {
                                      if (isFinished())
                                          return;
                                      if (placed.isFailure())
                                          finishWithError(placed);
                                      else
                                          finish();
                                  });
}

void HttpFileTransferResponse::finishUpload()
{
    if (m_body)
        m_body->close();
    const QString source = QStringLiteral("HttpFileTransferResponse");
    if (!m_reply) {
        finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CGN_013"), source, {m_fileName}));
        return;
    }
    const auto *writer = qobject_cast<HttpUploadReply *>(m_reply.data());
    if (writer && writer->answerTooLong()) {
        finishWithError(ErrorProvider::Helper().Warning(
            QStringLiteral("HTTP_014"), source,
            {m_reply->url().toString(QUrl::RemoveUserInfo).left(300), HttpUploadReply::maximumAnswerBytes()}));
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        finishWithError(replyFailure());
        return;
    }
    // Only a 2xx answer took the file: after a redirect or any other status the caller must keep
    // what it sent.
    const StatusResult status = finalStatus();
    if (status.isFailure())
        finishWithError(status);
    else
        finish();
}

StatusResult HttpFileTransferResponse::replyFailure() const
{
    const QString source = QStringLiteral("HttpFileTransferResponse");
    // The network error itself says what went wrong (a certificate, a reset, the silence), where
    // "transferred 0 bytes" would not.
    const auto *curlReply = qobject_cast<const HttpCurlReply *>(m_reply.data());
    if (curlReply && curlReply->addressRefused())
        return ErrorProvider::Helper().Warning(
            QStringLiteral("HTTP_006"), QStringLiteral("HttpService"),
            {m_reply->url().toString(QUrl::RemoveUserInfo).left(300), m_reply->errorString()});
    return HttpResponse::replyFailure(m_reply, source);
}

StatusResult HttpFileTransferResponse::finalStatus() const
{
    // Without a network error a reply may still end on a status that is no file: a redirect
    // that was not followed, or any other answer outside 2xx.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || (status.toInt() >= 200 && status.toInt() <= 299))
        return ErrorProvider::Helper().Success();
    return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_013"), QStringLiteral("HttpFileTransferResponse"),
                                           {m_reply->url().toString(QUrl::RemoveUserInfo).left(300), status.toInt()});
}

StatusResult HttpFileTransferResponse::startInflatingIfCompressed()
{
    QTemporaryFile *received = m_downloadFile->receivedFile();
    if (!m_reply || m_reply->rawHeader("Content-Encoding") != "gzip")
        return ErrorProvider::Helper().Success();

    const QString source = QStringLiteral("HttpFileTransferResponse");
    const QString url = m_reply->url().toString(QUrl::RemoveUserInfo);
    const QByteArray lengthText = m_reply->rawHeader("Decompressed-Length");
    if (lengthText.isEmpty())
        return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_001"), source, {url});
    bool ok = false;
    // The output is held to this length: nothing is allocated by this number.
    const qint64 length = lengthText.toLongLong(&ok);
    if (!ok || length <= 0)
        return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_002"), source,
                                               {url, QString::fromLatin1(lengthText)});
    // Refused before inflating when the announced file alone passes the bound.
    if (length > HttpDownloadFile::maximumBytes())
        return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_009"), QStringLiteral("HttpDownloadFile"),
                                               {m_fileName, HttpDownloadFile::maximumBytes()});

    m_inflated = m_downloadFile->makeSibling();
    if (!received->isOpen() || !m_inflated->open())
        return ErrorProvider::Helper().Warning(QStringLiteral("HTTP_005"), source, {url, m_fileName});
    QPointer<HttpDownloadFile> file = m_downloadFile;
    m_inflater =
        std::make_unique<HttpBodyInflater>(received, m_inflated.get(), length, [file](qint64 size, qint64 growth) {
            return file->allowGrowth(size, growth);
        });
    connect(m_inflater.get(), &HttpBodyInflater::finished, this, &HttpFileTransferResponse::inflaterFinished);
    m_inflater->start();
    return ErrorProvider::Helper().Success();
}

void HttpFileTransferResponse::inflaterFinished()
{
    const QString source = QStringLiteral("HttpFileTransferResponse");
    const QString url = m_reply ? m_reply->url().toString(QUrl::RemoveUserInfo) : QString();
    StatusResult result;
    switch (m_inflater->outcome()) {
    case HttpBodyInflater::Inflated:
        if (m_inflated->flush()) {
            // The reply's own outcome decides now whether the inflated file goes in place.
            handleFinish();
            return;
        }
        result = ErrorProvider::Helper().Warning(QStringLiteral("HTTP_005"), source, {url, m_fileName});
        break;
    case HttpBodyInflater::WriteFailed:
        result = ErrorProvider::Helper().Warning(QStringLiteral("HTTP_005"), source, {url, m_fileName});
        break;
    case HttpBodyInflater::LongerThanAnnounced:
        result = ErrorProvider::Helper().Warning(QStringLiteral("HTTP_011"), source,
                                                 {url, QString::fromLatin1(m_reply->rawHeader("Decompressed-Length"))});
        break;
    case HttpBodyInflater::Refused:
        result = m_inflater->refusal();
        break;
    default:
        result = ErrorProvider::Helper().Warning(QStringLiteral("HTTP_003"), source, {url});
        break;
    }
    finishWithError(result);
}

void HttpFileTransferResponse::dropTemporaryFiles()
{
    // Off the GUI thread: a file in place is only closed, a failed one can be gigabytes.
    TemporaryFileRemoval::discard(std::move(m_inflated));
    if (m_downloadFile)
        m_downloadFile->deleteLater();
}
