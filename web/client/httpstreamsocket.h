#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QSslError>
#include <QString>

class QSocketNotifier;
struct ssl_st;
struct x509_store_ctx_st;

// A connection to a web server that the HTTP client's own replies write to and read from without a
// socket layer's buffers between them and the system: over plain HTTP the bytes go straight to and
// from the kernel (a file's bytes by sendfile), over TLS through OpenSSL into and out of the caller's
// memory. The network layer's TLS socket copies what it sends three times and hands what it
// receives on in pieces of 4 KiB; this keeps transfers at the rate of the link.
//
// The connection itself (host lookup, proxies, the error numbers and texts of a failed connect) is
// made by the network layer's own TCP socket and taken over once connected.
//
// Nothing is buffered here: write() takes what the system takes now, read() gives what it holds
// now, and the signals say when either can do more.
class HttpStreamSocket : public QObject
{
    Q_OBJECT

public:
    explicit HttpStreamSocket(QObject *parent = nullptr);
    // Closes the connection at once; no signal is emitted from here on.
    ~HttpStreamSocket() override;

    // The proxy the connection is made through, as for the network layer's TCP socket (none, an
    // HTTP proxy's CONNECT tunnel, SOCKS5). Before connectToHost.
    void setProxy(const QNetworkProxy &proxy);

    // Connects to host:port; `encrypted` then runs the TLS handshake: the server's chain is verified
    // against the CA certificates of QSslConfiguration::defaultConfiguration() and the system's
    // store, its name (or IP address) checked against the certificate, SNI sent for a name, ALPN
    // "http/1.1" offered. connected() follows success; errorOccurred() any failure.
    void connectToHost(const QString &host, quint16 port, bool encrypted);
    bool isEncrypted() const { return m_encrypted; }
    // The host as given to connectToHost.
    QString peerName() const { return m_peerName; }

    // Hands as much of `data` to the connection as it takes now without waiting (over TLS:
    // encrypted into records and given to the system). Returns the count taken, 0 when nothing can
    // go now (writable() follows when it can), -1 once the connection has failed or closed. Over
    // TLS, after a call that took less than offered, the next call must offer at least the bytes
    // not taken again (they may be at another address).
    qint64 write(const char *data, qint64 size);
    // Whether sendFile() can be used: a plain connection.
    bool canSendFile() const;
    // Sends up to `count` bytes of the open file `fd` from `offset` straight from the file (plain
    // connections only). Returns as write() does; 0 with the file at its end is told apart by
    // fileEnded().
    qint64 sendFile(int fd, qint64 offset, qint64 count);
    bool fileEnded() const { return m_fileEnded; }

    // Gives at most maxSize bytes received: the count, 0 when nothing is there now (readyRead()
    // follows when there is), -1 at the connection's end or failure (error() says which:
    // RemoteHostClosedError for a close by the server).
    qint64 read(char *data, qint64 maxSize);

    // Whether the end read() gave is the server's own: always over plain TCP, over TLS only with
    // its close_notify. A FIN alone may come from anyone on the path, so it cannot end a body
    // whose length nothing else tells.
    bool endConfirmed() const { return !m_endUnconfirmed; }

    QAbstractSocket::SocketError error() const { return m_error; }
    // The text of the network layer's own sockets for the same failure.
    QString errorString() const { return m_errorString; }

    // Ends the connection at once (no signal follows).
    void abort();

signals:
    // Connected and, over TLS, the handshake done: the request can go.
    void connected();
    // read() has bytes or the end. Emitted once per readiness: not again until a read() has
    // returned 0.
    void readyRead();
    // After a write() or sendFile() that took less than offered, the connection takes more.
    void writable();
    // The connection, the handshake or a transfer failed (not emitted for the server's orderly
    // close, which read() reports). Emitted once.
    void errorOccurred(QAbstractSocket::SocketError error);
    // The verification errors of a failed handshake, before its errorOccurred(), with the network
    // layer's texts, for the log.
    void sslErrors(const QList<QSslError> &errors);

private:
    enum class State { Idle, Connecting, Handshaking, Connected, Closed };
    // Which readiness an operation of the TLS library waits for before it can go on.
    enum class Wait { None, Readable, Writable };

    // Whether errorOccurred() is emitted at once (from an event of the system) or on the next turn
    // of the event loop (found inside a call of the user's, which is not entered again).
    enum class Announce { Now, Later };

    void onTcpError();
    void takeOver();
    void continueHandshake();
    void failHandshake(const QString &text);
    void becomeConnected();
    void onReadable();
    void onWritable();
    // Emits the signals owed on `ready`.
    void emitOwed(Wait ready);
    void updateNotifiers();
    // Ends the connection with the error; errorOccurred() follows as `announce` says.
    void fail(QAbstractSocket::SocketError error, const QString &text, Announce announce);
    void failFromErrno(int error);
    // The connection ended over TLS without close_notify.
    void endWithoutCloseNotify();
    // Takes the TLS library's answer to a read or write that gave nothing more: either the
    // operation has to wait (`wait` says for what), or the connection ended or failed.
    void takeTlsStop(int result, Wait &wait, bool reading);
    void release();
    // Drops the TCP socket the connection was made with, on a later turn: this may run inside
    // one of its signals.
    void dropTcpSocket();
    static int verifyCallback(int preverified, x509_store_ctx_st *context);

    State m_state = State::Idle;
    QNetworkProxy m_proxy;
    QAbstractSocket *m_tcp = nullptr;
    int m_fd = -1;
    ssl_st *m_ssl = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    // The readiness the TLS handshake waits for.
    Wait m_handshakeWait = Wait::None;
    // readyRead() is owed once the connection is ready this way (the user has read all there
    // was), and writable() once it is ready that way (a write took less than offered). Over TLS
    // either may wait for the other direction.
    Wait m_readWait = Wait::None;
    Wait m_writeWait = Wait::None;
    // The server ended its side; read() gives -1 from here on.
    bool m_ended = false;
    // The end came over TLS without close_notify.
    bool m_endUnconfirmed = false;
    QList<QSslError> m_verifyErrors;
    // An errorOccurred() is queued; abort() takes it back.
    bool m_errorOwed = false;
    // What the TCP socket had read before the connection was taken over, given out first.
    QByteArray m_early;
    bool m_encrypted = false;
    bool m_fileEnded = false;
    QString m_peerName;
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_errorString;
};
