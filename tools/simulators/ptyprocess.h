#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <sys/types.h>
#include <thread>

// A real program on the far side of a real pseudo-terminal: the program under test opens
// portName() (the slave) as a serial port, and a thread relays bytes between the master and the
// tool's standard input and output, like the far end of a serial cable. The tool sits on pipes
// rather than on a terminal of its own: tools that flush their terminal on exit (lrzsz does)
// would otherwise discard their last answer inside a pseudo-terminal, where draining does not
// wait for the other side to read. Used to run peers that no one here wrote, such as the XMODEM
// tools of lrzsz. The process is ended by its PID when the object goes.
class PtyProcess
{
public:
    PtyProcess();
    ~PtyProcess();
    PtyProcess(const PtyProcess &) = delete;
    PtyProcess &operator=(const PtyProcess &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString portName() const { return m_portName; }
    QString errorString() const { return m_error; }

    // Starts `program` (looked up on PATH) in `workingDirectory`; its standard error goes to a
    // log that stdErr() returns.
    bool start(const QString &program, const QStringList &arguments, const QString &workingDirectory);
    bool isRunning();
    // Spins the calling thread's event loop until the program ended or the time ran out.
    bool waitForFinished(int timeoutMs);
    int exitCode() const { return m_exitCode; }
    QByteArray stdErr() const;
    // Ends the program (SIGTERM, then SIGKILL) if it still runs.
    void stop();

    // Whether `program` can be found on PATH.
    static bool isAvailable(const QString &program);

private:
    void relay();

    int m_master = -1;
    int m_slave = -1;
    // The tool's standard input (we write) and output (we read).
    int m_toolInput = -1;
    int m_toolOutput = -1;
    int m_childInput = -1;
    int m_childOutput = -1;
    std::thread m_relay;
    std::atomic<bool> m_stopRelay{false};
    QString m_portName;
    QString m_error;
    QString m_stderrPath;
    pid_t m_pid = -1;
    int m_exitCode = -1;
};
