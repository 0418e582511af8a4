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
// Rows: "serial" (hot-plug); with --poll also "serial-poll", the enumerator's 15 s poll alone.
#include "bench/devicesimprocess.h"
#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/message.h"
#include "core/servicemanager.h"
#include "discovery/discoveryservice.h"
#include "discovery/serialdeviceenumerator.h"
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
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int LineRate = 115200;
// A run that has not seen its device by then has failed (the poll row waits up to one poll).
constexpr int RunTimeoutMs = 20000;
// The tty whose uevent the bench writes to: every system has it.
const char RealTtyUevent[] = "/sys/class/tty/ptmx/uevent";

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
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

RunResult runOnce(bool hotplug, const QString &devicesim)
{
    RunResult result;
    QTemporaryDir dir;
    SysfsTree tree(dir.path());
    QProcess simulator;
    const QString slave = startDevicesim(simulator, devicesim,
                                         {QStringLiteral("--link"), QStringLiteral("pty"), QStringLiteral("--protocol"),
                                          QStringLiteral("handheld"), QStringLiteral("--esn"), QStringLiteral("BENCH00001"),
                                          QStringLiteral("--baud"), QString::number(LineRate), QStringLiteral("--timeout"),
                                          QStringLiteral("60")},
                                         QString(), &result.failure);
    if (slave.isEmpty())
        return result;

    QObject owner;
    ServiceManager manager;
    auto *engine = new ScriptEngine(&owner);
    auto *registrar = new FerrowRegistrar(engine);
    registrar->setServiceManager(&manager);
    if (!HandheldAgent::loadInto(engine, registrar, dir.filePath(QStringLiteral("ScriptManifest.xml.package")))) {
        result.failure = QStringLiteral("the agent script did not load");
        return result;
    }
    BusClock clock;
    manager.observeMessage(&clock, SLOT(receive(Message*)));

    QFile uevent{QString::fromLatin1(RealTtyUevent)};
    HotplugMonitor *monitor = hotplug ? HotplugMonitor::shared() : nullptr;
    result.realEvent = monitor && monitor->open() && ::geteuid() == 0 && uevent.open(QIODevice::WriteOnly);
    auto *service = new DiscoveryService(engine, &manager);
    const QString sysRoot = tree.sysRoot();
    const QString devRoot = tree.devRoot();
    service->setEnumeratorKinds({{QStringLiteral("SerialDeviceEnumerator"), [&](QObject *parent) -> DeviceEnumeratorBase * {
                                      auto *enumerator = new SerialDeviceEnumerator(parent);
                                      enumerator->setSource(SysfsSerialPorts(sysRoot, devRoot));
                                      enumerator->setHotplugMonitor(monitor);
                                      return enumerator;
                                  }}});
    manager.registerService(service);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    // Plug.
    clock.sincePlug.start();
    tree.addUsbSerialPort(QStringLiteral("ttyUSB0"), QStringLiteral("1-1"), QStringLiteral("10c4"), QStringLiteral("ea60"),
                          QStringLiteral("CP2102 USB to UART Bridge Controller"), QStringLiteral("cp210x"));
    tree.setNode(QStringLiteral("ttyUSB0"), slave);
    if (result.realEvent) {
        uevent.write("add");
        uevent.close();
    } else if (monitor) {
        const QByteArray event = QByteArray("add@/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0") + '\0'
                                 + "ACTION=add" + '\0' + "SUBSYSTEM=tty" + '\0';
        monitor->handleDatagram(event, 0, HotplugMonitor::KernelGroup, -1);
    }
    while (clock.deviceMs < 0 && clock.sincePlug.elapsed() < RunTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    result.portMs = clock.portMs;
    result.deviceMs = clock.deviceMs;
    if (result.deviceMs < 0)
        result.failure = QStringLiteral("no device within %1 ms").arg(RunTimeoutMs);
    service->stop();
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ErrorProvider errors;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Time from plugging a serial handheld to its port and device on the bus."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rows"), QStringLiteral("rows whose name matches"), QStringLiteral("regex"), QStringLiteral(".*")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("runs per row"), QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("poll"), QStringLiteral("add the row of the 15 s poll alone")});
    parser.addOption({QStringLiteral("devicesim"), QStringLiteral("path of the device simulator"), QStringLiteral("path")});
    parser.process(app);
    const QString devicesim = devicesimPath(parser.value(QStringLiteral("devicesim")));
    // The bench's own lines only: the program's debug output would drown them.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type >= QtWarningMsg && !text.contains(QLatin1String("found no script types")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    const QRegularExpression rows(parser.value(QStringLiteral("rows")));
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());
    QList<QPair<QString, bool>> table{{QStringLiteral("serial"), true}};
    if (parser.isSet(QStringLiteral("poll")))
        table.append({QStringLiteral("serial-poll"), false});
    int status = 0;
    for (const auto &row : table) {
        if (!rows.match(row.first).hasMatch())
            continue;
        QList<qint64> ports;
        QList<qint64> devices;
        bool realEvents = true;
        for (int run = 0; run < runs; ++run) {
            const RunResult result = runOnce(row.second, devicesim);
            if (!result.failure.isEmpty()) {
                say(QStringLiteral("row=%1 run=%2 failed %3").arg(row.first).arg(run).arg(result.failure));
                status = 1;
                continue;
            }
            realEvents = realEvents && result.realEvent;
            ports << result.portMs;
            devices << result.deviceMs;
        }
        const QString name = row.second && !realEvents ? row.first + QStringLiteral("(synthetic-event)") : row.first;
        say(QStringLiteral("row=%1 runs=%2 port_ms=%3 device_ms=%4").arg(name).arg(devices.size()).arg(median(ports)).arg(median(devices)));
    }
    return status;
}

#include "discoverybench.moc"
