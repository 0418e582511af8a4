// From plug to registry on a serial line: a fixture sysfs names a pseudo-terminal as ttyUSB0, a
// simulated handheld answers on it, the kernel's tty events bring the enumerator round, and a
// discovery agent script opens the port, asks the ESN and reports the device. Unplugging removes
// it; a boot-mode request waits for it and is answered when it comes back.
#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/servicemanager.h"
#include "discovery/discoveryservice.h"
#include "discovery/serialdeviceenumerator.h"
#include "platform/hotplugmonitor.h"
#include "records/bootmoderequest.h"
#include "records/bootmoderesponse.h"
#include "records/devicediscoveredmessage.h"
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"
#include "records/deviceremovedmessage.h"
#include "scripting/scriptengine.h"
#include "tests/discovery/registryfeed.h"
#include "tests/support/testmain.h"
#include "tools/handheldagent/handheldagent.h"
#include "tools/simulators/handheldengine.h"
#include "tools/simulators/ptydevicesimulator.h"
#include "tools/simulators/sysfstree.h"

#include <QPointer>
#include <QScriptEngine>
#include <QTemporaryDir>

#include <memory>

namespace {


// A handheld on a new pty, named ttyUSB0 in the fixture.
std::unique_ptr<PtyDeviceSimulator> plugHandheld(SysfsTree &tree, const QString &esn, bool bootMode)
{
    auto simulator = std::make_unique<PtyDeviceSimulator>();
    auto engine = std::make_shared<HandheldEngine>(esn);
    engine->setBootMode(bootMode);
    simulator->setResponder([engine](const QByteArray &bytes) { return engine->onReceived(bytes); });
    tree.addUsbSerialPort(QStringLiteral("ttyUSB0"), QStringLiteral("1-1"), QStringLiteral("10c4"),
                          QStringLiteral("ea60"), QStringLiteral("CP2102 USB to UART Bridge Controller"),
                          QStringLiteral("cp210x"));
    tree.setNode(QStringLiteral("ttyUSB0"), simulator->portName());
    return simulator;
}

QByteArray ttyEvent(const QByteArray &action)
{
    return action + "@/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0" + '\0' + "ACTION=" + action
        + '\0' + "SUBSYSTEM=tty" + '\0';
}

} // namespace

class TestSerialDiscovery : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;

private slots:
    void aHandheldOnASerialLineReachesTheRegistryAndLeavesIt()
    {
        QTemporaryDir dir;
        SysfsTree tree(dir.path());
        std::unique_ptr<PtyDeviceSimulator> handheld = plugHandheld(tree, QStringLiteral("SIM0000042"), false);
        QVERIFY2(handheld->isValid(), qPrintable(handheld->errorString()));

        QObject owner;
        ServiceManager manager;
        auto *engine = new ScriptEngine(&owner);
        auto *registrar = new FerrowRegistrar(engine);
        registrar->setServiceManager(&manager);
        QVERIFY(HandheldAgent::loadInto(engine, registrar, dir.filePath(QStringLiteral("ScriptManifest.xml.package"))));
        RegistryFeed registry(&manager);

        HotplugMonitor monitor;
        monitor.setDelays(20, 300);
        auto *service = new DiscoveryService(engine, &manager);
        const QString sysRoot = tree.sysRoot();
        const QString devRoot = tree.devRoot();
        service->setEnumeratorKinds(
            {{QStringLiteral("SerialDeviceEnumerator"), [&](QObject *parent) -> DeviceEnumeratorBase * {
                  auto *enumerator = new SerialDeviceEnumerator(parent);
                  enumerator->setSource(SysfsSerialPorts(sysRoot, devRoot));
                  enumerator->setHotplugMonitor(&monitor);
                  return enumerator;
              }}});
        manager.registerService(service);
        QVERIFY(service->isRunning());

        // Present at start.
        QTRY_VERIFY_WITH_TIMEOUT(registry.registry.contains(QStringLiteral("SIM0000042")), 5000);
        DeviceInfo *info = registry.registry.find(QStringLiteral("SIM0000042"));
        QCOMPARE(info->portId(), devRoot + QStringLiteral("/ttyUSB0"));
        QVERIFY(!info->inBootMode());

        // Pulled: the kernel says so, the port goes and the device with it.
        handheld->unplug();
        tree.removePort(QStringLiteral("ttyUSB0"));
        QVERIFY(monitor.handleDatagram(ttyEvent("remove"), 0, HotplugMonitor::KernelGroup, -1));
        QTRY_VERIFY_WITH_TIMEOUT(!registry.registry.contains(QStringLiteral("SIM0000042")), 5000);

        // A transaction restarts the handheld into boot mode and waits for it to come back.
        BootModeRequest request;
        request.setExecptedEsn(QStringLiteral("SIM0000042"));
        ServiceResponse *response = manager.request(&request);
        QPointer<BootModeResponse> bootResponse = qobject_cast<BootModeResponse *>(response);
        QVERIFY(bootResponse);
        QVERIFY(!bootResponse->isFinished());

        handheld = plugHandheld(tree, QStringLiteral("SIM0000042"), true);
        QVERIFY(monitor.handleDatagram(ttyEvent("add"), 0, HotplugMonitor::KernelGroup, -1));
        QTRY_VERIFY_WITH_TIMEOUT(bootResponse && bootResponse->isFinished(), 5000);
        QVERIFY(!bootResponse->hasError());
        QVERIFY(bootResponse->bootModeInfo());
        QCOMPARE(bootResponse->bootModeInfo()->esn(), QStringLiteral("SIM0000042"));
        QVERIFY(bootResponse->bootModeInfo()->inBootMode());
        QTRY_VERIFY_WITH_TIMEOUT(registry.registry.contains(QStringLiteral("SIM0000042")), 5000);
        service->stop();
    }
};

FERROW_TEST_MAIN(TestSerialDiscovery)
#include "tst_serialdiscovery.moc"
