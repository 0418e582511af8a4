// From plug to registry over USB-Ethernet, inside a private network namespace: the handheld
// (devicesim, a process of its own) sits in a second namespace at the far end of a veth whose
// near end the fixture sysfs makes a "Tavrin" interface (21BC/4); an agent script connects over
// TCP from the port's link-local address, asks the ESN and reports the device. Deleting the veth
// removes it.
#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/servicemanager.h"
#include "discovery/discoveryservice.h"
#include "discovery/localhostenumerator.h"
#include "platform/hotplugmonitor.h"
#include "records/deviceinfo.h"
#include "scripting/scriptengine.h"
#include "tests/discovery/registryfeed.h"
#include "tests/support/privatenetwork.h"
#include "tools/handheldagent/handheldagent.h"
#include "tools/simulators/sysfstree.h"

#include <QProcess>
#include <QScriptEngine>
#include <QTemporaryDir>

#include <unistd.h>

namespace {
const char DeviceAddress[] = "fe80::a:2";

// Runs a command in the holder's namespace.
bool inHolder(qint64 pid, const QStringList &command, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("nsenter"), QStringList{"-t", QString::number(pid), "-n"} + command);
    const bool ok =
        process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return ok;
}
} // namespace

class TestUsbEthernetDiscovery : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;

private slots:
    void aHandheldBehindAUsbEthernetLinkReachesTheRegistryAndLeavesIt()
    {
        QString reason;
        if (!PrivateNetwork::hasVeth(&reason))
            QSKIP(qPrintable(reason));
        if (::geteuid() != 0)
            QSKIP("a second namespace for the handheld needs root");
        // The handheld's namespace, held by a sleeping process of its own.
        QProcess holder;
        holder.start(QStringLiteral("unshare"), {"-n", "sleep", "120"});
        QVERIFY(holder.waitForStarted(5000));
        const qint64 pid = holder.processId();
        // Until unshare has made its namespace, a link moved to the holder would stay in ours.
        QTRY_VERIFY_WITH_TIMEOUT(PrivateNetwork::namespaceOf(QString::number(pid)) != PrivateNetwork::namespaceOf(),
                                 5000);
        const QString device = PrivateNetwork::deviceInterface();
        const QString program = PrivateNetwork::programInterface();
        QVERIFY(PrivateNetwork::ip({"link", "set", device, "netns", QString::number(pid)}));
        QString output;
        QVERIFY2(inHolder(pid,
                          {"sh", "-c",
                           QStringLiteral("ip link set lo up && ip addr add %1/64 dev %2 nodad && ip link set %2 up")
                               .arg(DeviceAddress, device)},
                          &output),
                 qPrintable(output));

        QProcess handheld;
        handheld.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        handheld.start(QStringLiteral("nsenter"),
                       {"-t", QString::number(pid), "-n", QStringLiteral(FERROW_DEVICESIM_PATH), "--link", "tcp",
                        "--protocol", "handheld", "--esn", "ETH0000077", "--address",
                        QStringLiteral("%1%%2").arg(DeviceAddress, device), "--timeout", "60"});
        QVERIFY(handheld.waitForReadyRead(10000));
        const QString endPoint = QString::fromUtf8(handheld.readLine()).trimmed();
        QVERIFY2(endPoint.startsWith("endpoint "), qPrintable(endPoint));
        const QString tcpPort = endPoint.section(':', -1);

        QTemporaryDir dir;
        SysfsTree tree(dir.path());
        tree.addNetInterface(program, "1-3", "21bc", "0004", "Tavrin");

        QObject owner;
        ServiceManager manager;
        auto *engine = new ScriptEngine(&owner);
        auto *registrar = new FerrowRegistrar(engine);
        registrar->setServiceManager(&manager);
        QVERIFY(HandheldAgent::loadInto(engine, registrar, dir.filePath(QStringLiteral("ScriptManifest.xml.package"))));
        engine->scriptEngine()->globalObject().setProperty(QStringLiteral("handheldTcpTarget"),
                                                           QStringLiteral("%1:%2").arg(DeviceAddress, tcpPort));
        RegistryFeed registry(&manager);

        HotplugMonitor monitor;
        monitor.setDelays(20, 300);
        auto *service = new DiscoveryService(engine, &manager);
        const QString sysRoot = tree.sysRoot();
        service->setEnumeratorKinds(
            {{QStringLiteral("LocalHostEnumerator"), [&](QObject *parent) -> DeviceEnumeratorBase * {
                  auto *enumerator = new LocalHostEnumerator(parent);
                  enumerator->setSource(SysfsNetInterfaces(sysRoot));
                  enumerator->setHotplugMonitor(&monitor);
                  return enumerator;
              }}});
        manager.registerService(service);
        QVERIFY(service->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(registry.registry.contains(QStringLiteral("ETH0000077")), 10000);
        DeviceInfo *info = registry.registry.find(QStringLiteral("ETH0000077"));
        QVERIFY2(info->endPoint().startsWith(QStringLiteral("fe80::a:1%") + program + "/"),
                 qPrintable(info->endPoint()));

        // Pulled: the link goes (both ends with it), the port and the device follow.
        QVERIFY(inHolder(pid, {"ip", "link", "del", device}));
        tree.removeNetInterface(program);
        QTRY_VERIFY_WITH_TIMEOUT(!registry.registry.contains(QStringLiteral("ETH0000077")), 5000);
        service->stop();
        handheld.kill();
        handheld.waitForFinished(5000);
        holder.kill();
        holder.waitForFinished(5000);
    }
};

FERROW_PRIVATE_NETWORK_TEST_MAIN(TestUsbEthernetDiscovery)
#include "tst_usbethernetdiscovery.moc"
