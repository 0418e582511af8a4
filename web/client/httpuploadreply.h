#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QTimer>

class QNetworkProxy;

// The POST of a multipart upload, written by the program on a connection of its own: the head,
// then the body in blocks of BodyBlockBytes, a block taken from the body only while the socket
// holds less than WriteAheadBytes, then the server's answer read. The network layer pulls an
// upload body through the GUI thread a few KiB at a time, at a fraction of what the link carries.
//
// Towards its user it is the network layer's reply: the same request bytes (the request's raw
// headers in order, then "Connection", "Accept-Language" and "User-Agent" as the network layer
// adds them), progress counted in body bytes written, the same error numbers and texts for a
// failed connection or an error status, no redirect followed, and the request's transfer
// time-out measured as the time without progress either way ("Operation canceled").
// A server that answers before it has read the whole body is taken at its word: the rest is not
// sent.
class HttpUploadReply : public QNetworkReply
{
    Q_OBJECT

public:
    // The socket is fed a block at a time, so that an upload holds a few blocks, not the file.
    // Each block costs a turn of the event loop: 256 KiB kept pace with curl on a busy machine
    // where 64 KiB fell to 57-70% of it at times.
    static constexpr qint64 BodyBlockBytes = 256 * 1024;
    static constexpr qint64 WriteAheadBytes = 4 * BodyBlockBytes;
    // The answer of an upload service is a short page; what goes beyond this is read and dropped.
    static constexpr qint64 ReplyBodyKeptBytes = 1024 * 1024;
    // A status line and headers longer than this are no answer of a web service.
    static constexpr int ReplyHeadMaxBytes = 64 * 1024;

    // Sends `body`, open and positioned at its start, whose size() bytes make the whole body;
    // the body is not owned and must outlive the transfer. Starts on the next turn of the event
    // loop, so that the caller can connect first.
    HttpUploadReply(const QNetworkRequest &request, QIODevice *body, QObject *parent = nullptr);
    ~HttpUploadReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // The head of the POST: the request line (the path and query, or the whole address when it
    // goes through an HTTP proxy), the request's raw headers in the order set, and those the
    // network layer would add.
    static QByteArray requestHead(const QNetworkRequest &request, bool throughHttpProxy);

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private slots:
    void start();
    void sendHead();
    void onBytesWritten(qint64 count);
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError socketError);
    void onDisconnected();
    void onInactive();

private:
    enum class Reading { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose, Done };

    void connectSocket(const QNetworkProxy &proxy);
    void sendBody();
    void parseAnswer();
    bool takeLine(QByteArray *line);
    void lineRead(const QByteArray &line);
    void headersComplete();
    void keepBody(const QByteArray &bytes);
    void answerComplete();
    // Ends the transfer once: the socket closed, the error (if any) set, finished() emitted.
    void finishTransfer(NetworkError code, const QString &text);
    void touch();
    QString socketErrorText(QAbstractSocket::SocketError socketError) const;

    QPointer<QIODevice> m_body;
    QAbstractSocket *m_socket = nullptr;
    QTimer m_inactivity;
    QByteArray m_head;
    QByteArray m_block;
    qint64 m_bodySize = 0;
    qint64 m_bodyQueued = 0;
    qint64 m_written = 0;
    qint64 m_progressed = -1;
    bool m_headSent = false;
    bool m_throughHttpProxy = false;

    Reading m_reading = Reading::StatusLine;
    QByteArray m_in;
    int m_headBytes = 0;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_bodyLeft = -1;
    QByteArray m_kept;
    bool m_finished = false;
};
