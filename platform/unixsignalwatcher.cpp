/*
 * Carries Unix signals from handler context into the Qt event loop. watch() installs a static
 * handler that writes the signal number as one byte to s_fds[0]; the notifier on s_fds[1] then
 * runs readSignals(), which emits one signalReceived() per byte. The descriptors are file-wide
 * because a signal handler gets no object pointer, so the constructor admits one live watcher and
 * the destructor frees the pair for the next.
 */
#include "platform/unixsignalwatcher.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// [0] is written by the handler, [1] read by the watcher.
int s_fds[2] = {-1, -1};
}

UnixSignalWatcher::UnixSignalWatcher(QObject *parent) : QObject(parent)
{
    // A refused watcher keeps a null m_notifier, so its watch() returns false and its destructor
    // leaves the first watcher's sockets and handlers alone.
    if (s_fds[0] != -1) {
        qWarning() << "UnixSignalWatcher: a watcher exists already";
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_fds) != 0) {
        qWarning() << "UnixSignalWatcher: could not create the socket pair, errno:" << errno;
        s_fds[0] = s_fds[1] = -1;
        return;
    }
    // The handler must never block, even if the event loop has stopped reading.
    ::fcntl(s_fds[0], F_SETFL, ::fcntl(s_fds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(s_fds[1], F_SETFL, ::fcntl(s_fds[1], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::readSignals);
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    if (!m_notifier)
        return;
    // The default action comes back before the sockets close, so that a later signal does not
    // reach handleSignal() with its descriptors gone.
    for (int signalNumber : qAsConst(m_watched)) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
    delete m_notifier;
    m_notifier = nullptr;
    ::close(s_fds[0]);
    ::close(s_fds[1]);
    s_fds[0] = s_fds[1] = -1;
}

bool UnixSignalWatcher::watch(int signalNumber)
{
    if (!m_notifier)
        return false;
    struct sigaction action = {};
    action.sa_handler = &UnixSignalWatcher::handleSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls that the signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(signalNumber, &action, nullptr) != 0) {
        qWarning() << "UnixSignalWatcher: could not watch signal" << signalNumber << "errno:" << errno;
        return false;
    }
    if (!m_watched.contains(signalNumber))
        m_watched.append(signalNumber);
    return true;
}

void UnixSignalWatcher::ignoreSignal(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

void UnixSignalWatcher::handleSignal(int signalNumber)
{
    // The handler may interrupt code between a failed call and its look at errno, which write()
    // could overwrite.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (s_fds[0] != -1) {
        ssize_t written = ::write(s_fds[0], &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}

void UnixSignalWatcher::readSignals()
{
    unsigned char buffer[64];
    for (;;) {
        // The socket does not block, so the loop drains what is queued and ends when read() finds
        // nothing more.
        const ssize_t n = ::read(s_fds[1], buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            emit signalReceived(buffer[i]);
    }
}
