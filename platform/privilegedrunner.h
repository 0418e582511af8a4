#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

// Runs a system tool as root on the user's behalf: directly when the program already runs as
// root, otherwise through pkexec, which asks for the administrator's password. The tool is found
// on PATH and handed to pkexec by its absolute path; its arguments are passed as they are, never
// through a shell. Runs are asynchronous, and one runs at a time per key: a second request while
// one is in flight (say, a password prompt still open) starts nothing. Every run that was asked
// for ends with finished(), also one that could not start, so that whoever waits for its end
// (and backs off after it) hears of it.
class PrivilegedRunner : public QObject
{
    Q_OBJECT
public:
    // pkexec's own exit codes.
    static constexpr int PkexecDismissed = 126;
    static constexpr int PkexecNotAuthorised = 127;
    // The code of a run that crashed or could not start.
    static constexpr int NotRun = -1;

    explicit PrivilegedRunner(QObject *parent = nullptr);
    ~PrivilegedRunner() override;

    static PrivilegedRunner *shared();

    // Tests decide whether the program counts as root.
    void setRootCheck(std::function<bool()> isRoot) { m_isRoot = std::move(isRoot); }
    bool runsAsRoot() const { return m_isRoot(); }

    // Holds `key` in flight before its run is started, for work that has to come first (asking
    // the system what to run): isRunning() is true from here and no other run for the key
    // starts. The reservation ends with run(). False when the key is in flight.
    bool reserve(const QString &key);
    // Starts `tool` with `arguments` as root. False when nothing was started: a run for `key` is
    // still in flight (nothing more happens), or the tool or pkexec is not on PATH or the
    // process could not start (finished() follows at once with NotRun).
    bool run(const QString &key, const QString &tool, const QStringList &arguments);
    bool isRunning(const QString &key) const { return m_running.contains(key); }

signals:
    // The exit code of the run (for pkexec: 126 when the prompt was dismissed, 127 when the user
    // may not act as administrator), or NotRun when it crashed or could not start.
    void finished(const QString &key, int exitCode);

private:
    void onFinished(const QString &key, QProcess *process, int exitCode, bool crashed);
    // Ends a run that never started; finished() tells of it.
    void endWithoutRun(const QString &key);

    std::function<bool()> m_isRoot;
    // The process of each run in flight; none yet for a key that is only reserved.
    QHash<QString, QProcess *> m_running;
};
