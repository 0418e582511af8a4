/*
 * Lays out a temporary home and, on request, a bundle, starts the program with an environment that
 * points into them, and gathers its output until it ends. The process gets only paths, so the
 * ProgramHome and TemporaryBundle must outlive each Program that uses them: their folders are
 * deleted with them. Output read from the process is kept in m_output, so a search covers the run
 * from its start.
 */
#include "tests/support/programrun.h"
#include "tests/support/testtime.h"

#include "tests/support/scriptpackagefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <csignal>

QString ProgramRun::builtProgram()
{
    return qEnvironmentVariable("FERROW_BUNDLE_DIR") + QStringLiteral("/bin/VelotideExpress");
}

ProgramHome::ProgramHome()
{
    for (const char *sub : {"config", "data", "cache", "runtime", "tmp"})
        QDir().mkpath(m_dir.path() + QLatin1Char('/') + QLatin1String(sub));
    // The runtime folder must be open to its owner alone (0700), as XDG requires; mkpath leaves
    // the mode to the umask.
    QFile::setPermissions(m_dir.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A start as the desktop makes it takes no test settings: the stored one keeps the loopback
    // server off, since its port may belong to a program running on this machine.
    QDir().mkpath(m_dir.path() + QStringLiteral("/config/Morvane"));
    QFile settings(m_dir.path() + QStringLiteral("/config/Morvane/Ferrow.conf"));
    if (settings.open(QIODevice::WriteOnly))
        settings.write("[General]\nisHttpServerEnabled=false\n");
}

QProcessEnvironment ProgramHome::environment(const QString &locale) const
{
    // Starts from the test's own environment, so whatever is not replaced or removed below reaches
    // the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("TMPDIR"), path() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Comes after the offscreen default in order to replace it. The session bus and Wayland
    // variables go, so that the program cannot reach the desktop session the tests run in.
    if (!m_display.isEmpty()) {
        for (const char *name : {"DISPLAY", "QT_QPA_PLATFORM"})
            env.insert(QString::fromLatin1(name), m_display.value(QString::fromLatin1(name)));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    // LC_ALL overrides LANG and the other LC_ variables, but LANGUAGE could still choose another
    // translation, so it is removed.
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.remove(QStringLiteral("LANGUAGE"));
    return env;
}

TemporaryBundle::TemporaryBundle(const QString &program)
{
    const QFileInfo real(program);
    // Stops at the first step that fails. The program is copied because a link would resolve to
    // the build's bundle, and its own folder with it. For a program at /b/bin/VelotideExpress,
    // Frameworks links to /b/Frameworks.
    m_valid = m_dir.isValid() && QDir().mkpath(m_dir.filePath(QStringLiteral("bin"))) && QDir().mkpath(resourcesPath())
        && QFile::copy(real.absoluteFilePath(), programPath())
        && QFile::link(QDir::cleanPath(real.absolutePath() + QStringLiteral("/../Frameworks")),
                       m_dir.filePath(QStringLiteral("Frameworks")));
}

QString TemporaryBundle::programPath() const
{
    return m_dir.filePath(QStringLiteral("bin/VelotideExpress"));
}

QString TemporaryBundle::resourcesPath() const
{
    return m_dir.filePath(QStringLiteral("Resources"));
}

bool TemporaryBundle::writeScriptPackage(const QList<QPair<QString, QByteArray>> &scripts)
{
    return ScriptPackageFile::write(resourcesPath() + QStringLiteral("/ScriptManifest.xml.package"), scripts);
}

Program::Program(const ProgramHome &home, const QStringList &arguments, const QString &locale,
                 const QString &workingFolder, ArgumentUse use, const QString &programPath)
{
    m_process.setProcessEnvironment(home.environment(locale));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingFolder.isEmpty())
        m_process.setWorkingDirectory(workingFolder);
    // The desktop passes a document as the one argument; with other arguments beside it, it
    // would be taken as part of their value.
    QStringList all = arguments;
    // The setting goes before the caller's arguments: WithLoopbackServer and the argument "x" give
    // -s:isHttpServerEnabled true x.
    if (use != AsTheDesktopStartsIt) {
        const bool server = use == WithLoopbackServer;
        all = QStringList{QStringLiteral("-s:isHttpServerEnabled"),
                          server ? QStringLiteral("true") : QStringLiteral("false")}
            + arguments;
    }
    m_process.start(programPath, all);
}

Program::~Program()
{
    // A test that leaves early must not leave its program running. The wait reaps the process
    // before QProcess is destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(TestTime::ms(ProgramRun::EndTimeoutMs));
    }
}

QByteArray Program::output()
{
    // readAll() empties the process's buffer, so each piece is appended here or later searches
    // would miss it.
    m_output += m_process.readAll();
    return m_output;
}

bool Program::waitForOutput(const QByteArray &fragment, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!output().contains(fragment)) {
        // Reads once more before giving up, since the last output can arrive together with the end
        // of the process.
        if (m_process.state() == QProcess::NotRunning || timer.elapsed() > TestTime::ms(timeoutMs))
            return output().contains(fragment);
        // The short wait lets the loop look at the state and the clock about ten times a second
        // even when the program is silent.
        m_process.waitForReadyRead(100);
    }
    return true;
}

// Needs a running program: processId() is 0 otherwise, and kill() takes 0 as the test's own
// process group. True means only that the program ended, whatever its exit code.
bool Program::endWith(int signalNumber)
{
    ::kill(static_cast<pid_t>(m_process.processId()), signalNumber);
    return waitForEnd();
}

bool Program::waitForEnd()
{
    const bool ended = m_process.waitForFinished(TestTime::ms(ProgramRun::EndTimeoutMs));
    // Keeps what the program wrote last, also when the wait timed out.
    output();
    return ended;
}
