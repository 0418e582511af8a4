// The device layer as the script package drives it: a package registers a selector and an
// interface type; the selector completes a device record, the factory makes the interface, and
// the interface's script builds a link and a transfer worker and moves a file to the simulated
// device, while the script engine collects garbage all the time.
#include "core/errorprovider.h"
#include "devices/transfers/devicexmodemworker.h"
#include "interfaces/deviceinterface.h"
#include "interfaces/deviceinterfacefactory.h"
#include "discovery/deviceinterfaceselector.h"
#include "interfaces/scriptworkerhold.h"
#include "devices/links/network/tcpdevice.h"
#include "records/deviceinfo.h"
#include "scripting/scriptcppregistrar.h"
#include "scripting/scriptengine.h"
#include "tools/simulators/tcpdevicesimulator.h"
#include "tools/simulators/xmodemengine.h"
#include "tests/support/fixturescript.h"
#include "tests/support/messagecapture.h"
#include "tests/support/scriptpackagefile.h"
#include "tests/support/testmain.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {
QScriptValue tcpDeviceConstructor(QScriptContext *, QScriptEngine *engine)
{
    return engine->newQObject(new TcpDevice, QScriptEngine::AutoOwnership);
}

QScriptValue xmodemWorkerConstructor(QScriptContext *context, QScriptEngine *engine)
{
    return constructScriptTransferWorker<Device, DeviceXModemWorker>(
        context, engine, "Script cosntructor for DeviceXModemWorker expects a device to be passed to it.");
}
} // namespace

// What the test publishes to its scripts: the two constructors and a host that hears the outcome.
class TestHost : public ScriptCppRegistrar
{
    Q_OBJECT
public:
    using ScriptCppRegistrar::ScriptCppRegistrar;
    int started = 0;
    int finished = 0;
    bool success = false;

    void handleRegistration() override
    {
        registerCustomConstructor(QStringLiteral("TcpDevice"), tcpDeviceConstructor, 0);
        registerCustomConstructor(QStringLiteral("DeviceXModemWorker"), xmodemWorkerConstructor, 1);
        engine->globalObject().setProperty(QStringLiteral("DeviceXModemWorker_XModem_1k"),
                                           QScriptValue(int(DeviceXModemWorker::XModem_1k)));
        registerSingletonInstance(this, QStringLiteral("testHost"));
    }

public slots:
    void transferStarted(bool began) { started += began ? 1 : 0; }
    void transferFinished(bool ok)
    {
        ++finished;
        success = ok;
    }
};

class TestScriptedDeviceTransfer : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    QTemporaryDir m_dir;

private slots:
    void aScriptMovesAFileThroughTheInterfaceItWasGiven()
    {
        TcpDeviceSimulator simulator;
        if (!simulator.isListening())
            QSKIP("cannot listen on loopback");
        std::unique_ptr<XModemEngine> receiver(XModemEngine::receiver(XModemEngine::Crc));
        XModemEngine *engine = receiver.get();
        simulator.setResponder([engine](const QByteArray &bytes) { return engine->onReceived(bytes); });
        // The device asks for the file until the program starts sending, as a receiver does.
        QTimer asking;
        connect(&asking, &QTimer::timeout, this, [&simulator, engine] {
            if (simulator.isConnected() && simulator.receivedCount() == 0)
                simulator.send(engine->start());
        });
        asking.start(500);

        QByteArray content(5000, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char((i * 131) ^ (i >> 3));
        const QString source = m_dir.filePath(QStringLiteral("course.bin"));
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QString packagePath = m_dir.filePath(QStringLiteral("ScriptManifest.xml.package"));
        const QByteArray selector = FixtureScript::read(QStringLiteral("tests/interfaces/scripts/simselector.js"));
        const QByteArray handheld = FixtureScript::read(QStringLiteral("tests/interfaces/scripts/simhandheld.js"));
        QVERIFY(ScriptPackageFile::write(
            packagePath, {{QStringLiteral("selector.js"), selector}, {QStringLiteral("handheld.js"), handheld}}));

        QObject application;
        auto *scriptEngine = new ScriptEngine(&application);
        scriptEngine->setScriptDebuggerAttached(false);
        auto *host = new TestHost(scriptEngine);
        scriptEngine->registrars.append(host);
        QVERIFY(scriptEngine->loadPackage(packagePath));

        // Discovery's part: the selectors complete the record.
        DeviceInfo record;
        record.setESN(QStringLiteral("SIM0001"));
        record.setPortId(QStringLiteral("sim:1"));
        record.setEndPoint(simulator.endPoint());
        bool selected = false;
        for (ScriptType *type : scriptEngine->typesByInterface(QStringLiteral("deviceInterfaceSelector"))) {
            DeviceInterfaceSelector selector(type);
            if (selector.populateInfo(&record)) {
                selected = true;
                break;
            }
        }
        QVERIFY(selected);
        QCOMPARE(record.interfaceClass(), QStringLiteral("SimHandheld"));

        DeviceInterfaceFactory factory(scriptEngine, &application);
        const TStatusResult<DeviceInterface *> made = factory.getInterface(&record);
        QVERIFY(made.isSuccessful());
        DeviceInterface *interface = made.value();
        QCOMPARE(interface->typeIdentifier(), QStringLiteral("sim-handheld"));

        // The collector runs all through the transfer, as it may at any time in the program.
        QTimer collector;
        connect(&collector, &QTimer::timeout, scriptEngine,
                [scriptEngine] { scriptEngine->scriptEngine()->collectGarbage(); });
        collector.start(10);

        interface->call(QStringLiteral("sendFile"), QScriptValue(source));
        QTRY_COMPARE_WITH_TIMEOUT(host->finished, 1, 20000);
        QCOMPARE(host->started, 1);
        QVERIFY(host->success);
        QVERIFY(engine->succeeded());
        QCOMPARE(engine->received().left(content.size()), content);
        collector.stop();
    }
};

FERROW_TEST_MAIN(TestScriptedDeviceTransfer)
#include "tst_scripteddevicetransfer.moc"
