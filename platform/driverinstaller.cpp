#include "platform/driverinstaller.h"

#include "platform/privilegedrunner.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>
#include <QtDebug>

namespace {
PrivilegedRunner *installedRunner = nullptr;
std::function<bool()> networkManagerCheck;

// A query of nmcli must not hold the GUI thread for long.
constexpr int NmcliWaitMs = 3000;
const char DeviceLineName[] = "Tavrin";

PrivilegedRunner *runner()
{
    return installedRunner ? installedRunner : PrivilegedRunner::shared();
}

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
    static const QRegularExpression module(QStringLiteral("(^|/)cp210x\\.ko(\\.(xz|gz|zst))?$"));
    return module.match(path.trimmed()).hasMatch();
}

QByteArray runNmcli(const QStringList &arguments, bool *ok)
{
    *ok = false;
    const QString nmcli = QStandardPaths::findExecutable(QStringLiteral("nmcli"));
    if (nmcli.isEmpty())
        return QByteArray();
    QProcess process;
    process.start(nmcli, arguments);
    if (!process.waitForFinished(NmcliWaitMs)) {
        process.kill();
        process.waitForFinished(NmcliWaitMs);
        return QByteArray();
    }
    *ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}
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

DriverInstaller::DriverState DriverInstaller::siLabsDriverState(const QString &sysRoot, const QString &modulesRoot)
{
    if (QFileInfo(sysRoot + QLatin1String("/module/cp210x")).isDir())
        return DriverState::Loaded;
    const QString modules = modulesRoot.isEmpty() ? QStringLiteral("/lib/modules/") + QSysInfo::kernelVersion() : modulesRoot;
    if (fileHasLine(modules + QLatin1String("/modules.builtin"), namesCp210x))
        return DriverState::BuiltIn;
    if (fileHasLine(modules + QLatin1String("/modules.dep"), [](const QString &line) { return namesCp210x(line.section(QLatin1Char(':'), 0, 0)); }))
        return DriverState::Available;
    return DriverState::Missing;
}

bool DriverInstaller::isSiLabsDriverInstalled()
{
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
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    return name.match(interfaceName).hasMatch();
}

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
    return candidate < 1 ? QString::fromLatin1(DeviceLineName) : QStringLiteral("%1 %2").arg(QLatin1String(DeviceLineName)).arg(candidate);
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

QStringList DriverInstaller::connectionNames()
{
    bool ok = false;
    const QByteArray output = runNmcli({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("NAME"), QStringLiteral("connection"),
                                        QStringLiteral("show")},
                                       &ok);
    return ok ? parseConnectionNames(output) : QStringList();
}

bool DriverInstaller::networkManagerRuns()
{
    if (networkManagerCheck)
        return networkManagerCheck();
    bool ok = false;
    const QByteArray output = runNmcli({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("RUNNING"), QStringLiteral("general")}, &ok);
    return ok && output.trimmed() == "running";
}

bool DriverInstaller::createNetworkForInterface(const QString &interfaceName)
{
    qDebug() << "DriverInstaller: attempting to create network interface for:" << interfaceName;
    if (!isValidInterfaceName(interfaceName)) {
        qWarning() << "DriverInstaller: not an interface name, nothing run:" << interfaceName;
        return false;
    }
    const QString key = networkKey(interfaceName);
    if (networkManagerRuns()) {
        const QString name = nextTavrinName(connectionNames());
        qDebug() << "DriverInstaller: attempting to obtain authorization to create network for:" << interfaceName;
        return runner()->run(key, QStringLiteral("nmcli"),
                             {QStringLiteral("connection"), QStringLiteral("add"), QStringLiteral("type"), QStringLiteral("ethernet"),
                              QStringLiteral("ifname"), interfaceName, QStringLiteral("con-name"), name, QStringLiteral("ipv4.method"),
                              QStringLiteral("auto"), QStringLiteral("ipv6.method"), QStringLiteral("link-local")});
    }
    qDebug() << "DriverInstaller: attempting to obtain authorization to bring up:" << interfaceName;
    return runner()->run(key, QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dev"), interfaceName, QStringLiteral("up")});
}

void DriverInstaller::ensureSiLabsDriver(const QDir &installedFolder, const QDir &toolsFolder)
{
    if (needsUpdate(installedFolder, toolsFolder, QStringLiteral("SiLabsUSBDriver.kext")) ||
        needsUpdate(installedFolder, toolsFolder, QStringLiteral("SiLabsUSBDriver64.kext")))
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
    if (installed == contained) {
        qDebug() << "DriverInstaller:" << bundleName << "exists with matching version:" << installed;
        return false;
    }
    qDebug() << "DriverInstaller:" << bundleName << "has newer version. current:" << installed << "contained:" << contained;
    return true;
}

QString DriverInstaller::getVersion(const QString &plistPath)
{
    QFile file(plistPath);
    QString version;
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        const int nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        const QString text = QString::fromUtf8(bytes);
        const int key = text.indexOf(QLatin1String("<key>CFBundleVersion</key>"));
        if (key >= 0) {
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
