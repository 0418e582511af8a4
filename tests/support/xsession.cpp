/*
 * Runs a private X server and an optional tray host as child processes and finds out when each is
 * ready. start() spawns the server, reads the display number from a pipe and only then starts the
 * tray host, because spawn() and run() build a child's environment from that display. Both fork
 * with their exec arrays already built. A pid member above zero stands for a started process;
 * end() signals it, reaps it and resets the member. The XSessionTest functions share one session
 * per process, along with the reason when there is none.
 */
#include "tests/support/xsession.h"
#include "tests/support/testtime.h"

#include <QElapsedTimer>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PollIntervalMs = 50;
// Applies to each signal end() sends, so a stubborn process can take about twice this; TestTime
// does not stretch it.
constexpr int EndGraceMs = 5000;

// argv/envp arrays built before fork(), so the child only calls async-signal-safe functions.
struct ExecArrays
{
    // Empty when the program is not on PATH; spawn() and run() check this before they fork.
    QByteArray path;
    // Owns the bytes that argv and envp point into, so it must stay unchanged once those pointers
    // are taken.
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    std::vector<char *> envp;

    ExecArrays(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        path = QStandardPaths::findExecutable(program).toLocal8Bit();
        storage.reserve(arguments.size() + environment.keys().size() + 1);
        storage.push_back(program.toLocal8Bit());
        for (const QString &argument : arguments)
            storage.push_back(argument.toLocal8Bit());
        const int argumentCount = int(storage.size());
        const QStringList entries = environment.toStringList();
        for (const QString &entry : entries)
            storage.push_back(entry.toLocal8Bit());
        // Pointers are taken only now that storage is complete. The first argumentCount strings go
        // to argv, the rest to envp: the Xvfb command has 9 words, so indexes 0 to 8 are arguments
        // and the environment starts at 9.
        for (int i = 0; i < int(storage.size()); ++i)
            (i < argumentCount ? argv : envp).push_back(storage[i].data());
        // execve() finds the end of each array by its null pointer.
        argv.push_back(nullptr);
        envp.push_back(nullptr);
    }
};

// In the child after fork(): only async-signal-safe calls. Standard input and error go to
// /dev/null (error stays when FERROW_XSESSION_VERBOSE is set), standard output to outputFd or
// /dev/null, every other descriptor but keepFd is closed.
[[noreturn]] void execChild(const ExecArrays &exec, int outputFd, int keepFd, bool keepErrors)
{
    // Has to precede the loop below, which closes outputFd itself; the copy on standard output
    // survives.
    if (outputFd >= 0)
        dup2(outputFd, STDOUT_FILENO);
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd)
            close(fd);
    }
    // Opened after the loop, which would otherwise close it again.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        if (outputFd < 0)
            dup2(null, STDOUT_FILENO);
        if (!keepErrors)
            dup2(null, STDERR_FILENO);
    }
    execve(exec.path.constData(), exec.argv.data(), exec.envp.data());
    // _exit() skips the exit handlers and stdio buffers inherited from the test process. The
    // status 127 makes run() report a failure.
    _exit(127);
}

bool waitForExit(pid_t pid, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        // ECHILD means there is no such child left to wait for, for instance because it was reaped
        // earlier, so it counts as ended.
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        usleep(10 * 1000);
    }
}

XSession *&current()
{
    static XSession *session = nullptr;
    return session;
}

QString &missingText()
{
    static QString text;
    return text;
}

QString &startErrorText()
{
    static QString text;
    return text;
}

} // namespace

XSession::XSession() = default;

XSession::~XSession()
{
    stop();
}

QStringList XSession::missingPrograms()
{
    QStringList missing;
    for (const char *program : {"Xvfb", "trayer", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            missing << QString::fromLatin1(program);
    }
    return missing;
}

QProcessEnvironment XSession::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DISPLAY"), m_display);
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    base.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    base.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return base;
}

void XSession::applyToThisProcess() const
{
    setenv("DISPLAY", m_display.toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");
}

// Returns the child's pid without waiting for it, or -1 with m_error set when the program is not
// found or fork() fails. A failing execve() does not show here: the child ends with 127 and the
// caller notices that while waiting for readiness.
pid_t XSession::spawn(const QStringList &command, int keepFd)
{
    ExecArrays exec(command.first(), command.mid(1), environment());
    if (exec.path.isEmpty()) {
        m_error = QStringLiteral("%1 is not on PATH").arg(command.first());
        return -1;
    }
    const bool verbose = qEnvironmentVariableIsSet("FERROW_XSESSION_VERBOSE");
    // Taken before fork() so the child can tell whether its parent is still the same.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        m_error =
            QStringLiteral("fork failed for %1: %2").arg(command.first(), QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    if (pid == 0) {
        // Should the test crash, the display and the tray host go with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The signal covers only a parent that dies after prctl(); one that died between fork()
        // and prctl() shows as a changed parent pid.
        if (getppid() != parent)
            _exit(127);
        execChild(exec, -1, keepFd, verbose);
    }
    return pid;
}

bool XSession::start(bool withTrayHost, const QSize &screenSize)
{
    // A server already started is kept as it is, so withTrayHost and screenSize have no effect
    // then.
    if (isRunning())
        return true;
    int displayPipe[2];
    if (pipe(displayPipe) != 0) {
        m_error = QStringLiteral("pipe failed");
        return false;
    }
    const QString screen = QStringLiteral("%1x%2x24").arg(screenSize.width()).arg(screenSize.height());
    // The pipe's write end is passed twice: as the number Xvfb is told to write to, and as keepFd
    // so that execChild() leaves it open.
    m_serverPid = spawn({QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QString::number(displayPipe[1]),
                         QStringLiteral("-screen"), QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-noreset")},
                        displayPipe[1]);
    // With the parent's copy closed, read() sees end of file if Xvfb exits early, instead of
    // waiting for the whole timeout.
    close(displayPipe[1]);
    if (m_serverPid < 0) {
        close(displayPipe[0]);
        return false;
    }

    // Xvfb writes its display number and a line feed once it accepts connections.
    QByteArray number;
    QElapsedTimer timer;
    timer.start();
    // The number may arrive in pieces, so only the line feed marks it complete: "99" and a line
    // feed become display ":99".
    while (!number.endsWith('\n')) {
        // Recomputed each round, so several short reads together still keep to one limit.
        const int left = TestTime::ms(m_startTimeoutMs) - int(timer.elapsed());
        pollfd readable{displayPipe[0], POLLIN, 0};
        if (left <= 0 || poll(&readable, 1, left) <= 0)
            break;
        char buffer[32];
        const ssize_t got = read(displayPipe[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, int(got));
    }
    close(displayPipe[0]);
    if (!number.endsWith('\n')) {
        m_error = QStringLiteral("Xvfb named no display within %1 ms").arg(TestTime::ms(m_startTimeoutMs));
        // Clears the server pid so that isRunning() is false after a failed start; m_error keeps
        // its text.
        stop();
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    if (withTrayHost && !startTrayHost()) {
        stop();
        return false;
    }
    return true;
}

bool XSession::startTrayHost()
{
    if (trayHostRunning())
        return true;
    m_trayHostPid = spawn({QStringLiteral("trayer"), QStringLiteral("--edge"), QStringLiteral("bottom"),
                           QStringLiteral("--align"), QStringLiteral("right"), QStringLiteral("--widthtype"),
                           QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32"),
                           QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--transparent"),
                           QStringLiteral("false"), QStringLiteral("--tint"), QStringLiteral("0xffffff")});
    if (m_trayHostPid < 0)
        return false;
    // The panel window appears once trayer has claimed the tray selection.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < TestTime::ms(m_startTimeoutMs)) {
        // run() gives a null array when the search matches nothing or fails; either way the panel
        // counts as not there yet and the loop tries again.
        const QByteArray found = run(QStringLiteral("xdotool"),
                                     {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")});
        if (!found.trimmed().isEmpty())
            return true;
        // This waitpid() reaps the process, so the pid must be cleared: the system may reuse it,
        // and end() would signal a stranger.
        if (waitpid(m_trayHostPid, nullptr, WNOHANG) == m_trayHostPid) {
            m_trayHostPid = -1;
            m_error = QStringLiteral("trayer ended at start on display %1").arg(m_display);
            return false;
        }
        usleep(PollIntervalMs * 1000);
    }
    m_error = QStringLiteral("trayer showed no panel within %1 ms").arg(TestTime::ms(m_startTimeoutMs));
    // Here trayer is still running without a panel, so it is ended rather than left for a later
    // call to take as started.
    stopTrayHost();
    return false;
}

// Collects output through a pipe until end of file and only then asks for the exit status. Reading
// first keeps a program with much output from blocking on a full pipe.
QByteArray XSession::run(const QString &program, const QStringList &arguments, int timeoutMs) const
{
    ExecArrays exec(program, arguments, environment());
    if (exec.path.isEmpty())
        return QByteArray();
    int output[2];
    if (pipe(output) != 0)
        return QByteArray();
    const pid_t pid = fork();
    if (pid < 0) {
        close(output[0]);
        close(output[1]);
        return QByteArray();
    }
    if (pid == 0)
        execChild(exec, output[1], -1, false);
    close(output[1]);
    QByteArray text;
    QElapsedTimer timer;
    timer.start();
    bool ended = false;
    while (!ended) {
        const int left = TestTime::ms(timeoutMs) - int(timer.elapsed());
        pollfd readable{output[0], POLLIN, 0};
        if (left <= 0 || poll(&readable, 1, left) <= 0)
            break;
        char buffer[4096];
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got <= 0)
            ended = true;
        else
            text.append(buffer, int(got));
    }
    close(output[0]);
    // end() sets its argument to -1, so it gets a copy.
    pid_t child = pid;
    if (!ended) {
        end(child);
        return QByteArray();
    }
    int status = 0;
    const bool succeeded = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!succeeded)
        return QByteArray();
    // A program that succeeds without printing gives an empty array that is not null, which keeps
    // it apart from a failure.
    return text.isNull() ? QByteArray("") : text;
}

void XSession::end(pid_t &pid)
{
    // kill() takes 0 as the caller's process group and -1 as every process it may signal, so an
    // unset pid must not get there. It also makes a repeated call harmless.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (!waitForExit(pid, EndGraceMs)) {
        kill(pid, SIGKILL);
        waitForExit(pid, EndGraceMs);
    }
    pid = -1;
}

void XSession::stopTrayHost()
{
    end(m_trayHostPid);
}

void XSession::stop()
{
    // The tray host is a client of the server, so it goes first.
    stopTrayHost();
    end(m_serverPid);
}

void XSessionTest::prepare()
{
    // Ended when the process exits, after the test's QApplication (a local of main) is gone.
    static XSession session;
    missingText() = XSession::missingPrograms().join(QStringLiteral(", "));
    // Returning here leaves the environment untouched and current() null.
    if (!missingText().isEmpty())
        return;
    if (!session.start()) {
        startErrorText() = session.errorString();
        return;
    }
    // Set only after a successful start; while it is null, FERROW_REQUIRE_XSESSION() fails with
    // the text from startError().
    current() = &session;
    session.applyToThisProcess();
}

XSession *XSessionTest::session()
{
    return current();
}

QString XSessionTest::missingPrograms()
{
    return missingText();
}

QString XSessionTest::startError()
{
    return startErrorText();
}
