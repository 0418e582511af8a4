#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QTimer>

class QNetworkCookieJar;

// The POST of a multipart upload, written by the program on a connection of its own: the head,
// then the body in blocks of BodyBlockBytes (TlsBodyBlockBytes over TLS), a block taken from the
// body only while the socket holds less than WriteAheadBytes (TlsWriteAheadBytes), then the
// server's answer read. The network layer pulls an upload body through the GUI thread a few KiB
// at a time, at a fraction of what the link carries.
//
// Towards its user it is the network layer's reply: the same request bytes (the request's raw
// headers in order, then "Connection", "Accept-Language" and "User-Agent" as the network layer
// adds them), progress counted in body bytes written, the same error numbers and texts for a
// failed connection or an error status, no redirect followed, and the request's transfer
// time-out measured as the time without progress either way ("Operation canceled"). Like the
// network layer it sends the cookies of the jar it is given and stores those the answer sets, and
// answers a plain-HTTP proxy's demand for credentials (407) once with the proxy's own.
// A server that answers before it has read the whole body is taken at its word: the rest is not
// sent. The answer is read in slices and parsed in one pass, and held to maximumAnswerBytes()
// all told: past that the reply fails and answerTooLong() says why.
class HttpUploadReply : public QNetworkReply
{
    Q_OBJECT

public:
    // The socket is fed a block at a time, so that an upload holds a few blocks, not the file.
    // Each block costs a turn of the event loop: 256 KiB kept pace with curl on a busy machine
    // where 64 KiB fell to 57-70% of it at times.
    static constexpr qint64 BodyBlockBytes = 256 * 1024;
    // What waits to be sent, counted on both layers of an encrypted socket: the plain bytes not
    // yet encrypted and the encrypted ones not yet taken by the system.
    static constexpr qint64 WriteAheadBytes = 4 * BodyBlockBytes;
    // An encrypted socket copies what waits three times on the GUI thread (into its plain buffer,
    // through the TLS library's, into the system socket's buffer): a block of one TLS record and
    // a write-ahead of four keep every copy in the processor's cache and in buffers the allocator
    // reuses. With the plain socket's sizes an upload over TLS ran at about half of curl's rate,
    // with these at 76-93 % of it (bench/httpclientbench).
    static constexpr qint64 TlsBodyBlockBytes = 16 * 1024;
    static constexpr qint64 TlsWriteAheadBytes = 4 * TlsBodyBlockBytes;
    // A status line, headers or trailers longer than this are no answer of a web service.
    static constexpr int ReplyHeadMaxBytes = 64 * 1024;
    // The most taken from the socket in one turn of the event loop: what a server sends is parsed
    // in slices this large, so the GUI thread never works long on one.
    static constexpr qint64 ReadSliceBytes = 16 * 1024;

    // Sends `body`, open and positioned at its start, whose size() bytes make the whole body;
    // the body is not owned and must outlive the transfer. `cookies`, when given, is the jar of
    // the other requests to the service. Starts on the next turn of the event loop, so that the
    // caller can connect first.
    HttpUploadReply(const QNetworkRequest &request, QIODevice *body, QNetworkCookieJar *cookies = nullptr,
                    QObject *parent = nullptr);
    ~HttpUploadReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // The head of the POST: the request line (the path and query, or the whole address when it
    // goes through an HTTP proxy), the request's raw headers in the order set, and those the
    // network layer would add.
    static QByteArray requestHead(const QNetworkRequest &request, bool throughHttpProxy);

    // The most an answer (head, body, chunk lines and trailers) may hold: that of every reply
    // of the web service.
    static qint64 maximumAnswerBytes();
    // Whether the reply failed because the answer passed maximumAnswerBytes().
    bool answerTooLong() const { return m_answerTooLong; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private slots:
    void start();
    void sendHead();
    void onBytesWritten(qint64 count);
    void onEncryptedBytesWritten();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError socketError);
    void onDisconnected();
    void onInactive();
    // The connection's end, taken once what came before it is read.
    void socketEnded();

private:
    enum class Reading { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose, Done };

    void connectSocket();
    void sendBody();
    // Takes what the socket holds, at most a slice, and parses it.
    void readAnswer();
    void parseAnswer();
    bool takeLine(QByteArray *line);
    void lineRead(const QByteArray &line);
    void headersComplete();
    void storeCookies();
    // Whether a proxy's 407 is answered: the request is sent again, with the proxy's credentials.
    bool retryWithProxyCredentials();
    void keepBody(const char *bytes, qint64 count);
    void announceKept();
    void answerComplete();
    // Ends the transfer once: the socket closed, the error (if any) set, finished() emitted.
    void finishTransfer(NetworkError code, const QString &text);
    void touch();
    QString socketErrorText(QAbstractSocket::SocketError socketError) const;

    QPointer<QIODevice> m_body;
    QPointer<QNetworkCookieJar> m_cookies;
    QAbstractSocket *m_socket = nullptr;
    QNetworkProxy m_proxy;
    bool m_proxyCredentialsSent = false;
    QTimer m_inactivity;
    QByteArray m_head;
    qint64 m_bodyStart = 0;
    qint64 m_bodySize = 0;
    qint64 m_bodyQueued = 0;
    qint64 m_written = 0;
    qint64 m_progressed = -1;
    bool m_headSent = false;
    bool m_throughHttpProxy = false;

    Reading m_reading = Reading::StatusLine;
    // The answer's bytes not yet parsed start at m_inPos: taken by an index, the buffer is cut
    // once per slice.
    QByteArray m_in;
    int m_inPos = 0;
    // The socket has ended (closed or failed) with m_socketError, what it holds still to be read.
    bool m_socketEnded = false;
    QAbstractSocket::SocketError m_socketError = QAbstractSocket::UnknownSocketError;
    qint64 m_answerBytes = 0;
    bool m_answerTooLong = false;
    int m_headBytes = 0;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_bodyLeft = -1;
    QByteArray m_kept;
    int m_keptPos = 0;
    bool m_keptPending = false;
    bool m_finished = false;
};
