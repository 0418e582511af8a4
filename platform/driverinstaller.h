#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>

class PrivilegedRunner;

// What the handhelds need of the system: the CP210x USB-serial driver, and a network set up on a
// handheld's USB-Ethernet interface.
//
// On Linux the driver is part of the kernel (the cp210x module, loaded when such an adapter is
// plugged in): the program only checks that it is there, and says so in the log. A handheld's
// network interface is brought up through NetworkManager where it runs (a connection with
// link-local IPv6), elsewhere with `ip link set up`, which gives link-local addresses at once.
// Either runs as administrator through the privileged runner.
class DriverInstaller
{
public:
    enum class DriverState { Loaded, BuiltIn, Available, Missing };

    // Logs whether the driver is there; a warning when it is missing. Never asks anything.
    static void installSiLabsDriver();
    // The check itself, reading only files: the loaded module in sysfs, the kernel's
    // modules.builtin and modules.dep. Roots default to the running system.
    static DriverState siLabsDriverState(const QString &sysRoot = QStringLiteral("/sys"),
                                         const QString &modulesRoot = QString());
    static bool isSiLabsDriverInstalled();

    // Starts bringing the interface up as administrator; true when the set-up started. It goes on
    // in the event loop (NetworkManager is asked whether it runs and which connections it has,
    // never waited for), holding networkKey() in the runner until the runner's finished() for
    // that key, which comes also when the tool could not be run. Where NetworkManager runs, a
    // "Tavrin N" connection of this interface is activated, or else a new one added. A name that
    // is not an interface name, or an interface whose set-up is in flight, runs nothing.
    static bool createNetworkForInterface(const QString &interfaceName);
    static bool isValidInterfaceName(const QString &interfaceName);
    // The name for a new handheld connection given the names that exist: "Tavrin", else one
    // number above the highest "Tavrin N".
    static QString nextTavrinName(const QStringList &existingNames);
    // NetworkManager's connection names from `nmcli -t -f NAME connection show`; none when the
    // output does not parse.
    static QStringList parseConnectionNames(const QByteArray &nmcliOutput);

    // The runner the set-up goes through, and the key of an interface's set-up run in it.
    static PrivilegedRunner *privilegedRunner();
    static QString networkKey(const QString &interfaceName) { return QStringLiteral("network:") + interfaceName; }
    // Tests replace the runner and the NetworkManager check (which then answers at once).
    static void setRunner(PrivilegedRunner *runner);
    static void setNetworkManagerCheck(std::function<bool()> check);

    // Driver bundles with an Info.plist beside the program, for systems whose driver comes from
    // the program: installs (here: checks) when the installed bundle is missing or differs.
    static void ensureSiLabsDriver(const QDir &installedFolder, const QDir &toolsFolder);
    static bool needsUpdate(const QDir &installedFolder, const QDir &toolsFolder, const QString &bundleName);
    static QString getVersion(const QString &plistPath);
};
