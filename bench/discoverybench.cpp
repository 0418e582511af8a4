// discoverybench: the time from plugging a handheld on a serial line to its port and its device
// on the service bus.
//
//   discoverybench [--rows REGEX] [--runs N] [--poll] [--devicesim PATH]
//
// A run lays out a fixture sysfs in a temporary folder, starts devicesim's handheld on a pty at
// 115200 baud and the discovery service with the serial enumerator reading the fixture and an
// agent script that asks each USB-serial port for its ESN. Then it plugs the handheld: the
// fixture entry appears and the kernel announces a tty event (as root the bench writes "add" to
// a tty's uevent in sysfs, which the enumerator's hot-plug monitor hears; otherwise it hands the
// monitor the same event itself and the row's name says so). It measures the time until
// "PortDiscoveredMessage" and "DeviceDiscoveredMessage" reach the bus and prints one line per
// row: "row=<name> runs=<n> port_ms=<median> device_ms=<median>".
//
// Rows: "serial" (hot-plug); with --poll also "serial-poll", the enumerator's 15 s poll alone;
// "usb-ethernet": a handheld reached over a USB network adapter. The bench re-runs itself in a
// network namespace of its own (as root; otherwise the row is skipped), where IPv6 duplicate
// address detection is off as on a point-to-point cable with nobody else on it. The handheld's
// side lives in a second namespace: a veth pair, its end addressed and up, devicesim's handheld
// listening on it over TCP. The plug moves the other end, down as a freshly plugged adapter is,
// into the bench's namespace and adds its fixture sysfs entry (a "Tavrin", 21BC/4). From there it
// is the program's work: the kernel's events, the enumerator bringing the interface up through
// "ip", the address appearing, the agent connecting from it and asking the ESN.
#include "bench/benchoutput.h"
#include "bench/devicesimprocess.h"
#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/message.h"
#include "core/servicemanager.h"
#include "discovery/discoveryservice.h"
#include "discovery/localhostenumerator.h"
#include "discovery/serialdeviceenumerator.h"
#include "platform/driverinstaller.h"
#include "platform/hotplugmonitor.h"
#include "records/devicediscoveredmessage.h"
#include "records/portdiscoveredmessage.h"
#include "scripting/scriptengine.h"
#include "tools/handheldagent/handheldagent.h"
#include "tools/simulators/sysfstree.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScriptEngine>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int LineRate = 115200;
// A run that has not seen its device by then has failed (the poll row waits up to one poll).
constexpr int RunTimeoutMs = 20000;
// The tty whose uevent the bench writes to: every system has it.
const char RealTtyUevent[] = "/sys/class/tty/ptmx/uevent";
// Given to the copy of the bench that runs inside its own network namespace.
const char InsideOption[] = "inside-private-network";
// The veth of the usb-ethernet row: the adapter's end (plugged into the bench) and the handheld's.
const char AdapterEnd[] = "fxb0";
const char HandheldEnd[] = "fxb1";
const char HandheldAddress[] = "fe80::b:2";


// Runs a command to its end; false, with its output in *output, when it fails.
bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok =
        process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return ok;
}

// The same in the network namespace of the process pid.
bool runIn(qint64 pid, const QStringList &command, QString *output = nullptr)
{
    return run(QStringLiteral("nsenter"),
               QStringList{QStringLiteral("-t"), QString::number(pid), QStringLiteral("-n")} + command, output);
}

bool writeSetting(const QString &path, const QByteArray &value)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(value) == value.size();
}

// Notes when the first port and the first device reach the bus.
class BusClock : public QObject
{
    Q_OBJECT
public:
    QElapsedTimer sincePlug;
    qint64 portMs = -1;
    qint64 deviceMs = -1;

public slots:
    void receive(Message *message)
    {
        if (!sincePlug.isValid())
            return;
        if (portMs < 0 && qobject_cast<PortDiscoveredMessage *>(message))
            portMs = sincePlug.elapsed();
        if (deviceMs < 0 && qobject_cast<DeviceDiscoveredMessage *>(message))
            deviceMs = sincePlug.elapsed();
    }
};

struct RunResult
{
    qint64 portMs = -1;
    qint64 deviceMs = -1;
    bool realEvent = false;
    QString failure;
};

// The program's side of a run: a service bus, a script engine with the program's registrar and the
// handheld agent, the discovery service with one enumerator kind, and the clock on the bus.
class DiscoveryRig
{
public:
    explicit DiscoveryRig(const QString &packageFolder) : m_engine(new ScriptEngine(&m_owner))
    {
        auto *registrar = new FerrowRegistrar(m_engine);
        registrar->setServiceManager(&m_manager);
        m_loaded =
            HandheldAgent::loadInto(m_engine, registrar, packageFolder + QStringLiteral("/ScriptManifest.xml.package"));
        m_manager.observeMessage(&clock, SLOT(receive(Message *)));
    }

    bool isLoaded() const { return m_loaded; }
    QScriptEngine *scriptEngine() const { return m_engine->scriptEngine(); }

    // Starts discovery with the one enumerator and lets its first scan settle.
    void start(const QString &kind, const std::function<DeviceEnumeratorBase *(QObject *)> &makeEnumerator)
    {
        m_service = new DiscoveryService(m_engine, &m_manager);
        m_service->setEnumeratorKinds({{kind, makeEnumerator}});
        m_manager.registerService(m_service);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    void plugged() { clock.sincePlug.start(); }

    // Waits for the device and stops discovery; the times go into result.
    void finish(RunResult &result)
    {
        while (clock.deviceMs < 0 && clock.sincePlug.elapsed() < RunTimeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        result.portMs = clock.portMs;
        result.deviceMs = clock.deviceMs;
        if (result.deviceMs < 0)
            result.failure = QStringLiteral("no device within %1 ms").arg(RunTimeoutMs);
        m_service->stop();
    }

    BusClock clock;

private:
    QObject m_owner;
    ServiceManager m_manager;
    ScriptEngine *m_engine;
    DiscoveryService *m_service = nullptr;
    bool m_loaded = false;
};

RunResult runOnce(bool hotplug, const QString &devicesim)
{
    RunResult result;
    QTemporaryDir dir;
    SysfsTree tree(dir.path());
    QProcess simulator;
    const QString slave = startDevicesim(simulator, devicesim,
                                         {QStringLiteral("--link"), QStringLiteral("pty"), QStringLiteral("--protocol"),
                                          QStringLiteral("handheld"), QStringLiteral("--esn"),
                                          QStringLiteral("BENCH00001"), QStringLiteral("--baud"),
                                          QString::number(LineRate), QStringLiteral("--timeout"), QStringLiteral("60")},
                                         QString(), &result.failure);
    if (slave.isEmpty())
        return result;

    DiscoveryRig rig(dir.path());
    if (!rig.isLoaded()) {
        result.failure = QStringLiteral("the agent script did not load");
        return result;
    }
    QFile uevent{QString::fromLatin1(RealTtyUevent)};
    HotplugMonitor *monitor = hotplug ? HotplugMonitor::shared() : nullptr;
    result.realEvent = monitor && monitor->open() && ::geteuid() == 0 && uevent.open(QIODevice::WriteOnly);
    const QString sysRoot = tree.sysRoot();
    const QString devRoot = tree.devRoot();
    rig.start(QStringLiteral("SerialDeviceEnumerator"), [&](QObject *parent) -> DeviceEnumeratorBase * {
        auto *enumerator = new SerialDeviceEnumerator(parent);
        enumerator->setSource(SysfsSerialPorts(sysRoot, devRoot));
        enumerator->setHotplugMonitor(monitor);
        return enumerator;
    });

    // Plug.
    rig.plugged();
    tree.addUsbSerialPort(QStringLiteral("ttyUSB0"), QStringLiteral("1-1"), QStringLiteral("10c4"),
                          QStringLiteral("ea60"), QStringLiteral("CP2102 USB to UART Bridge Controller"),
                          QStringLiteral("cp210x"));
    tree.setNode(QStringLiteral("ttyUSB0"), slave);
    if (result.realEvent) {
        uevent.write("add");
        uevent.close();
    } else if (monitor) {
        const QByteArray event = QByteArray("add@/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0")
            + '\0' + "ACTION=add" + '\0' + "SUBSYSTEM=tty" + '\0';
        monitor->handleDatagram(event, 0, HotplugMonitor::KernelGroup, -1);
    }
    rig.finish(result);
    simulator.kill();
    simulator.waitForFinished(5000);
    return result;
}

// One plug of the usb-ethernet row, inside the bench's namespace; holder keeps the handheld's.
RunResult runUsbEthernetOnce(qint64 holder, const QString &devicesim)
{
    RunResult result;
    result.realEvent = true;
    const QString adapter = QString::fromLatin1(AdapterEnd);
    const QString handheldEnd = QString::fromLatin1(HandheldEnd);
    QString output;
    if (!runIn(holder,
               {QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral(
                    "ip link add %1 type veth peer name %2 && ip addr add %3/64 dev %2 nodad && ip link set %2 up")
                    .arg(adapter, handheldEnd, QString::fromLatin1(HandheldAddress))},
               &output)) {
        result.failure = QStringLiteral("cannot lay the handheld's link: ") + output;
        return result;
    }
    QProcess simulator;
    const QString endPoint = startDevicesim(
        simulator, QStringLiteral("nsenter"),
        {QStringLiteral("-t"), QString::number(holder), QStringLiteral("-n"), devicesim, QStringLiteral("--link"),
         QStringLiteral("tcp"), QStringLiteral("--protocol"), QStringLiteral("handheld"), QStringLiteral("--esn"),
         QStringLiteral("BENCHETH01"), QStringLiteral("--address"),
         QStringLiteral("%1%%2").arg(QString::fromLatin1(HandheldAddress), handheldEnd), QStringLiteral("--timeout"),
         QStringLiteral("60")},
        QString(), &result.failure);
    if (endPoint.isEmpty()) {
        runIn(holder, {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"), handheldEnd});
        return result;
    }

    QTemporaryDir dir;
    SysfsTree tree(dir.path());
    DiscoveryRig rig(dir.path());
    if (!rig.isLoaded()) {
        result.failure = QStringLiteral("the agent script did not load");
        return result;
    }
    rig.scriptEngine()->globalObject().setProperty(
        QStringLiteral("handheldTcpTarget"),
        QStringLiteral("%1:%2").arg(QString::fromLatin1(HandheldAddress), endPoint.section(QLatin1Char(':'), -1)));
    HotplugMonitor *monitor = HotplugMonitor::shared();
    monitor->open();
    const QString sysRoot = tree.sysRoot();
    rig.start(QStringLiteral("LocalHostEnumerator"), [&](QObject *parent) -> DeviceEnumeratorBase * {
        auto *enumerator = new LocalHostEnumerator(parent);
        enumerator->setSource(SysfsNetInterfaces(sysRoot));
        enumerator->setHotplugMonitor(monitor);
        return enumerator;
    });

    // Plug: the adapter arrives down, as a freshly plugged one does.
    rig.plugged();
    if (!runIn(holder,
               {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), adapter, QStringLiteral("netns"),
                QString::number(QCoreApplication::applicationPid())},
               &output)) {
        result.failure = QStringLiteral("cannot plug the adapter: ") + output;
    } else {
        tree.addNetInterface(adapter, QStringLiteral("1-3"), QStringLiteral("21bc"), QStringLiteral("0004"),
                             QStringLiteral("Tavrin"));
    }
    rig.finish(result);
    // Unplug: deleting either end takes the pair away, wherever the other end is.
    if (!run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), adapter}))
        runIn(holder, {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"), handheldEnd});
    simulator.kill();
    simulator.waitForFinished(5000);
    return result;
}

qint64 median(QList<qint64> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The usb-ethernet row, run by the copy of the bench inside its own network namespace.
int runUsbEthernetRow(int runs, const QString &devicesim)
{
    const QString row = QStringLiteral("usb-ethernet");
    QString output;
    // A point-to-point cable with nobody else on it: no duplicate address detection, as the
    // handheld's own network set-up has it, so the figure is the program's and not the kernel's
    // one-second wait.
    if (!run(QStringLiteral("ip"),
             {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}, &output)
        || !writeSetting(QStringLiteral("/proc/sys/net/ipv6/conf/default/accept_dad"), "0")
        || !writeSetting(QStringLiteral("/proc/sys/net/ipv6/conf/all/accept_dad"), "0")) {
        say(QStringLiteral("row=%1 skipped the private network could not be set up %2").arg(row, output));
        return 1;
    }
    // The enumerator brings the adapter up with "ip" even where NetworkManager runs outside.
    DriverInstaller::setNetworkManagerCheck([] { return false; });
    QProcess holder;
    holder.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("sleep"), QStringLiteral("3600")});
    if (!holder.waitForStarted(5000)) {
        say(QStringLiteral("row=%1 skipped no namespace for the handheld").arg(row));
        return 1;
    }
    // The holder has its own namespace once unshare has executed sleep.
    const QString ownNamespace = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"));
    QElapsedTimer waited;
    waited.start();
    while (QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(holder.processId())) == ownNamespace
           && waited.elapsed() < 5000)
        QThread::msleep(10);
    runIn(holder.processId(),
          {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
           QStringLiteral("up")});

    int status = 0;
    QList<qint64> ports;
    QList<qint64> devices;
    for (int run = 0; run < runs; ++run) {
        const RunResult result = runUsbEthernetOnce(holder.processId(), devicesim);
        if (!result.failure.isEmpty()) {
            say(QStringLiteral("row=%1 run=%2 failed %3").arg(row).arg(run).arg(result.failure));
            status = 1;
            continue;
        }
        ports << result.portMs;
        devices << result.deviceMs;
    }
    say(QStringLiteral("row=%1 runs=%2 port_ms=%3 device_ms=%4")
            .arg(row)
            .arg(devices.size())
            .arg(median(ports))
            .arg(median(devices)));
    holder.kill();
    holder.waitForFinished(5000);
    return status;
}

// Starts the copy of the bench that runs the usb-ethernet row in a network namespace of its own,
// passing its lines on.
int runInPrivateNetwork(int runs, const QString &devicesim)
{
    const QString row = QStringLiteral("usb-ethernet");
    if (::geteuid() != 0) {
        say(QStringLiteral("row=%1 skipped needs root (a network namespace with veths)").arg(row));
        return 0;
    }
    QProcess inner;
    inner.setProcessChannelMode(QProcess::ForwardedChannels);
    inner.start(QStringLiteral("unshare"),
                {QStringLiteral("-n"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--") + QString::fromLatin1(InsideOption), QStringLiteral("--runs"),
                 QString::number(runs), QStringLiteral("--devicesim"), devicesim});
    if (!inner.waitForStarted(5000)) {
        say(QStringLiteral("row=%1 skipped cannot run unshare").arg(row));
        return 0;
    }
    inner.waitForFinished(-1);
    return inner.exitStatus() == QProcess::NormalExit ? inner.exitCode() : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ErrorProvider errors;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Time from plugging a handheld to its port and device on the bus."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rows"), QStringLiteral("rows whose name matches"), QStringLiteral("regex"),
                      QStringLiteral(".*")});
    parser.addOption(
        {QStringLiteral("runs"), QStringLiteral("runs per row"), QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("poll"), QStringLiteral("add the row of the 15 s poll alone")});
    parser.addOption(
        {QStringLiteral("devicesim"), QStringLiteral("path of the device simulator"), QStringLiteral("path")});
    QCommandLineOption inside(QString::fromLatin1(InsideOption));
    inside.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(inside);
    parser.process(app);
    const QString devicesim = devicesimPath(parser.value(QStringLiteral("devicesim")));
    // The bench's own lines only: the program's debug output would drown them.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type >= QtWarningMsg && !text.contains(QLatin1String("found no script types")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    const QRegularExpression rows(parser.value(QStringLiteral("rows")));
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());
    if (parser.isSet(QString::fromLatin1(InsideOption)))
        return runUsbEthernetRow(runs, devicesim);

    enum class Kind { SerialHotplug, SerialPoll, UsbEthernet };
    QList<QPair<QString, Kind>> table{{QStringLiteral("serial"), Kind::SerialHotplug}};
    if (parser.isSet(QStringLiteral("poll")))
        table.append({QStringLiteral("serial-poll"), Kind::SerialPoll});
    table.append({QStringLiteral("usb-ethernet"), Kind::UsbEthernet});
    int status = 0;
    for (const auto &row : table) {
        if (!rows.match(row.first).hasMatch())
            continue;
        if (row.second == Kind::UsbEthernet) {
            status |= runInPrivateNetwork(runs, devicesim);
            continue;
        }
        const bool hotplug = row.second == Kind::SerialHotplug;
        QList<qint64> ports;
        QList<qint64> devices;
        bool realEvents = true;
        for (int run = 0; run < runs; ++run) {
            const RunResult result = runOnce(hotplug, devicesim);
            if (!result.failure.isEmpty()) {
                say(QStringLiteral("row=%1 run=%2 failed %3").arg(row.first).arg(run).arg(result.failure));
                status = 1;
                continue;
            }
            realEvents = realEvents && result.realEvent;
            ports << result.portMs;
            devices << result.deviceMs;
        }
        const QString name = hotplug && !realEvents ? row.first + QStringLiteral("(synthetic-event)") : row.first;
        say(QStringLiteral("row=%1 runs=%2 port_ms=%3 device_ms=%4")
                .arg(name)
                .arg(devices.size())
                .arg(median(ports))
                .arg(median(devices)));
    }
    return status;
}

#include "discoverybench.moc"
