#include "core/singleinstancechannel.h"

#include "platform/runtimefolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtDebug>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int HeaderSize = 4;
const int ConnectRetryMs = 50;

QString safeKey(const QString &key)
{
    QString safe = key;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    return safe.isEmpty() ? QStringLiteral("instance") : safe;
}

int remaining(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

bool ownedDirectory(const QString &path, struct stat *info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0 && S_ISDIR(info->st_mode)
        && info->st_uid == ::getuid();
}

// XDG_RUNTIME_DIR only when it is this user's: after su it still names the first user's folder.
QString ownRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat info;
    if (!runtime.isEmpty() && ownedDirectory(runtime, &info)
        && ::access(QFile::encodeName(runtime).constData(), W_OK | X_OK) == 0)
        return runtime;
    return QString();
}

} // namespace

// A local socket's path must fit sockaddr_un's sun_path (107 bytes and the terminating zero),
// which a folder deep in a long home or temporary folder passes. The same socket is then reached
// through the folder opened here, as /proc/self/fd/<n>/<name>: the file stays where the lock
// is, in the folder of the user's own, and each process names it by its own descriptor.
class SingleInstanceChannel::SocketName
{
public:
    static constexpr int PathLimit = int(sizeof(sockaddr_un::sun_path)) - 1;

    explicit SocketName(const QString &path) : m_name(path)
    {
        if (QFile::encodeName(path).size() <= PathLimit)
            return;
        const QFileInfo info(path);
        m_folder = ::open(QFile::encodeName(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0) {
            qWarning() << "SingleInstanceChannel: cannot open the folder of" << path << std::strerror(errno);
            return;
        }
        m_name = QStringLiteral("/proc/self/fd/%1/%2").arg(m_folder).arg(info.fileName());
    }
    ~SocketName()
    {
        if (m_folder >= 0)
            ::close(m_folder);
    }
    SocketName(const SocketName &) = delete;
    SocketName &operator=(const SocketName &) = delete;

    // The name to listen on or connect to while this object lives.
    QString name() const { return m_name; }

private:
    QString m_name;
    int m_folder = -1;
};

QString SingleInstanceChannel::runtimeFolder()
{
    const QString runtime = ownRuntimeFolder();
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

SingleInstanceChannel::SingleInstanceChannel(const QString &key, QObject *parent) : QObject(parent)
{
    const QString folder = prepareFolderFor(safeKey(key));
    m_socketPath = QStringLiteral("%1/%2-%3.socket").arg(folder, safeKey(key)).arg(::getuid());
    m_lockPath = QStringLiteral("%1/%2-%3.lock").arg(folder, safeKey(key)).arg(::getuid());
    m_socketName = std::make_unique<SocketName>(m_socketPath);
    if (!isUnavailable()) {
        m_lock = std::make_unique<QLockFile>(m_lockPath);
        // Only the process check decides staleness: a lock held for hours by a live instance must
        // never be taken over because of its age.
        m_lock->setStaleLockTime(0);
        becomePrimary();
    }
}

QString SingleInstanceChannel::prepareFolderFor(const QString &key)
{
    const QString runtime = ownRuntimeFolder();
    if (!runtime.isEmpty())
        return runtime;
    // Without a runtime folder of the user's own: a folder in the user's own home, readable by
    // the user only. One that someone else made first is never used.
    const QString folder = RuntimeFolder::fallbackFolder(key);
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        m_problem = QStringLiteral("cannot create the folder %1 for the single-instance lock: %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return folder;
    }
    struct stat info;
    if (!ownedDirectory(folder, &info)) {
        m_problem =
            QStringLiteral("the folder %1 for the single-instance lock does not belong to this user").arg(folder);
        return folder;
    }
    if ((info.st_mode & 077) != 0 && ::chmod(QFile::encodeName(folder).constData(), 0700) != 0) {
        m_problem = QStringLiteral("cannot make the folder %1 private: %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return folder;
}

QString SingleInstanceChannel::socketName() const
{
    return m_socketName->name();
}

SingleInstanceChannel::~SingleInstanceChannel()
{
    if (m_server)
        m_server->close();
    m_socketName.reset();
    if (m_primary)
        m_lock->unlock();
}

bool SingleInstanceChannel::becomePrimary()
{
    if (m_primary)
        return true;
    if (isUnavailable())
        return false;
    if (!m_lock->tryLock(0)) {
        // Only a lock held by a live process means another instance; anything else would be
        // taken for one and make every start quit without a word.
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_problem = QStringLiteral("cannot take the single-instance lock %1: %2")
                            .arg(m_lockPath,
                                 m_lock->error() == QLockFile::PermissionError
                                     ? QStringLiteral("permission denied")
                                     : QStringLiteral("the lock file can be neither created nor read"));
        }
        return false;
    }
    m_primary = true;
    // Holding the lock means no live instance listens here: whatever socket file is left
    // belongs to one that was killed.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceChannel::acceptConnections);
    if (!m_server->listen(socketName()))
        qWarning() << "SingleInstanceChannel: could not listen on" << m_socketPath << m_server->errorString();
    return true;
}

bool SingleInstanceChannel::isRunning()
{
    return !becomePrimary() && !isUnavailable();
}

void SingleInstanceChannel::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (m_clients >= MaximumClients) {
            qWarning() << "SingleInstanceChannel: too many clients at once, dropping one";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_clients;
        connect(socket, &QObject::destroyed, this, [this]() { --m_clients; });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { readClient(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(m_clientTimeoutMs, socket, [this, socket]() {
            if (socket->property("ferrowDone").toBool())
                return;
            dropClient(socket, "client did not finish its message in time");
        });
        readClient(socket);
    }
}

void SingleInstanceChannel::dropClient(QLocalSocket *socket, const char *reason)
{
    qWarning() << "SingleInstanceChannel:" << reason;
    socket->setProperty("ferrowDone", true);
    socket->abort();
    socket->deleteLater();
}

void SingleInstanceChannel::readClient(QLocalSocket *socket)
{
    if (socket->property("ferrowDone").toBool())
        return;
    if (socket->bytesAvailable() < HeaderSize)
        return;
    uchar header[HeaderSize];
    socket->peek(reinterpret_cast<char *>(header), HeaderSize);
    const quint32 size = qFromBigEndian<quint32>(header);
    if (size > quint32(MaximumMessageSize)) {
        dropClient(socket, "client announced a message above the size limit");
        return;
    }
    if (socket->bytesAvailable() < HeaderSize + qint64(size))
        return;
    socket->skip(HeaderSize);
    const QString message = QString::fromUtf8(socket->read(size));
    socket->setProperty("ferrowDone", true);
    socket->write(&Acknowledgement, 1);
    // Hand the answer to the system now: the sender is waiting for it, whatever the receivers
    // of messageReceived do before this instance's event loop runs again.
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(message);
}

bool SingleInstanceChannel::sendMessage(const QString &message, int timeout)
{
    if (!isRunning())
        return false;
    const QByteArray payload = message.toUtf8();
    if (payload.size() > MaximumMessageSize) {
        qWarning() << "SingleInstanceChannel: message too long to send:" << payload.size() << "bytes";
        return false;
    }
    const QDeadlineTimer deadline(qMax(0, timeout));
    QLocalSocket socket;
    // The running instance may still be on its way to listening: try again until the deadline.
    for (;;) {
        socket.connectToServer(socketName());
        if (socket.waitForConnected(remaining(deadline)))
            break;
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(qMin(ConnectRetryMs, remaining(deadline)));
    }
    uchar header[HeaderSize];
    qToBigEndian<quint32>(quint32(payload.size()), header);
    socket.write(reinterpret_cast<const char *>(header), HeaderSize);
    socket.write(payload);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining(deadline)))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(remaining(deadline)))
            return false;
    }
    char answer = 0;
    socket.getChar(&answer);
    socket.disconnectFromServer();
    return answer == Acknowledgement;
}
