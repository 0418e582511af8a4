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
// one is in flight (say, a password prompt still open) starts nothing.
class PrivilegedRunner : public QObject
{
    Q_OBJECT
public:
    // pkexec's own exit codes.
    static constexpr int PkexecDismissed = 126;
    static constexpr int PkexecNotAuthorised = 127;

    explicit PrivilegedRunner(QObject *parent = nullptr);
    ~PrivilegedRunner() override;

    static PrivilegedRunner *shared();

    // Tests decide whether the program counts as root.
    void setRootCheck(std::function<bool()> isRoot) { m_isRoot = std::move(isRoot); }
    bool runsAsRoot() const { return m_isRoot(); }

    // Starts `tool` with `arguments` as root. False when nothing was started: the tool or pkexec
    // is not on PATH, the process could not start, or a run for `key` is still in flight.
    bool run(const QString &key, const QString &tool, const QStringList &arguments);
    bool isRunning(const QString &key) const { return m_running.contains(key); }

signals:
    // The exit code of the run (for pkexec: 126 when the prompt was dismissed, 127 when the user
    // may not act as administrator), or -1 when it crashed or could not start.
    void finished(const QString &key, int exitCode);

private:
    void onFinished(const QString &key, QProcess *process, int exitCode, bool crashed);

    std::function<bool()> m_isRoot;
    QHash<QString, QProcess *> m_running;
};
