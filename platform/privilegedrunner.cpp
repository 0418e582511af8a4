/*
 * Starts one process per key and reports how its run ended through finished(). The hash m_running
 * is the shared state: no entry means idle, a null entry means reserved or being prepared, and a
 * process means started. A key enters through reserve() or straight through run(), which either
 * gives up in endWithoutRun() or connects the process to onFinished(). Both of these drop the key
 * before they emit, so a slot may ask for the next run of the same key.
 */
#include "platform/privilegedrunner.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtDebug>

#include <unistd.h>

namespace {
PrivilegedRunner *theRunner = nullptr;
}

PrivilegedRunner::PrivilegedRunner(QObject *parent) : QObject(parent), m_isRoot([] { return ::geteuid() == 0; }) { }

PrivilegedRunner::~PrivilegedRunner()
{
    // A prompt or tool still running goes on by itself; the program no longer listens for it.
    for (QProcess *process : std::as_const(m_running)) {
        if (!process)
            continue;
        process->disconnect(this);
        // Qt deletes an object's children with it, and deleting a QProcess kills its program, so
        // the process has to lose its parent here.
        process->setParent(nullptr);
        // No owner is left, so the process object deletes itself once its program ends.
        QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                         &QObject::deleteLater);
    }
    if (theRunner == this)
        theRunner = nullptr;
}

PrivilegedRunner *PrivilegedRunner::shared()
{
    if (!theRunner)
        theRunner = new PrivilegedRunner(QCoreApplication::instance());
    return theRunner;
}

bool PrivilegedRunner::reserve(const QString &key)
{
    // contains() also catches a key whose entry is still null, so a second reservation is refused
    // before any process exists.
    if (m_running.contains(key)) {
        qDebug() << "PrivilegedRunner: a run for" << key << "is still in flight; not starting another";
        return false;
    }
    m_running.insert(key, nullptr);
    return true;
}

void PrivilegedRunner::endWithoutRun(const QString &key)
{
    m_running.remove(key);
    emit finished(key, NotRun);
}

bool PrivilegedRunner::run(const QString &key, const QString &tool, const QStringList &arguments)
{
    // A reserved key has no process yet: its run is the one awaited.
    if (m_running.value(key)) {
        qDebug() << "PrivilegedRunner: a run for" << key << "is still in flight; not starting another";
        return false;
    }
    // From here the run is asked for: it ends with finished() whatever happens.
    m_running.insert(key, nullptr);
    const QString toolPath = QStandardPaths::findExecutable(tool);
    if (toolPath.isEmpty()) {
        qWarning() << "PrivilegedRunner: no" << tool << "on PATH";
        endWithoutRun(key);
        return false;
    }
    QString program = toolPath;
    QStringList programArguments = arguments;
    if (!runsAsRoot()) {
        program = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (program.isEmpty()) {
            qWarning() << "PrivilegedRunner: no pkexec on PATH to run" << toolPath << "as administrator";
            endWithoutRun(key);
            return false;
        }
        // pkexec takes the program to run as its first argument: modprobe with [cp210x] becomes
        // pkexec with [/usr/sbin/modprobe, cp210x].
        programArguments.prepend(toolPath);
    }
    auto *process = new QProcess(this);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, key, process](int code, QProcess::ExitStatus status) {
                onFinished(key, process, code, status != QProcess::NormalExit);
            });
    // QProcess sends no finished() when the start fails, so that case is handled here; a crash
    // sends both signals and is left to finished().
    connect(process, &QProcess::errorOccurred, this, [this, key, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onFinished(key, process, NotRun, true);
    });
    // The entry is in place before start(), because a failure reported during that call reaches
    // onFinished(), which ignores a process it does not find under the key.
    m_running.insert(key, process);
    qDebug() << "PrivilegedRunner: running" << program << programArguments;
    process->start(program, programArguments);
    return m_running.contains(key);
}

void PrivilegedRunner::onFinished(const QString &key, QProcess *process, int exitCode, bool crashed)
{
    if (m_running.value(key) != process)
        return;
    m_running.remove(key);
    const QString what = process->program();
    // 126 and 127 get their own messages only when pkexec was the program; a tool run directly may
    // use the same numbers for something else.
    const bool throughPkexec = !process->arguments().isEmpty() && what.endsWith(QLatin1String("/pkexec"));
    const int code = crashed ? NotRun : exitCode;
    if (code == 0)
        qDebug() << "PrivilegedRunner:" << key << "done";
    else if (throughPkexec && code == PkexecDismissed)
        qWarning() << "PrivilegedRunner:" << key << ": the administrator password prompt was dismissed (exit 126)";
    else if (throughPkexec && code == PkexecNotAuthorised)
        qWarning() << "PrivilegedRunner:" << key << ": not authorised to act as administrator (exit 127)";
    else
        qWarning() << "PrivilegedRunner:" << key << ":" << what << "failed, exit" << code << process->errorString();
    process->deleteLater();
    emit finished(key, code);
}
