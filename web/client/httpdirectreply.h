#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QTimer>

class HttpStreamSocket;
class QNetworkCookieJar;

// An HTTP/1.1 request written and its answer read by the program on a connection of its own
// (HttpStreamSocket, which buffers nothing), without the network access manager: its thread hands
// what arrives to the GUI thread a few KiB at a time, one posted event each, at a fraction of what
// the link carries. The subclasses say what goes after the head (HttpUploadReply: a body) and
// where the answer's body goes (HttpDownloadReply: to its reader, straight from the connection).
//
// Towards its user it is the network layer's reply: the same request bytes (the request's raw
// headers in order, then "Host" when the request has none, "Connection", "Accept-Language" and
// "User-Agent" as the network layer adds them), the same error numbers and texts for a failed connection or an error status, no
// redirect followed, and the request's transfer time-out measured as the time without progress
// either way ("Operation canceled"). Like the network layer it sends the cookies of the jar it is
// given and stores those the answer sets, and answers a plain-HTTP proxy's demand for
// credentials (407) once with the proxy's own. The answer's head, chunk lines and trailers are
// read in slices and parsed in one pass, each held to ReplyHeadMaxBytes.
class HttpDirectReply : public QNetworkReply
{
    Q_OBJECT

public:
    // A status line, headers or trailers longer than this are no answer of a web service.
    static constexpr int ReplyHeadMaxBytes = 64 * 1024;
    // The most parsed in one turn of the event loop: what a server sends is parsed in slices
    // this large, so the GUI thread never works long on one.
    static constexpr qint64 ReadSliceBytes = 16 * 1024;

    ~HttpDirectReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // The head of the request: the request line (the path and query, or the whole address when
    // it goes through an HTTP proxy), the request's raw headers in the order set, and those the
    // network layer would add.
    static QByteArray requestHead(const QByteArray &method, const QNetworkRequest &request, bool throughHttpProxy);

protected:
    enum class Reading { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose, Done };

    // `cookies`, when given, is the jar of the other requests to the service. Starts on the next
    // turn of the event loop, so that the caller can connect first.
    HttpDirectReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                    const QByteArray &method, QNetworkCookieJar *cookies, QObject *parent);

    qint64 readData(char *data, qint64 maxSize) override;

    // Whether the request can go; otherwise the reply has been finished with the reason.
    virtual bool readyToStart() { return true; }
    // The most of the answer's chunks parsed in one turn of the event loop (its head is read
    // ReadSliceBytes at a time).
    virtual qint64 readSliceBytes() const { return ReadSliceBytes; }
    // The head is out, or the connection takes more: the rest of the request may go (by
    // writeOut() and HttpStreamSocket::sendFile()).
    virtual void requestWritable() { writeOut(); }
    // The connection took more of the request (m_written counts it all, head included).
    virtual void requestBytesWritten() { }
    // Puts the request back to its start, for a second connection; false when it cannot.
    virtual bool rewindRequest() { return true; }
    // `count` more bytes of the answer were taken from the socket to be parsed; false once the
    // reply has ended on them.
    virtual bool answerBytesTaken(qint64 /*count*/) { return true; }
    // Whether the answer's body is left in the connection for the reader, not parsed; then
    // bodyArrived() is told of each readiness, and of the connection's end.
    virtual bool bodyStaysInSocket() const { return false; }
    virtual void bodyArrived() { }
    // Whether the body parsed and kept for the reader is as much as it may hold: the socket is
    // read again once the reader has taken some (keptBytesRead()).
    virtual bool keptIsFull() const { return false; }
    // Tells the reader of the body kept since the last time.
    virtual void announceBody();

    // Hands m_out from m_outPos to the connection; true once all of it is taken, false while the
    // connection waits (writable() follows) or once it failed (errorOccurred() follows).
    bool writeOut();
    // Counts `count` bytes of the request taken by the connection.
    void requestBytesTaken(qint64 count);
    // The connection's end as read() found it (its close or failure): taken on the next turn.
    void socketEndedOnRead();

    void finishTransfer(NetworkError code, const QString &text);
    void answerComplete();
    // The failure of the socket's end, once what came before it is read.
    void failWithSocketError();
    void keepBody(const char *bytes, qint64 count);
    // Drops what the reader has taken from the front of the kept body.
    void dropReadKept();
    // Reads at most maxSize bytes of the connection into what is kept for the reader: the count,
    // 0 when it holds none now, -1 at its end (taken on the next turn).
    qint64 keepFromSocket(qint64 maxSize);
    void announceKept();
    // Records progress either way: the time-out on silence counts from here.
    void touch();
    // Reads the answer again on the next turn (after the reader has made room, say).
    void readAgainLater();

    qint64 keptUnread() const { return m_kept.size() - m_keptPos; }

    QPointer<QNetworkCookieJar> m_cookies;
    HttpStreamSocket *m_socket = nullptr;
    QByteArray m_head;
    // What goes to the connection next: kept until all of it is taken.
    QByteArray m_out;
    int m_outPos = 0;
    // readyRead() came and a read() has not found the connection empty since: the connection
    // tells of more only once a read has come back empty.
    bool m_readable = false;
    qint64 m_written = 0;
    bool m_headSent = false;
    Reading m_reading = Reading::StatusLine;
    // The socket has ended (closed or failed) with m_socketError, what it holds still to be read.
    bool m_socketEnded = false;
    QAbstractSocket::SocketError m_socketError = QAbstractSocket::UnknownSocketError;
    int m_status = 0;
    // The body's bytes still to come in Reading::Body and Reading::ChunkData.
    qint64 m_bodyLeft = -1;
    bool m_finished = false;

private slots:
    void start();
    void sendHead();
    void onWritable();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError socketError);
    void onInactive();

private:
    void connectSocket();
    // Takes what the socket holds, at most a slice, and parses it.
    void readAnswer();
    void parseAnswer();
    bool takeLine(QByteArray *line);
    void lineRead(const QByteArray &line);
    void headersComplete();
    void storeCookies();
    // Whether a proxy's 407 is answered: the request is sent again, with the proxy's credentials.
    bool retryWithProxyCredentials();
    QString socketErrorText(QAbstractSocket::SocketError socketError) const;
    QString logPrefix() const;

    QByteArray m_method;
    QNetworkProxy m_proxy;
    bool m_proxyCredentialsSent = false;
    bool m_throughHttpProxy = false;
    // The time-out on silence: the timer runs out at most once per interval and looks at the time
    // of the last progress, which is only noted as it happens (cheaper than a timer restarted
    // for every piece the socket hands over).
    QTimer m_inactivity;
    int m_silenceMs = 0;
    QElapsedTimer m_sinceProgress;
    bool m_readAgainQueued = false;

    // The answer's bytes not yet parsed start at m_inPos: taken by an index, the buffer is cut
    // once per slice.
    QByteArray m_in;
    int m_inPos = 0;
    int m_headBytes = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    // The body for the reader, read from the front by an index.
    QByteArray m_kept;
    int m_keptPos = 0;
    bool m_keptPending = false;
};
