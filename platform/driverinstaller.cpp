/*
 * Checks from files whether the kernel has the CP210x driver, and brings up a handheld's network
 * interface with administrator rights. createNetworkForInterface() checks the name, reserves the
 * interface's key in the runner and hands over to a NetworkSetUp. That object asks nmcli its
 * questions one after another, each answer starting the next step, until exactly one privileged
 * command is run; the runner's finished() for the key then disposes of it. The runner and the
 * NetworkManager check are process-wide and can be replaced, which has to happen before a set-up
 * starts to affect it.
 */
#include "platform/driverinstaller.h"

#include "platform/privilegedrunner.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>
#include <QTimer>
#include <QtDebug>

#include <memory>

namespace {
// Not owned here. While it is null, runner() falls back to the shared one, so setRunner(nullptr)
// restores the default.
PrivilegedRunner *installedRunner = nullptr;
// When set, its result replaces the first nmcli question only; the questions about connections
// still go to nmcli.
std::function<bool()> networkManagerCheck;

// A question to nmcli that has not been answered by then will not be: the set-up goes on
// without its answer.
constexpr int NmcliWaitMs = 3000;
const char DeviceLineName[] = "Tavrin";

PrivilegedRunner *runner()
{
    return installedRunner ? installedRunner : PrivilegedRunner::shared();
}

// Reads line by line and stops at the first match. A file that cannot be opened counts as one
// without the line, so a missing module list leads to the next check and not to an error.
bool fileHasLine(const QString &path, const std::function<bool(const QString &)> &matches)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        if (matches(stream.readLine()))
            return true;
    }
    return false;
}

// "kernel/drivers/usb/serial/cp210x.ko", compressed or not.
bool namesCp210x(const QString &path)
{
    // The name must be a whole path component: "kernel/drivers/usb/serial/cp210x.ko.xz" matches,
    // "mycp210x.ko" does not.
    static const QRegularExpression module(QStringLiteral("(^|/)cp210x\\.ko(\\.(xz|gz|zst))?$"));
    return module.match(path.trimmed()).hasMatch();
}

// Stricter than the test in nextTavrinName(): "Tavrin" and "tavrin 3" are candidates for
// activation, "Tavrin office" is not, though it still counts when a new name is chosen.
bool isTavrinConnectionName(const QString &name)
{
    static const QRegularExpression tavrin(QStringLiteral("^%1( [0-9]+)?$").arg(QLatin1String(DeviceLineName)),
                                           QRegularExpression::CaseInsensitiveOption);
    return tavrin.match(name).hasMatch();
}

// One set-up of a handheld's interface, from the questions to NetworkManager to the end of the
// privileged run. The questions run as child processes the event loop waits on, each bounded:
// the GUI thread never waits for nmcli. The runner holds the interface's key from the start,
// so polls and hot-plug events start no second set-up meanwhile; it deletes this at the end.
class NetworkSetUp : public QObject
{
public:
    // A child of the runner, so it cannot outlive the object it calls. The key must already be
    // reserved when this is built.
    NetworkSetUp(PrivilegedRunner *runner, const QString &interfaceName)
        : QObject(runner), m_runner(runner), m_interface(interfaceName),
          m_key(DriverInstaller::networkKey(interfaceName))
    {
        // The runner reports every run through this one signal, so runs with other keys are
        // filtered out here.
        connect(runner, &PrivilegedRunner::finished, this, [this](const QString &key, int exitCode) {
            if (key == m_key)
                onFinished(exitCode);
        });
    }

    void start()
    {
        if (networkManagerCheck) {
            onNetworkManagerKnown(networkManagerCheck());
            return;
        }
        ask({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("RUNNING"), QStringLiteral("general")},
            [this](bool ok, const QByteArray &output) { onNetworkManagerKnown(ok && output.trimmed() == "running"); });
    }

private:
    using Answer = std::function<void(bool ok, const QByteArray &output)>;

    // Runs nmcli with the arguments and hands its answer on once it has ended: ok when it ran
    // to a zero exit within NmcliWaitMs.
    void ask(const QStringList &arguments, Answer answer)
    {
        // Without nmcli the answer comes before ask() returns, so callers must be ready for their
        // continuation to run inside the call.
        const QString nmcli = QStandardPaths::findExecutable(QStringLiteral("nmcli"));
        if (nmcli.isEmpty()) {
            answer(false, QByteArray());
            return;
        }
        auto *process = new QProcess(this);
        // The timer belongs to the process and the process to this object, so deleting either
        // takes along what hangs on it.
        auto *timeout = new QTimer(process);
        timeout->setSingleShot(true);
        // Killing the process gives no answer by itself: it makes finished() arrive with a crash
        // exit, which is passed on as not ok.
        connect(timeout, &QTimer::timeout, process, [process] {
            qWarning() << "DriverInstaller: nmcli did not answer in time:" << process->arguments();
            process->kill();
        });
        // Shared by the copies of the lambda in both connections below, so the answer is given
        // once whichever signal comes first. A second answer would start a second chain of steps.
        auto done = std::make_shared<bool>(false);
        auto finish = [process, answer, done](bool ok) {
            if (*done)
                return;
            *done = true;
            // The output is read before the process is given up. deleteLater() is needed because
            // this runs inside one of the process's own signals.
            const QByteArray output = process->readAllStandardOutput();
            process->deleteLater();
            answer(ok, output);
        };
        connect(
            process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [finish](int code, QProcess::ExitStatus status) { finish(status == QProcess::NormalExit && code == 0); });
        // A process that failed to start never emits finished(), so this is its only way to an
        // answer. After a crash finished() still follows, hence the test for this one error.
        connect(process, &QProcess::errorOccurred, this, [finish](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finish(false);
        });
        timeout->start(NmcliWaitMs);
        process->start(nmcli, arguments);
    }

    void onNetworkManagerKnown(bool runs)
    {
        // "Not running" also covers nmcli being absent, failing or timing out; the interface is
        // then only set up with ip, and no connection is stored.
        if (!runs) {
            qDebug() << "DriverInstaller: attempting to obtain authorization to bring up:" << m_interface;
            runPrivileged(QStringLiteral("ip"),
                          {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dev"), m_interface,
                           QStringLiteral("up")});
            return;
        }
        ask({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("NAME"), QStringLiteral("connection"),
             QStringLiteral("show")},
            [this](bool ok, const QByteArray &output) {
                // A failed listing counts as no names: there are no candidates, and
                // addConnection() asks for the plain "Tavrin". All names are kept, not just the
                // candidates, because the new name is chosen against the full list.
                m_names = ok ? DriverInstaller::parseConnectionNames(output) : QStringList();
                for (const QString &name : std::as_const(m_names)) {
                    if (isTavrinConnectionName(name))
                        m_candidates.append(name);
                }
                checkNextCandidate();
            });
    }

    // A handheld plugged in before has its connection already: asking for another would add a
    // "Tavrin N" for the same interface at every plug. Each candidate's interface is asked
    // for in turn.
    void checkNextCandidate()
    {
        // Each round takes one candidate off the list, so the chain of questions ends. With
        // "Tavrin" on another interface and "Tavrin 2" on this one, the first answer leads back
        // here and the second to activateConnection().
        if (m_candidates.isEmpty()) {
            addConnection();
            return;
        }
        const QString name = m_candidates.takeFirst();
        ask({QStringLiteral("-g"), QStringLiteral("connection.interface-name"), QStringLiteral("connection"),
             QStringLiteral("show"), QStringLiteral("id"), name},
            [this, name](bool ok, const QByteArray &output) {
                // A question that failed or timed out is treated like a connection of another
                // interface, and the search goes on.
                if (ok && QString::fromUtf8(output).trimmed() == m_interface)
                    activateConnection(name);
                else
                    checkNextCandidate();
            });
    }

    void activateConnection(const QString &name)
    {
        qDebug() << "DriverInstaller: attempting to obtain authorization to activate the existing network" << name
                 << "for:" << m_interface;
        runPrivileged(QStringLiteral("nmcli"),
                      {QStringLiteral("connection"), QStringLiteral("up"), QStringLiteral("id"), name});
    }

    void addConnection()
    {
        // The interface name is bound to the connection by ifname; this is the value
        // checkNextCandidate() finds again at the next plug.
        const QString name = DriverInstaller::nextTavrinName(m_names);
        qDebug() << "DriverInstaller: attempting to obtain authorization to create network for:" << m_interface;
        runPrivileged(QStringLiteral("nmcli"),
                      {QStringLiteral("connection"), QStringLiteral("add"), QStringLiteral("type"),
                       QStringLiteral("ethernet"), QStringLiteral("ifname"), m_interface, QStringLiteral("con-name"),
                       name, QStringLiteral("ipv4.method"), QStringLiteral("auto"), QStringLiteral("ipv6.method"),
                       QStringLiteral("link-local")});
    }

    void runPrivileged(const QString &tool, const QStringList &arguments)
    {
        // Set before run(), since finished() can arrive from inside it and onFinished() reads this
        // flag.
        m_throughPkexec = !m_runner->runsAsRoot();
        // A run that cannot start ends here and now, through finished().
        m_runner->run(m_key, tool, arguments);
    }

    void onFinished(int exitCode)
    {
        // These exit codes mean a refused authorisation only if pkexec was in between; from a tool
        // run directly as root they would be the tool's own.
        if (m_throughPkexec
            && (exitCode == PrivilegedRunner::PkexecDismissed || exitCode == PrivilegedRunner::PkexecNotAuthorised))
            qWarning() << "DriverInstaller: could not obtain authorization to create network. status:" << exitCode;
        // Deferred because this runs inside the runner's signal, and possibly inside start().
        deleteLater();
    }

    PrivilegedRunner *m_runner;
    const QString m_interface;
    const QString m_key;
    QStringList m_names;
    QStringList m_candidates;
    bool m_throughPkexec = false;
};
} // namespace

PrivilegedRunner *DriverInstaller::privilegedRunner()
{
    return runner();
}

void DriverInstaller::setRunner(PrivilegedRunner *runner)
{
    installedRunner = runner;
}

void DriverInstaller::setNetworkManagerCheck(std::function<bool()> check)
{
    networkManagerCheck = std::move(check);
}

// Goes from the most to the least immediate state and stops at the first that holds: a loaded
// module is reported as Loaded even if modules.dep lists it too.
DriverInstaller::DriverState DriverInstaller::siLabsDriverState(const QString &sysRoot, const QString &modulesRoot)
{
    if (QFileInfo(sysRoot + QLatin1String("/module/cp210x")).isDir())
        return DriverState::Loaded;
    // Modules are kept per kernel release, so the default looks in the folder of the running
    // kernel only.
    const QString modules =
        modulesRoot.isEmpty() ? QStringLiteral("/lib/modules/") + QSysInfo::kernelVersion() : modulesRoot;
    if (fileHasLine(modules + QLatin1String("/modules.builtin"), namesCp210x))
        return DriverState::BuiltIn;
    // A line reads "module: modules it depends on". Only the part before the colon is tested, so a
    // module that merely depends on cp210x does not count as the driver.
    if (fileHasLine(modules + QLatin1String("/modules.dep"),
                    [](const QString &line) { return namesCp210x(line.section(QLatin1Char(':'), 0, 0)); }))
        return DriverState::Available;
    return DriverState::Missing;
}

bool DriverInstaller::isSiLabsDriverInstalled()
{
    // A driver that is merely available counts as installed, although no adapter has caused it to
    // load yet.
    return siLabsDriverState() != DriverState::Missing;
}

void DriverInstaller::installSiLabsDriver()
{
    switch (siLabsDriverState()) {
    case DriverState::Loaded:
        qDebug() << "DriverInstaller: the CP210x USB-serial driver is loaded (cp210x)";
        break;
    case DriverState::BuiltIn:
        qDebug() << "DriverInstaller: the CP210x USB-serial driver is built into the kernel";
        break;
    case DriverState::Available:
        qDebug() << "DriverInstaller: the CP210x USB-serial driver (cp210x) loads when an adapter is plugged in";
        break;
    case DriverState::Missing:
        qWarning() << "DriverInstaller: this kernel has no CP210x USB-serial driver (cp210x); handhelds on a serial "
                      "line will not be found until it is installed";
        break;
    }
}

bool DriverInstaller::isValidInterfaceName(const QString &interfaceName)
{
    // 15 characters are what Linux leaves for an interface name beside the closing NUL.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    return name.match(interfaceName).hasMatch();
}

// Any name containing "tavrin" in any case takes part. For "Tavrin" and "Tavrin 4", the first
// raises the candidate to 2 and the second to 5, giving "Tavrin 5"; "Tavrin 4" alone gives the
// same. Gaps are not filled. With no such name the candidate stays 0 and the plain name is free.
QString DriverInstaller::nextTavrinName(const QStringList &existingNames)
{
    int candidate = 0;
    for (const QString &name : existingNames) {
        if (!name.toLower().contains(QLatin1String("tavrin")))
            continue;
        const QStringList parts = name.split(QLatin1Char(' '));
        if (parts.size() == 2) {
            const int number = parts.at(1).toInt();
            if (number >= candidate)
                candidate = number + 1;
        } else {
            // The plain name (or a longer one) is taken: numbering starts at 2, and never goes back.
            candidate = qMax(candidate, 2);
        }
    }
    return candidate < 1 ? QString::fromLatin1(DeviceLineName)
                         : QStringLiteral("%1 %2").arg(QLatin1String(DeviceLineName)).arg(candidate);
}

QStringList DriverInstaller::parseConnectionNames(const QByteArray &nmcliOutput)
{
    QStringList names;
    const QList<QByteArray> lines = nmcliOutput.split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        // Terse output escapes its separator and backslashes.
        QString name;
        const QString text = QString::fromUtf8(line);
        // A backslash is skipped and the character after it taken as it is, without the test for a
        // separator: "Lab\:2" becomes "Lab:2", while "Lab:2" voids the whole list. A lone
        // backslash at the end is kept.
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size())
                ++i;
            else if (text.at(i) == QLatin1Char(':'))
                return {}; // more than one field: not the output asked for
            name.append(text.at(i));
        }
        names.append(name);
    }
    return names;
}

bool DriverInstaller::createNetworkForInterface(const QString &interfaceName)
{
    qDebug() << "DriverInstaller: attempting to create network interface for:" << interfaceName;
    if (!isValidInterfaceName(interfaceName)) {
        qWarning() << "DriverInstaller: not an interface name, nothing run:" << interfaceName;
        return false;
    }
    // Reserved only after the name has passed, so a refused name leaves no key behind. From here
    // on the set-up has to reach a run, whose end is what disposes of it.
    if (!runner()->reserve(networkKey(interfaceName)))
        return false;
    auto *setUp = new NetworkSetUp(runner(), interfaceName);
    // The whole set-up can be over when start() returns, if the questions were answered at once
    // and the tool could not start. The outcome is told by the runner, not by the return value.
    setUp->start();
    return true;
}

void DriverInstaller::ensureSiLabsDriver(const QDir &installedFolder, const QDir &toolsFolder)
{
    // One outdated bundle is enough, and the second is not looked at then, so the check runs at
    // most once per call.
    if (needsUpdate(installedFolder, toolsFolder, QStringLiteral("SiLabsUSBDriver.kext"))
        || needsUpdate(installedFolder, toolsFolder, QStringLiteral("SiLabsUSBDriver64.kext")))
        installSiLabsDriver();
}

bool DriverInstaller::needsUpdate(const QDir &installedFolder, const QDir &toolsFolder, const QString &bundleName)
{
    if (!installedFolder.exists(bundleName)) {
        qDebug() << "DriverInstaller:" << bundleName << "does not exist";
        return true;
    }
    const QString plist = QStringLiteral("/Contents/Info.plist");
    const QString installed = getVersion(installedFolder.filePath(bundleName) + plist);
    const QString contained = getVersion(toolsFolder.filePath(bundleName) + plist);
    // Versions are compared as text for equality only, so an installed bundle that is newer than
    // the contained one asks for an update as well.
    if (installed == contained) {
        qDebug() << "DriverInstaller:" << bundleName << "exists with matching version:" << installed;
        return false;
    }
    qDebug() << "DriverInstaller:" << bundleName << "has newer version. current:" << installed
             << "contained:" << contained;
    return true;
}

// Finds the value by plain text search, without an XML parser; an empty result, logged here,
// stands for a file that cannot be read, a missing key or an empty value.
QString DriverInstaller::getVersion(const QString &plistPath)
{
    QFile file(plistPath);
    QString version;
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        // Text after a NUL byte is ignored.
        const int nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        const QString text = QString::fromUtf8(bytes);
        const int key = text.indexOf(QLatin1String("<key>CFBundleVersion</key>"));
        if (key >= 0) {
            // Searching from the key skips the values of earlier keys. 8 is the length of
            // "<string>": with the tag at 26 and the closing tag at 37, the value is the 37 - 26 -
            // 8 = 3 characters from 34.
            const int open = text.indexOf(QLatin1String("<string>"), key);
            const int close = text.indexOf(QLatin1String("</string>"), key);
            if (open >= 0 && close > open)
                version = text.mid(open + 8, close - open - 8);
        }
    }
    if (version.isEmpty())
        qWarning() << "DriverInstaller: could not read version from plist:" << plistPath;
    return version;
}
