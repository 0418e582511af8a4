#pragma once

#include "web/client/curlmulti.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>
#include <openssl/ssl.h>

class QNetworkCookieJar;

// A GET or a POST made by libcurl (see CurlMulti: on the GUI thread, waking on the system's
// readiness), seen by its user as the network layer's reply: metaDataChanged() once the final
// answer's head is in, readyRead() and downloadProgress() as its body arrives, uploadProgress() as
// a POST's body goes, finished() once, an error status failing with the network layer's number and
// text with the body still readable, and no redirect followed (the caller checks each hop before
// it asks for it). libcurl does HTTP, TLS, proxies and their authentication; what the program adds
// is here:
// - the request's raw headers and the cookies of the jar it is given, and the cookies the answer
//   sets stored in that jar;
// - the proxy the system configuration gives (QNetworkProxyFactory, as the network layer takes
//   it), with its credentials in whatever scheme it asks for; credentials in the URL answer the
//   server's demand the same way;
// - the CA certificates the network layer trusts (QSslConfiguration::defaultConfiguration()) on
//   top of the system's store (SSL_CERT_FILE and SSL_CERT_DIR when set), so both trust the same,
//   read into one store off the GUI thread (HttpTrustStore): an HTTPS transfer starts once it is
//   ready, and no handshake reads a certificate file;
// - over TLS the end of a body with neither length nor chunks only with the server's
//   close_notify: a stream merely cut there is a failure, not a complete body (an answer to a
//   POST whose head said 2xx is taken whatever its end, the server having taken the body);
// - the address actually connected, once the caller restricts it (restrictInwardAddresses);
// - the answer's head held to ReplyHeadMaxLines and ReplyHeadMaxBytes, parsed in one pass;
// - the read bound: past readBufferSize() unread the transfer is paused until the reader takes
//   some, and the system's buffers stop the server;
// - the request's transfer time-out, counted as the time without progress either way;
// - a failure's cause in its error number and text (an untrusted certificate with the reason,
//   a wrong host name, a refused connection, the proxy's refusal or demand, the silence).
class HttpCurlReply : public QNetworkReply, private CurlMulti::Transfer
{
    Q_OBJECT

public:
    // Bounds of an answer's head (status line, headers and those of interim answers): a web
    // service sends a few dozen lines; the network layer's own bound is 100 header fields.
    static constexpr int ReplyHeadMaxLines = 100;
    static constexpr int ReplyHeadMaxBytes = 64 * 1024;
    // libcurl hands an answer's body over in pieces at most this large (one read of its
    // connection); a larger piece costs fewer calls.
    static constexpr long ReceiveBufferBytes = 256 * 1024;
    // A POST's body is read from its device into libcurl's buffer this much at a time: what was
    // read and not yet sent is at most this.
    static constexpr long BodyBlockBytes = 512 * 1024;

    ~HttpCurlReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // From here on the transfer may connect to a loopback, link-local or unspecified address
    // only if it is among `allowed` (those the transfer URL check let through): a name that
    // resolved to an outward address for the check may resolve to an inward one for the
    // connection. Called before the transfer starts. Not applied behind a proxy, which connects
    // on its own.
    void restrictInwardAddresses(const QList<QHostAddress> &allowed);
    // Whether the transfer failed because it connected to an address it may not reach.
    bool addressRefused() const { return m_addressRefused; }

protected:
    // `body`, for a POST, is open and positioned at its start and holds the whole body; it is not
    // owned and must outlive the transfer. `cookies`, when given, is the jar of the other
    // requests to the service. Starts on the next turn of the event loop, so that the caller can
    // connect and set the read buffer first.
    HttpCurlReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation, QIODevice *body,
                  QNetworkCookieJar *cookies, QObject *parent);

    qint64 readData(char *data, qint64 maxSize) override;

    // The most of an answer's body a POST keeps (0: no bound); past it the reply fails and
    // answerTooLong() says so.
    virtual qint64 answerBodyBound() const { return 0; }
    bool answerTooLong() const { return m_answerTooLong; }

private slots:
    void start();
    void silenceCheck();

private:
    static size_t onHeader(char *line, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static size_t onRead(char *buffer, size_t size, size_t count, void *self);
    static int onSeek(void *self, curl_off_t offset, int origin);
    static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent);
    static int onConnected(void *self, char *primaryIp, char *localIp, int primaryPort, int localPort);
    static CURLcode onTlsContext(CURL *, void *context, void *self);
    static void onTlsEvent(const SSL *tls, int where, int value);
    // Names this transfer on the TLS context of the connection it goes over, for onTlsEvent().
    void nameTransferOnTlsContext();

    void transferDone(CURLcode result) override;
    void afterAction() override;

    // Sets the request's options on the easy handle; false (the reply finished) when it cannot go.
    bool configure();
    void configureProxy();
    void configureTrust();
    // Whether the body's end over TLS cannot be told from a cut: it has neither length nor
    // chunks, and the stream ended without the server's close_notify.
    bool endedWithoutCloseNotify() const;
    void headLine(QByteArray line);
    void headComplete();
    void storeCookies();
    // The failure of a transfer libcurl ended with `result`, or NoError.
    QPair<NetworkError, QString> failureOf(CURLcode result) const;
    // Fails the transfer from inside a libcurl callback: it ends with this once libcurl returns.
    void failInCallback(NetworkError code, const QString &text);
    void finishTransfer(NetworkError code, const QString &text);
    void releaseHandle();
    void touch();
    qint64 keptUnread() const { return m_kept.size() - m_keptPos; }
    QString shownUrl() const;

    QPointer<QNetworkCookieJar> m_cookies;
    QPointer<QIODevice> m_body;
    qint64 m_bodyStart = 0;
    qint64 m_bodySize = 0;
    bool m_post = false;

    CURL *m_easy = nullptr;
    curl_slist *m_headersOut = nullptr;
    char m_curlError[CURL_ERROR_SIZE] = {};
    QByteArray m_proxyName;
    bool m_throughProxy = false;
    // Whether the system's configuration gave credentials for the proxy.
    bool m_proxyCredentialsGiven = false;
    bool m_restrictInward = false;
    QList<QHostAddress> m_inwardAllowed;
    // The trusted certificates (HttpTrustStore), a reference of this transfer's own; HTTPS only.
    X509_STORE *m_trustStore = nullptr;
    // The transfer's number, by which the TLS contexts of its connections name it: a connection
    // may outlive its transfer in libcurl's cache.
    quint64 m_serial = 0;
    bool m_closeNotifyRead = false;

    // The head of the answer being read, its lines and bytes so far.
    int m_headLines = 0;
    int m_headBytes = 0;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    bool m_headDone = false;

    // The body for the reader, read from the front by an index.
    QByteArray m_kept;
    int m_keptPos = 0;
    qint64 m_bodyReceived = 0;
    qint64 m_uploaded = -1;
    qint64 m_uploadReported = -1;
    bool m_paused = false;
    // The multi handle knows of the pause (it stops watching the connection for reading).
    bool m_pauseNoted = false;
    bool m_metaPending = false;
    bool m_bodyPending = false;
    bool m_answerTooLong = false;
    bool m_addressRefused = false;
    // A failure a callback found: the transfer ends with it.
    NetworkError m_callbackError = NoError;
    QString m_callbackText;

    // The time-out on silence: the timer runs out at most once per interval and looks at the time
    // of the last progress, which is only noted as it happens.
    QTimer m_inactivity;
    int m_silenceMs = 0;
    QElapsedTimer m_sinceProgress;
    bool m_finished = false;
};
