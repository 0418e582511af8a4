/*
 * Runs an external tool behind a pseudo-terminal and carries bytes between the two. The
 * constructor opens the terminal and two pipes and starts the relay thread; start() then forks the
 * tool onto the far pipe ends, and isRunning() polls for its end and collects the exit code. The
 * relay moves bytes from m_master to m_toolInput and from m_toolOutput to m_master, while standard
 * error goes straight to a temporary file. It uses these descriptors without a lock, so they must
 * stay open and unchanged until the destructor has joined it.
 */
#include "tools/simulators/ptyprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char **environ;

PtyProcess::PtyProcess()
{
    char name[256] = {0};
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0 || pipe2(input, O_CLOEXEC) != 0
        || pipe2(output, O_CLOEXEC) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        // Calls that succeeded before the failing one have left open descriptors; the -1 defaults
        // mark those that were never opened.
        for (const int fd : {m_master, m_slave, input[0], input[1], output[0], output[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        m_master = m_slave = -1;
        return;
    }
    m_childInput = input[0];
    m_toolInput = input[1];
    m_toolOutput = output[0];
    m_childOutput = output[1];
    // Raw: the tools and the program under test exchange binary data.
    termios settings;
    if (tcgetattr(m_slave, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(m_slave, TCSANOW, &settings);
    }
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    // The object holds the slave open for its whole life, so the master sees no hang-up when the
    // program under test closes and reopens the port.
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_portName = QString::fromLocal8Bit(name);
    m_relay = std::thread([this]() { relay(); });
}

// Copies bytes between the master and the tool's pipes until stopped. Once the tool has gone its
// output ends and its input is closed; what the program still sends is read and dropped.
void PtyProcess::relay()
{
    // A write into the pipe of a tool that has exited must fail, not kill the test.
    sigset_t blocked;
    // The mask covers this thread alone. start() forks from its caller's thread, so the tool does
    // not inherit it.
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    bool toolOutputOpen = true;
    char buffer[4096];
    while (!m_stopRelay.load()) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_toolOutput, short(toolOutputOpen ? POLLIN : 0), 0}};
        // The timeout bounds how long an idle relay takes to notice m_stopRelay.
        const int ready = poll(fds, 2, 50);
        if (ready <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const ssize_t count = ::read(m_master, buffer, sizeof buffer);
            ssize_t done = 0;
            while (count > 0 && done < count) {
                const ssize_t written = ::write(m_toolInput, buffer + done, size_t(count - done));
                if (written <= 0)
                    break;
                done += written;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Nobody holds the slave open right now.
            QThread::msleep(20);
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t count = ::read(m_toolOutput, buffer, sizeof buffer);
            if (count <= 0) {
                toolOutputOpen = false;
                continue;
            }
            ssize_t done = 0;
            while (done < count) {
                // The terminal may take fewer bytes than offered: if 1000 of 4096 go in, the next
                // write starts at offset 1000 with 3096 left.
                const ssize_t written = ::write(m_master, buffer + done, size_t(count - done));
                if (written <= 0)
                    break;
                done += written;
            }
        }
    }
}

PtyProcess::~PtyProcess()
{
    // The tool ends first: that closes the reading end of its input pipe, so a relay write blocked
    // there fails and the thread can reach its stop test.
    stop();
    m_stopRelay = true;
    if (m_relay.joinable())
        m_relay.join();
    for (const int fd : {m_master, m_slave, m_toolInput, m_toolOutput, m_childInput, m_childOutput}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (!m_stderrPath.isEmpty())
        QFile::remove(m_stderrPath);
}

bool PtyProcess::isAvailable(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool PtyProcess::start(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    // m_pid stays positive until isRunning() or stop() has reaped the tool, so one that has exited
    // unnoticed still blocks a new start.
    if (m_master < 0 || m_pid > 0)
        return false;
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty()) {
        m_error = program + QStringLiteral(" not found");
        return false;
    }
    m_stderrPath =
        QDir::temp().filePath(QStringLiteral("ptyprocess-%1.log").arg(QUuid::createUuid().toString(QUuid::Id128)));
    const QByteArray stderrPath = QFile::encodeName(m_stderrPath);
    const QByteArray directory = QFile::encodeName(workingDirectory);

    // Everything is encoded before the fork. With the relay thread running, the child may make
    // only async-signal-safe calls until execve, which rules out allocating memory.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(executable));
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    // The pointers lead into storage, so they are taken once it is complete, and it must live
    // until execve.
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    // fork rather than posix_spawn: the child changes directory and starts a session first.
    const pid_t pid = fork();
    if (pid < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (pid == 0) {
        setsid();
        if (chdir(directory.constData()) != 0)
            _exit(126);
        const int log = ::open(stderrPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The duplicates made by dup2 lose the close-on-exec flag and survive execve; the original
        // pipe ends keep it and vanish.
        dup2(m_childInput, 0);
        dup2(m_childOutput, 1);
        if (log >= 0)
            dup2(log, 2);
        execve(argv[0], argv.data(), environ);
        // Reached only when execve fails. The parent sees exit code 127 then, or 126 when the
        // working directory could not be entered.
        _exit(127);
    }
    m_pid = pid;
    m_exitCode = -1;
    // Only the tool holds its ends, so its output ends when it exits.
    ::close(m_childInput);
    ::close(m_childOutput);
    m_childInput = m_childOutput = -1;
    return true;
}

bool PtyProcess::isRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        // Death by a signal is reported the way a shell does it: SIGTERM (15) gives 143.
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // A reaped PID may be given to another process, so it is forgotten before anyone can
        // signal it.
        m_pid = -1;
        return false;
    }
    return true;
}

bool PtyProcess::waitForFinished(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (isRunning()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

QByteArray PtyProcess::stdErr() const
{
    QFile log(m_stderrPath);
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

void PtyProcess::stop()
{
    if (!isRunning())
        return;
    ::kill(m_pid, SIGTERM);
    QDeadlineTimer deadline(2000);
    while (isRunning() && !deadline.hasExpired())
        QThread::msleep(10);
    if (isRunning()) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}
