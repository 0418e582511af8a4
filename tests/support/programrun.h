#pragma once

// The real program started as its own process, with a home of its own, from the build's bundle
// or from a temporary bundle beside it (a copy of the program with the build's Frameworks and a
// Resources folder the test fills).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ProgramRun {
constexpr int StartTimeoutMs = 60000;
constexpr int EndTimeoutMs = 60000;
// The program of the build's bundle (FERROW_BUNDLE_DIR, set for every test).
QString builtProgram();
} // namespace ProgramRun

// A home of its own for one or more program processes: the settings, the data folder and the
// single-instance channel all live below it. Its stored settings keep the loopback server off.
class ProgramHome
{
public:
    ProgramHome();

    QString path() const { return m_dir.path(); }
    QString logFolder() const { return m_dir.path() + QStringLiteral("/data/Morvane/Velotide Express/Logging"); }
    QString logPath() const { return logFolder() + QStringLiteral("/Log.txt"); }

    QProcessEnvironment environment(const QString &locale = QStringLiteral("en_US.UTF-8")) const;
    // Programs of this home show their windows on the X display given (see XSession) rather than
    // off screen.
    void setDisplayEnvironment(const QProcessEnvironment &display) { m_display = display; }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_display;
};

// A bundle of its own for the program: bin/ holds a copy of the program, Frameworks links to the
// build's, and Resources is empty until the test puts something there.
class TemporaryBundle
{
public:
    explicit TemporaryBundle(const QString &program = ProgramRun::builtProgram());

    bool isValid() const { return m_valid; }
    QString programPath() const;
    QString resourcesPath() const;
    // Writes the script package the program loads at start; false when it cannot.
    bool writeScriptPackage(const QList<QPair<QString, QByteArray>> &scripts);

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// One run of the program; its standard output and error are collected together.
class Program
{
public:
    // WithTestSettings: the loopback server off on the command line too. AsTheDesktopStartsIt: only
    // the arguments given. WithLoopbackServer: the server on, for tests inside a private network
    // namespace, where no other program holds its port.
    enum ArgumentUse { WithTestSettings, AsTheDesktopStartsIt, WithLoopbackServer };

    Program(const ProgramHome &home, const QStringList &arguments,
            const QString &locale = QStringLiteral("en_US.UTF-8"), const QString &workingFolder = QString(),
            ArgumentUse use = WithTestSettings, const QString &programPath = ProgramRun::builtProgram());
    ~Program();

    QByteArray output();
    bool waitForOutput(const QByteArray &fragment, int timeoutMs = ProgramRun::StartTimeoutMs);
    bool endWith(int signalNumber);
    bool waitForEnd();

    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};
