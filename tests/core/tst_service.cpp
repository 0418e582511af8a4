/*
 * Exercises Service through small subclasses: how a service picks the setting that enables it,
 * finds its manager, starts, stops, and turns a registered action into a call of one of its own
 * slots. The settings are one shared object that the tests change directly, so a value left by one
 * test would decide whether services in the next may start; init() resets them for that reason.
 * Most checks pair a returned StatusResult with what happened around it: signals counted by
 * QSignalSpy, handler calls counted by the fixture, and log lines held by a MessageCapture created
 * just before the step it observes.
 */
#include "core/ferrowsettings.h"
#include "core/requestsignalemitter.h"
#include "core/service.h"
#include "core/servicemanager.h"
#include "tests/core/bustestfixtures.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QSettings>
#include <QSignalSpy>

// Switched by the settings' "isHttpServerEnabled", the one "is%1Enabled" setting there is.
static const QString SwitchedIdentifier = QStringLiteral("HttpServer");

// Qt Test runs the private slots as tests, and a slot whose name ends in _data fills the table for
// the test of the same name. The settings() helper stands outside that section so that it is not
// run as a test.
class TestService : public QObject
{
    Q_OBJECT

    FerrowSettings *settings() { return FerrowSettings::Instance(); }

private slots:
    // Qt Test calls this before each test function and again before each data row, so a row that
    // switches HttpServer off does not carry over to the next one.
    void init()
    {
        // The rollback acts on the shared settings object, while the lines after it empty the
        // persistent store, so neither place hands values to the coming test.
        settings()->rollback();
        QSettings store(QStringLiteral("Morvane"), QStringLiteral("Ferrow"));
        store.clear();
        // Writes the clearing out at once; QSettings would otherwise do it later, from the event
        // loop.
        store.sync();
    }

    void identifierChoosesTheEnabledSettingOnlyWhenTheSettingsHaveIt_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("settingName");
        QTest::addColumn<QString>("changeSignal");
        // The leading 2 is the code Qt's SIGNAL() macro puts before a signature. It is part of the
        // stored string, so the string can be passed to a string-based connect as it is.
        QTest::newRow("an identifier with an is%1Enabled setting is switched by it")
            << SwitchedIdentifier << "isHttpServerEnabled"
            << "2isHttpServerEnabledChanged(bool)";
        QTest::newRow("an identifier without such a setting has none") << "HttpService"
                                                                       << ""
                                                                       << "";
        // The identifier goes into is%1Enabled unchanged, giving ishttpServerEnabled, which is not
        // the name of the existing isHttpServerEnabled.
        QTest::newRow("the lookup is case-sensitive") << "httpServer"
                                                      << ""
                                                      << "";
    }
    void identifierChoosesTheEnabledSettingOnlyWhenTheSettingsHaveIt()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, settingName);
        QFETCH(QString, changeSignal);
        JournalService service(identifier);
        QCOMPARE(service.identifier(), identifier);
        QCOMPARE(service.enabledSettingName(), settingName);
        QCOMPARE(service.enabledSettingChangeSignal(), changeSignal);
        // The setting is switched off for every row, but that should matter just to the service
        // bound to it. HttpServer has a setting name and must read as disabled; HttpService and
        // httpServer have none and must still read as enabled.
        settings()->setHttpServerEnabled(false);
        QCOMPARE(service.isEnabled(), settingName.isEmpty());
        // Reads the same state by property name. An unknown property would give an invalid
        // QVariant and thus false, so the rows that expect true also prove that the property
        // exists.
        QCOMPARE(service.property("isEnabled").toBool(), settingName.isEmpty());
    }

    // The call is made on the finished object. Inside a base class constructor a virtual call
    // still resolves to the base, so the name of the most derived class cannot be found that
    // early.
    void defaultIdentifierIsTheMostDerivedClassName()
    {
        EchoService service;
        service.setDefaultIdentifier();
        QCOMPARE(service.identifier(), QStringLiteral("EchoService"));
    }

    void aFreshServiceIsUnknownAndStopped()
    {
        // The base constructor's own identifier, before any subclass sets one.
        class Probe : public Service
        {
        public:
            StatusResult handleStart() override { return StatusResult(); }
            StatusResult handleStop() override { return StatusResult(); }
        } probe;
        QCOMPARE(probe.identifier(), QStringLiteral("UnknownService"));
        QVERIFY(!probe.isRunning());
        // Without an enabled setting a service counts as enabled, so one that was never configured
        // is not blocked from starting.
        QVERIFY(probe.isEnabled());
        QVERIFY(probe.serviceManager() == nullptr);
    }

    void theManagerIsFoundThroughTheParentChain()
    {
        ServiceManager manager;
        auto *outer = new JournalService(QStringLiteral("Outer"), &manager);
        auto *inner = new JournalService(QStringLiteral("Inner"), outer);
        // Declared before orphan, so orphan is destroyed first and leaves its parent's child list.
        // In the other order the parent would try to delete an object that lives on the stack.
        QObject plainParent;
        JournalService orphan(QStringLiteral("Orphan"), &plainParent);
        QCOMPARE(outer->serviceManager(), &manager);
        // The search has to pass through another service: inner's parent is outer, and the manager
        // comes one step further up.
        QCOMPARE(inner->serviceManager(), &manager);
        QVERIFY(orphan.serviceManager() == nullptr);
    }

    void startAndStopReportTheirRefusals()
    {
        JournalService service(QStringLiteral("Plain"));
        QSignalSpy errors(&service, &Service::errorOccurred);
        QSignalSpy started(&service, &Service::started);
        QSignalSpy stopped(&service, &Service::stopped);

        StatusResult result = service.start();
        QVERIFY(result.isSuccessful());
        QVERIFY(service.isRunning());
        QCOMPARE(started.count(), 1);

        // A second start is refused before the service's own start handler is reached: startCalls
        // stays at 1, while errorOccurred carries the same CGN_005 that the caller gets back.
        result = service.start();
        QCOMPARE(result.errorCode(), QStringLiteral("CGN_005"));
        QCOMPARE(result.errorString(), QStringLiteral("Could not start service (Plain) when it is already running."));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).value<StatusResult>().errorCode(), QStringLiteral("CGN_005"));
        QCOMPARE(service.startCalls, 1);

        QVERIFY(service.stop().isSuccessful());
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!service.isRunning());

        MessageCapture capture;
        result = service.stop();
        QCOMPARE(result.errorCode(), QStringLiteral("CGN_006"));
        QCOMPARE(result.errorString(), QStringLiteral("Could not stop service (Plain) when it is not running."));
        QCOMPARE(errors.count(), 1); // a refused stop is logged, not reported
        QVERIFY(capture.contains(QStringLiteral("Service::Stop: Could not stop service (Plain)")));
        QCOMPARE(service.stopCalls, 1);
    }

    // The running state changes, and started or stopped is emitted, after the handler has
    // succeeded. A failing handler therefore leaves the service as it was, and its result reaches
    // both the caller and errorOccurred.
    void failedStartOrStopKeepsTheState()
    {
        JournalService service(QStringLiteral("Stubborn"));
        QSignalSpy errors(&service, &Service::errorOccurred);
        QSignalSpy started(&service, &Service::started);
        service.startResult = ErrorProvider::Helper().Warning(QStringLiteral("CGN_008"), QStringLiteral("test"), {"x"});
        StatusResult result = service.start();
        QCOMPARE(result.errorCode(), QStringLiteral("CGN_008"));
        QVERIFY(!service.isRunning());
        QCOMPARE(started.count(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).value<StatusResult>().errorCode(), QStringLiteral("CGN_008"));

        // The service has to be running before a failing stop can be tried; otherwise stop() would
        // be refused with CGN_006 and stopResult would never be used.
        service.startResult = ErrorProvider::Helper().Success();
        QVERIFY(service.start().isSuccessful());
        service.stopResult = ErrorProvider::Helper().Warning(QStringLiteral("CGN_008"), QStringLiteral("test"), {"y"});
        QSignalSpy stopped(&service, &Service::stopped);
        result = service.stop();
        QCOMPARE(result.errorCode(), QStringLiteral("CGN_008"));
        QVERIFY(service.isRunning());
        QCOMPARE(stopped.count(), 0);
        // One error came from the failed start and one from the failed stop. Unlike a stop refused
        // because nothing runs, a stop that fails in the handler is reported through the signal.
        QCOMPARE(errors.count(), 2);
    }

    void aDisabledServiceStartsWhenItsSettingTurnsTrue()
    {
        settings()->setHttpServerEnabled(false);
        JournalService service(SwitchedIdentifier);
        QSignalSpy errors(&service, &Service::errorOccurred);
        // Refused because of the setting, before the start handler runs, yet the attempt is
        // remembered: it is what lets the change below start the service.
        const StatusResult refused = service.start();
        QCOMPARE(refused.errorCode(), QStringLiteral("CSV_004"));
        QCOMPARE(refused.errorString(),
                 QStringLiteral("Service (HttpServer) can not start because it is disabled via settings"));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(service.startCalls, 0);

        MessageCapture capture;
        settings()->setHttpServerEnabled(true);
        // No event loop turns between the setter and this check, so the service must react within
        // the setter call itself.
        QVERIFY(service.isRunning());
        QCOMPARE(service.startCalls, 1);
        QVERIFY(capture.contains(QStringLiteral("Service: \"HttpServer\" is starting because the enabled setting for "
                                                "this service was set to true again.")));
    }

    void aRunningServiceFollowsItsSettingOffAndOnAgain()
    {
        JournalService service(SwitchedIdentifier);
        QVERIFY(service.start().isSuccessful());
        MessageCapture capture;
        settings()->setHttpServerEnabled(false);
        QVERIFY(!service.isRunning());
        QCOMPARE(service.stopCalls, 1);
        const LogItem warning = capture.find(QStringLiteral("is stopped because"));
        QCOMPARE(
            warning.message(),
            QStringLiteral(
                "Service: \"HttpServer\" is stopped because the enabled setting for this service was set to false."));
        QCOMPARE(warning.type(), QtWarningMsg);

        settings()->setHttpServerEnabled(false); // no change for a stopped service
        QCOMPARE(service.stopCalls, 1);
        // The service was running when its setting stopped it, so it comes back without a new
        // start(). That makes two handler calls: the explicit start and this one.
        settings()->setHttpServerEnabled(true);
        QVERIFY(service.isRunning());
        QCOMPARE(service.startCalls, 2);
        settings()->setHttpServerEnabled(true); // nothing for a running one
        QCOMPARE(service.startCalls, 2);
    }

    void aServiceThatNeverAskedToStartIsNotStartedByItsSetting()
    {
        JournalService service(SwitchedIdentifier);
        // Off and then on, because a service reacts to a change of the value and not to the value
        // being written again.
        settings()->setHttpServerEnabled(false);
        settings()->setHttpServerEnabled(true);
        QVERIFY(!service.isRunning());
        QCOMPARE(service.startCalls, 0);

        // A start refused by the service itself does not count as asking either.
        service.startResult = ErrorProvider::Helper().Warning(QStringLiteral("CGN_008"), QStringLiteral("test"));
        // The setting is true here, so this start passes the enabled check and fails in the
        // handler. startCalls becomes 1 and must still be 1 after the setting goes off and on.
        service.start();
        settings()->setHttpServerEnabled(false);
        settings()->setHttpServerEnabled(true);
        QCOMPARE(service.startCalls, 1);
    }

    void anUnconnectableChangeSignalIsReported()
    {
        // Must be true before the name is bound below: the service starts under this setting
        // later, and the final switch to false has to be a real change.
        settings()->setInDiagnosticMode(true);
        JournalService service(QStringLiteral("Odd"));
        QSignalSpy errors(&service, &Service::errorOccurred);
        service.setEnabledSettingName(QStringLiteral("inDiagnosticMode"));
        // The signal is derived from the setting's name: 2, then inDiagnosticMode, then
        // Changed(bool).
        QCOMPARE(service.enabledSettingChangeSignal(), QStringLiteral("2inDiagnosticModeChanged(bool)"));
        QCOMPARE(errors.count(), 0);

        // The new signature is kept even though connecting to it fails, and the earlier connection
        // is given up all the same.
        service.setEnabledSettingChangeSignal(QStringLiteral("2noSuchSignal(bool)"));
        QCOMPARE(errors.count(), 1);
        const StatusResult result = errors.at(0).at(0).value<StatusResult>();
        QCOMPARE(result.errorCode(), QStringLiteral("CSV_005"));
        QCOMPARE(result.errorString(),
                 QStringLiteral("Service (Odd) failed to connect to the property change "
                                "notification signal for inDiagnosticMode with signature "
                                "2noSuchSignal(bool)."));
        QCOMPARE(service.enabledSettingChangeSignal(), QStringLiteral("2noSuchSignal(bool)"));
        // The former signal no longer drives the service.
        QVERIFY(service.start().isSuccessful());
        // If the derived signal were still connected, this change would stop the service, as it
        // does in aRunningServiceFollowsItsSettingOffAndOnAgain().
        settings()->setInDiagnosticMode(false);
        QVERIFY(service.isRunning());
    }

    void requestHelpersNameTheirHandlerSlots_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("expectedHandler");
        // The critical error said at registration when the slot is missing; empty for none.
        QTest::addColumn<QString>("critical");
        QTest::newRow("the default slot is handle + the action with a capital")
            << "uploadLogs" << QString() << "handleUploadLogs"
            << "";
        QTest::newRow("an explicit slot name is used unchanged") << "other"
                                                                 << "handleEchoBeta"
                                                                 << "handleEchoBeta"
                                                                 << "";
        QTest::newRow("a slot that does not exist answers nothing and is said at once")
            << "missing" << QString() << ""
            << "Service: \"EchoService\" has no slot \"handleMissing(RequestSignalScope*)\" for action \"missing\"";
        QTest::newRow("a named slot that does not exist is said at once")
            << "echo"
            << "handleEchoGamma"
            << ""
            << "Service: \"EchoService\" has no slot \"handleEchoGamma(RequestSignalScope*)\" for action \"echo\"";
        // Just the first letter is raised, so echobeta becomes handleEchobeta, which does not
        // match the existing handleEchoBeta.
        QTest::newRow("the action's case is kept after its first letter")
            << "echobeta" << QString() << ""
            << "Service: \"EchoService\" has no slot \"handleEchobeta(RequestSignalScope*)\" for action \"echobeta\"";
    }
    void requestHelpersNameTheirHandlerSlots()
    {
        QFETCH(QString, action);
        QFETCH(QString, slot);
        QFETCH(QString, expectedHandler);
        QFETCH(QString, critical);
        EchoService service;
        MessageCapture log;
        service.registerRequestHelper(action, QStringLiteral("AlphaRequest"), slot);
        // Checked before a request is made, so the critical message must come from the
        // registration itself.
        QCOMPARE(log.countOfType(QtCriticalMsg), critical.isEmpty() ? 0 : 1);
        if (!critical.isEmpty()) {
            QCOMPARE(log.find(QStringLiteral("has no slot")).type(), QtCriticalMsg);
            QCOMPARE(log.find(QStringLiteral("has no slot")).message(), critical);
        }
        // The helper is added even when its slot is missing; it then answers with null instead of
        // calling anything.
        QCOMPARE(service.requestHelpers().size(), 1);
        RequestSignalEmitter *emitter = service.requestHelpers().first();
        QCOMPARE(emitter->parent(), &service);
        QCOMPARE(emitter->serviceTarget(), QStringLiteral("EchoService"));
        QCOMPARE(emitter->action(), action);
        QCOMPARE(emitter->expectedType(), QStringLiteral("AlphaRequest"));

        // Owns the request as long as no handler takes it, which also shows afterwards who holds
        // it.
        QObject owner;
        auto *request = new AlphaRequest(QStringLiteral("EchoService"), action, &owner);
        ServiceResponse *response = emitter->handle(request);
        QCOMPARE(service.handled, expectedHandler.isEmpty() ? QStringList() : QStringList{expectedHandler});
        QCOMPARE(response != nullptr, !expectedHandler.isEmpty());
        // An unanswered request must still belong to owner, which deletes it. An answered one has
        // moved to the handler's scope, so that scope is deleted here instead of being left to
        // wait out its delay.
        if (!response)
            QCOMPARE(request->parent(), &owner);
        else
            delete service.lastScope.data();
    }

    // The stop and second start come first because each start could add another connection to
    // aboutToQuit. With two connections the second stop would be refused and logged as CGN_006,
    // which the last two checks would find.
    void quittingStopsARestartedServiceOnce()
    {
        QStringList journal;
        JournalService service(QStringLiteral("Quitter"), nullptr, &journal);
        QVERIFY(service.start().isSuccessful());
        QVERIFY(service.stop().isSuccessful());
        QVERIFY(service.start().isSuccessful());
        MessageCapture capture;
        // Invokes the signal by name without ending the test application. The direct connection
        // runs the connected slots before the call returns, so the state can be checked on the
        // next line.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QVERIFY(!service.isRunning());
        QCOMPARE(journal, (QStringList{"start Quitter", "stop Quitter", "start Quitter", "stop Quitter"}));
        QVERIFY(!capture.contains(QStringLiteral("CGN_006")));
        QVERIFY(!capture.contains(QStringLiteral("Could not stop service")));
    }
};

// The test class is declared in this source file, so the moc output for it has to be included here
// too; without it the class would lack its meta-object code.
FERROW_TEST_MAIN(TestService)
#include "tst_service.moc"
