// The application object in this test process itself: start-up from the event loop, the device
// registry as the rest of the program reaches it, and documents handed over by the system.

#include "app/ferrowapplication.h"
#include "bindings/ferrowregistrar.h"
#include "core/logstore.h"
#include "core/requestsignalemitter.h"
#include "core/service.h"
#include "core/servicemanager.h"
#include "interfaces/connecteddevices.h"
#include "interfaces/deviceinterface.h"
#include "records/devicediscoveredmessage.h"
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"
#include "records/deviceremovedmessage.h"
#include "scripting/scriptengine.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "ui/ferrowcontroller.h"
#include "ui/ferrowtray.h"
#include "ui/ferrowtraymodel.h"
#include "web/server/httpservice.h"

#include <QFile>
#include <QFileOpenEvent>
#include <QScopedPointer>
#include <QScriptEngine>
#include <QTemporaryDir>
#include <QSignalSpy>

class TestFerrowApplication : public QObject
{
    Q_OBJECT

    FerrowApplication *app() const { return FerrowApplication::ferrowInstance(); }

    // What the program logged while it started.
    QScopedPointer<MessageCapture> m_startLog;

private slots:
    void initTestCase()
    {
        // Started here rather than in main: the test framework installs its own message handler
        // when it starts, and the store's must sit above it to see the records.
        LogStore::Start();
        m_startLog.reset(new MessageCapture);
        QVERIFY(app());
        QVERIFY(!app()->isSecondInstance());
        QTRY_VERIFY_WITH_TIMEOUT(app()->isStarted(), 20000);
    }

    void aSecondFinishStartupChangesNothing()
    {
        MessageCapture capture;
        const int services = app()->serviceManager()->services().size();
        QVERIFY(QMetaObject::invokeMethod(app(), "finishStartup"));
        QCOMPARE(app()->serviceManager()->services().size(), services);
        QVERIFY(!capture.contains(QStringLiteral("start-up finished")));
        QVERIFY(!capture.contains(QStringLiteral("init called again")));
    }

    // Bus actions and routes reach their handlers by slot name only: every service of the
    // program was started (discovery, with no agent in this test's package, registers its
    // actions and then refuses to run), and every action and route it registered resolves.
    void everyServiceStartedAndEveryActionAndRouteResolves()
    {
        ServiceManager *manager = app()->serviceManager();
        for (const QString &identifier : ServiceManager::serviceOrder())
            QVERIFY2(manager->service(identifier), qPrintable(identifier));
        int actions = 0;
        for (Service *service : manager->services()) {
            for (RequestSignalEmitter *helper : service->requestHelpers()) {
                const QString action = helper->action();
                const QByteArray slot =
                    "handle" + action.left(1).toUpper().toLatin1() + action.mid(1).toLatin1() + "(RequestSignalScope*)";
                QVERIFY2(service->metaObject()->indexOfSlot(slot.constData()) >= 0,
                         qPrintable(service->identifier() + QLatin1Char(' ') + action));
                ++actions;
            }
        }
        QVERIFY(actions > 0);
        auto *http = qobject_cast<HttpService *>(manager->service(QStringLiteral("HttpService")));
        QVERIFY(http);
        QStringList routes = http->routeNames();
        routes.sort();
        QCOMPARE(routes,
                 QStringList({QStringLiteral("ApplicationShutdown"), QStringLiteral("DeviceList"),
                              QStringLiteral("TransactionListStatus"), QStringLiteral("TransactionStart"),
                              QStringLiteral("TransactionStatus")}));
        // A route's slot is checked by name when it is claimed and connected when it is granted.
        QStringList unresolved;
        for (const LogItem &item : m_startLog->items()) {
            const QString text = item.message();
            if (text.contains(QLatin1String(" has no slot ")) || text.contains(QLatin1String(" has no signal "))
                || text.contains(QLatin1String("no route slot")))
                unresolved << item.message();
        }
        QVERIFY2(unresolved.isEmpty(), qPrintable(unresolved.join(QLatin1Char('\n'))));
    }

    // The engine publishes the program's types through the one registrar, which belongs to the
    // engine and hands scripts the application's bus.
    void theScriptEngineHasTheProgramsRegistrar()
    {
        const QList<ScriptCppRegistrar *> registrars = app()->scriptEngine()->registrars;
        QCOMPARE(registrars.size(), 1);
        auto *registrar = qobject_cast<FerrowRegistrar *>(registrars.first());
        QVERIFY(registrar);
        QCOMPARE(registrar->parent(), app()->scriptEngine());
        QCOMPARE(registrar->serviceManager(), app()->serviceManager());
        QVERIFY(app()->serviceManager()->service(QStringLiteral("DiscoveryService")));
        // The scripts look devices up where the program does, in its registry.
        QVERIFY(registrar->ferrowInterface());
        QCOMPARE(registrar->ferrowInterface()->connectedDevices(), app()->connectedDevices());
        QCOMPARE(app()->connectedDevices()->registry(), app()->deviceRegistry());
    }

    void theStartTimeAndSettingsAreVisibleByName()
    {
        QVERIFY(app()->property("startTime").toDateTime().isValid());
        QVERIFY(app()->startTime() <= QDateTime::currentDateTime());
        QCOMPARE(app()->property("settings").value<FerrowSettings *>(), app()->settings());
        QVERIFY(app()->property("platformInfoString").toString().startsWith(QStringLiteral("Linux:")));
    }

    void aDeviceReadWithALineBreakIsFoundAndRemovedByItsBareEsn()
    {
        qRegisterMetaType<DeviceInfo *>();
        QSignalSpy removed(app(), &FerrowApplication::removedDevice);
        auto *info = new DeviceInfo;
        info->setESN(QStringLiteral("3A0012F\r\n"));
        info->setEndPoint(QStringLiteral("/dev/ttyUSB0"));
        QVERIFY(app()->addDevice(info));
        QCOMPARE(info->parent(), app());
        QCOMPARE(app()->deviceInfoESNs(), QStringList{QStringLiteral("3A0012F")});
        QCOMPARE(app()->knownDevices(), QList<DeviceInfo *>{info});

        const TStatusResult<DeviceInfo *> found = app()->getDeviceInfo(QStringLiteral("3A0012F"));
        QVERIFY(found.isSuccessful());
        QCOMPARE(found.value(), info);

        app()->removeDevice(QStringLiteral(" 3A0012F\n"));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().first().value<DeviceInfo *>(), info);
        QVERIFY(app()->knownDevices().isEmpty());
        QCOMPARE(app()->getDeviceInfo(QStringLiteral("3A0012F")).errorCode(), QStringLiteral("CDI_003"));
    }

    // Discovery announces devices on the bus; the ESN of a serial device arrives with the line
    // break it ends its answers with, its removal without. The device must leave, and the same
    // device plugged in again must be taken again.
    void devicesArriveAndLeaveThroughTheBus()
    {
        QObject discovery;
        for (int plug = 0; plug < 2; ++plug) {
            auto *info = new DeviceInfo;
            info->setESN(QStringLiteral("5C0042\r\n"));
            info->setEndPoint(QStringLiteral("/dev/ttyUSB2"));
            app()->serviceManager()->send(new DeviceDiscoveredMessage(info, &discovery));
            QTRY_COMPARE_WITH_TIMEOUT(app()->deviceInfoESNs(), QStringList{QStringLiteral("5C0042")}, 15000);
            QCOMPARE(app()->knownDevices(), QList<DeviceInfo *>{info});
            QCOMPARE(info->parent(), app());
            // The tray lists it under the registry's key.
            QCOMPARE(app()->controller()->trayModel()->devices().size(), 1);
            QCOMPARE(app()->controller()->trayModel()->devices().first().id, QStringLiteral("5C0042"));

            app()->serviceManager()->send(new DeviceRemovedMessage(QStringLiteral("5C0042"), &discovery));
            QTRY_VERIFY_WITH_TIMEOUT(app()->knownDevices().isEmpty(), 15000);
            QVERIFY(app()->controller()->trayModel()->devices().isEmpty());
        }
    }

    // A record its sender deleted before the queued message arrived is not registered, and the
    // tray, which follows the registry, shows nothing of it.
    void aRecordGoneBeforeDeliveryIsNotRegistered()
    {
        MessageCapture capture;
        QObject discovery;
        auto *info = new DeviceInfo;
        info->setESN(QStringLiteral("8E0001"));
        info->setEndPoint(QStringLiteral("/dev/ttyUSB4"));
        app()->serviceManager()->send(new DeviceDiscoveredMessage(info, &discovery));
        delete info;
        QTRY_VERIFY_WITH_TIMEOUT(
            capture.contains(QStringLiteral("FerrowApplication::addDevice: message carries no device record")), 15000);
        QVERIFY(app()->knownDevices().isEmpty());
        QVERIFY(app()->controller()->trayModel()->devices().isEmpty());
    }

    // The registry hears of a device before the tray: whatever the tray announces is already
    // registered, and a removal the tray announces has already left the registry.
    void theRegistryHoldsADeviceBeforeTheTrayAnnouncesIt()
    {
        QObject discovery;
        QStringList registeredAtBalloon;
        QMetaObject::Connection watch =
            connect(app()->controller()->tray(), &FerrowTray::balloonShown, this, [&registeredAtBalloon, this] {
                registeredAtBalloon << app()->deviceInfoESNs().join(QLatin1Char(','));
            });
        auto *info = new DeviceInfo;
        info->setESN(QStringLiteral("6D0077"));
        info->setEndPoint(QStringLiteral("/dev/ttyUSB3"));
        app()->serviceManager()->send(new DeviceDiscoveredMessage(info, &discovery));
        QTRY_COMPARE_WITH_TIMEOUT(registeredAtBalloon.size(), 1, 15000);
        app()->serviceManager()->send(new DeviceRemovedMessage(QStringLiteral("6D0077"), &discovery));
        QTRY_COMPARE_WITH_TIMEOUT(registeredAtBalloon.size(), 2, 15000);
        disconnect(watch);
        QCOMPARE(registeredAtBalloon, (QStringList{QStringLiteral("6D0077"), QString()}));
    }

    // The controller exists from the constructor on; its icon shows once start-up has run.
    void theTrayIsShownByTheStart()
    {
        QVERIFY(app()->controller());
        QVERIFY(app()->controller()->tray()->trayIcon()->isVisible());
        QCOMPARE(app()->controller()->parent(), app());
    }

    void deviceInterfaceResults()
    {
        const TStatusResult<DeviceInterface *> unknown = app()->getDeviceInterface(QStringLiteral("NOSUCH"));
        QCOMPARE(unknown.errorCode(), QStringLiteral("CDI_001"));
        QCOMPARE(unknown.errorString(),
                 QStringLiteral("Could not get or create DeviceInterface for unknown esn: NOSUCH."));
        QCOMPARE(unknown.flattenErrorCodes(), (QStringList{QStringLiteral("CDI_001"), QStringLiteral("CDI_003")}));

        // A record naming no script type cannot be driven, and says why.
        auto *unknownClass = new DeviceInfo;
        unknownClass->setESN(QStringLiteral("7B0001"));
        unknownClass->setEndPoint(QStringLiteral("/dev/ttyUSB1"));
        unknownClass->setInterfaceClass(QStringLiteral("NoSuchInterface"));
        QVERIFY(app()->addDevice(unknownClass));
        const TStatusResult<DeviceInterface *> refused = app()->getDeviceInterface(QStringLiteral("7B0001"));
        QCOMPARE(refused.errorString(), QStringLiteral("Cannot get or create device with esn: 7B0001."));
        QCOMPARE(refused.flattenErrorCodes(), (QStringList{QStringLiteral("CDI_002"), QStringLiteral("DIF_002")}));
        app()->removeDevice(QStringLiteral("7B0001"));

        // With the script type loaded, the interface drives the registered record.
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("handheld.js"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("function TestHandheld() {}\n"
                   "TestHandheld.prototype.typeIdentifier = function() { return 'test'; };\n"
                   "TestHandheld.prototype.close = function() {};\n"
                   "registrar.registerType('deviceInterface', 'TestHandheld');\n");
        file.close();
        QVERIFY(app()->scriptEngine()->loadFile(script));
        auto *handheld = new DeviceInfo;
        handheld->setESN(QStringLiteral("7B0002\r\n"));
        handheld->setEndPoint(QStringLiteral("/dev/ttyUSB2"));
        handheld->setInterfaceClass(QStringLiteral("TestHandheld"));
        QVERIFY(app()->addDevice(handheld));
        const TStatusResult<DeviceInterface *> made = app()->getDeviceInterface(QStringLiteral("7B0002"));
        QVERIFY2(made.isSuccessful(), qPrintable(made.errorString()));
        QVERIFY(made.value());
        QCOMPARE(made.resultObject(), made.value());
        QCOMPARE(made.value()->info(), handheld);
        QCOMPARE(made.value()->typeIdentifier(), QStringLiteral("test"));
        // The scripts are handed the same interface, and see the same devices.
        QScriptEngine *scripts = app()->scriptEngine()->scriptEngine();
        QCOMPARE(scripts->evaluate(QStringLiteral("ferrowInterface.deviceInfoESNs().join(',')")).toString(),
                 QStringLiteral("7B0002"));
        QCOMPARE(
            scripts->evaluate(QStringLiteral("ferrowInterface.getDeviceInterface('7B0002').result.typeIdentifier()"))
                .toString(),
            QStringLiteral("test"));
        app()->removeDevice(QStringLiteral("7B0002"));
    }

    // The path reaches the URL-scheme service as it is, inside the program; a missing document
    // opens nothing.
    void aDocumentOpenedByTheSystemGoesToTheUrlSchemeService()
    {
        MessageCapture capture;
        QFileOpenEvent event(QStringLiteral("/tmp/rounds/hole#9?.kp2"));
        QVERIFY(QCoreApplication::sendEvent(app(), &event));
        QVERIFY(capture.contains(QStringLiteral("FerrowApplication received fileopen event")));
        QVERIFY2(capture.contains(QStringLiteral("UrlSchemeService: opening document: \"/tmp/rounds/hole#9?.kp2\"")),
                 qPrintable(capture.messages().join(QLatin1Char('\n'))));
        QVERIFY(
            capture.contains(QStringLiteral("UrlSchemeService: not a document to open: \"/tmp/rounds/hole#9?.kp2\"")));
    }

    // Scripts reach the application through its meta-object once it is published to them; opening
    // a document is the program's own business.
    void documentsAreOpenedByTheProgramOnly()
    {
        const QMetaObject *meta = app()->metaObject();
        QCOMPARE(meta->indexOfMethod("handleFile(QString)"), -1);
        QCOMPARE(meta->indexOfSlot("handleFile(QString)"), -1);
        QVERIFY(!QMetaObject::invokeMethod(app(), "handleFile", Q_ARG(QString, QStringLiteral("/tmp/x.kp2"))));
    }
};

int main(int argc, char *argv[])
{
    TestHome::setUp();
    int status;
    {
        FerrowApplication app(argc, argv);
        app.setOrganizationName(QStringLiteral("Morvane"));
        app.setApplicationName(QStringLiteral("Velotide Express"));
        app.settings()->setLogToConsole(false);
        // The loopback server's port belongs to a running program; tests of it run elsewhere.
        app.settings()->setHttpServerEnabled(false);
        TestFerrowApplication tc;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&tc, argc, argv);
        app.closeLog();
    }
    LogStore::Finish();
    TestHome::tearDown();
    return status;
}

#include "tst_ferrowapplication.moc"
