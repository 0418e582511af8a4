#pragma once

#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

// Lets one instance of the program run per user and lets later starts hand it text messages.
// The first instance holds a lock file and listens on a local socket, both in a folder that
// belongs to the user: XDG_RUNTIME_DIR when it is the user's own, otherwise a private folder in
// the user's home (RuntimeFolder). A lock that cannot be taken for any other reason than a live holder (a
// folder of someone else's, no permission) is no running instance: the channel is unavailable
// and says why. A lock left by a killed instance is taken over (QLockFile checks
// whether its process still lives), and its leftover socket file is removed before listening.
// A socket path too long for the system is reached through the folder's descriptor instead.
//
// A message is a 32-bit big-endian length and that many bytes of UTF-8, answered by one
// acknowledgement byte. The running instance reads clients without ever blocking: a client
// that stalls is dropped after clientTimeout(), one that announces more than
// MaximumMessageSize bytes at once, and no more than MaximumClients are served together.
class SingleInstanceChannel : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaximumMessageSize = 64 * 1024;
    static constexpr int MaximumClients = 16;
    static constexpr int DefaultClientTimeoutMs = 5000;
    static constexpr char Acknowledgement = '\x06';

    explicit SingleInstanceChannel(const QString &key, QObject *parent = nullptr);
    ~SingleInstanceChannel() override;

    // True when another instance runs. When the one that ran has gone, this instance takes its
    // place and the answer becomes false. False as well when the channel is unavailable.
    bool isRunning();
    // The lock could be neither taken nor found held: no instance of the program can run safely.
    bool isUnavailable() const { return !m_problem.isEmpty(); }
    // What made the channel unavailable, with the folder and the system's reason.
    QString problem() const { return m_problem; }
    // Sends one message to the running instance; true once it confirmed the message. Every
    // wait is bounded by the timeout (milliseconds).
    bool sendMessage(const QString &message, int timeout);

    bool isPrimary() const { return m_primary; }
    QString socketPath() const { return m_socketPath; }
    // The name to listen on or connect to: the socket path, or while this channel lives a
    // shorter one reaching the same file when the path is too long for a local socket.
    QString socketName() const;
    QString lockPath() const { return m_lockPath; }
    int clientTimeout() const { return m_clientTimeoutMs; }
    void setClientTimeout(int milliseconds) { m_clientTimeoutMs = milliseconds; }

    // The per-user folder the channel lives in (the private temporary folder is not checked here).
    static QString runtimeFolder();

signals:
    void messageReceived(const QString &message);

private slots:
    void acceptConnections();

private:
    class SocketName;

    bool becomePrimary();
    // The folder for lock and socket, made and checked; empty with m_problem set when none is safe.
    QString prepareFolderFor(const QString &key);
    void readClient(QLocalSocket *socket);
    void dropClient(QLocalSocket *socket, const char *reason);

    QString m_problem;
    QString m_socketPath;
    QString m_lockPath;
    std::unique_ptr<QLockFile> m_lock;
    bool m_primary = false;
    QLocalServer *m_server = nullptr;
    // Made with the paths and kept to the end: the server also removes its file by this name.
    std::unique_ptr<SocketName> m_socketName;
    int m_clientTimeoutMs = DefaultClientTimeoutMs;
    int m_clients = 0;
};
