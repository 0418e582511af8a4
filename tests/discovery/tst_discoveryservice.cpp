// The discovery service on the real service bus, with agents and selectors from a small script
// package in the real script engine and the program's registrar, over test enumerators: what
// agents are told and when, what goes out on the bus, selectors, boot-mode requests, and what
// happens to reported records and published messages.
#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/requestsignalscope.h"
#include "core/servicemanager.h"
#include "discovery/deviceinterfaceselector.h"
#include "discovery/discoveryagent.h"
#include "discovery/discoveryservice.h"
#include "records/bootmoderequest.h"
#include "records/bootmoderesponse.h"
#include "records/devicediscoveredmessage.h"
#include "records/deviceensuredmessage.h"
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"
#include "records/deviceremovedmessage.h"
#include "records/manualscanrequest.h"
#include "records/portchangedmessage.h"
#include "records/portdiscoveredmessage.h"
#include "records/portremovedmessage.h"
#include "scripting/scriptengine.h"
#include "tests/discovery/testenumerator.h"
#include "tests/support/fixturescript.h"
#include "tests/support/messagecapture.h"
#include "tests/support/scriptpackagefile.h"
#include "tests/support/testmain.h"

#include <QPointer>
#include <QScriptEngine>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

// The package of a bench holds tests/discovery/scripts/discoverycommon.js, then the fixture
// scripts named, from the same folder: agents ("agenta", "agentb", "throwingagent",
// "halfagent") that write what they are told into the global journal and register themselves in
// `agents`, and "selectors".

// Every message the bus delivers, as "Type detail", and the registry fed as the program feeds it.
class BusListener : public QObject
{
    Q_OBJECT
public:
    // Observes from construction on, so a listener made before the service starts also hears the
    // messages of that start.
    BusListener(ServiceManager *manager) : registry(&recordOwner)
    {
        manager->observeMessage(this, SLOT(receive(Message *)));
    }
    // Becomes the parent of the records the registry accepts. It is declared before the registry
    // because the registry is constructed with its address.
    QObject recordOwner;
    DeviceRegistry registry;
    QStringList seen;
    // Guarded pointers, so a test can tell whether a reported record is still alive or has been
    // freed.
    QList<QPointer<DeviceInfo>> records;

public slots:
    // Writes one line per message, with the detail chosen by the message's type. Added and removed
    // ports show their id, but a changed port shows its first address, since the address is what
    // differs.
    void receive(Message *message)
    {
        QString detail;
        if (auto *m = qobject_cast<PortDiscoveredMessage *>(message))
            detail = m->devicePort() ? m->devicePort()->portId() : QStringLiteral("null");
        else if (auto *m = qobject_cast<PortRemovedMessage *>(message))
            detail = m->devicePort() ? m->devicePort()->portId() : QStringLiteral("null");
        else if (auto *m = qobject_cast<PortChangedMessage *>(message))
            detail = m->devicePort() ? m->devicePort()->endPoints().value(0) : QStringLiteral("null");
        else if (auto *m = qobject_cast<DeviceDiscoveredMessage *>(message)) {
            records << m->deviceInfo();
            detail = m->deviceInfo() ? m->deviceInfo()->esn() + QLatin1Char(' ') + m->deviceInfo()->interfaceClass()
                                     : QStringLiteral("gone");
            // Only a record that still exists at delivery is offered to the registry. The registry
            // may refuse it, but the message is listed either way.
            if (m->deviceInfo())
                registry.add(m->deviceInfo());
        } else if (auto *m = qobject_cast<DeviceRemovedMessage *>(message))
            detail = m->esn();
        else if (auto *m = qobject_cast<DeviceEnsuredMessage *>(message))
            detail = m->esn() + (m->success() ? QStringLiteral(" yes") : QStringLiteral(" no"));
        // Trimming removes the space left by an empty detail or an empty interface class, so a
        // device without an interface reads "DeviceDiscoveredMessage E2".
        seen << (message->typeName() + QLatin1Char(' ') + detail).trimmed();
    }
};

// The bus, the engine with the program's registrar and a package of the fixture scripts named,
// and the discovery service over one test enumerator whose first list is `live`.
class Bench
{
public:
    // Sets everything up but does not start the service, so a test can still change intervals or
    // attach a message capture before the first start.
    explicit Bench(const QStringList &scripts, const QStringList &live = {})
    {
        engine = new ScriptEngine(&owner);
        engine->setScriptDebuggerAttached(false);
        auto *registrar = new FerrowRegistrar(engine);
        registrar->setServiceManager(&manager);
        // The registrar is in place before the package is loaded, so the scripts can use what it
        // publishes as soon as they run.
        engine->registrars.append(registrar);
        QList<QPair<QString, QByteArray>> files;
        for (const QString &name : QStringList{QStringLiteral("discoverycommon")} + scripts) {
            const QString file = name + QStringLiteral(".js");
            files.append({file, FixtureScript::read(QStringLiteral("tests/discovery/scripts/") + file)});
        }
        const QString path = dir.filePath(QStringLiteral("ScriptManifest.xml.package"));
        // The package is loaded only if it could be written. The result is kept for the test to
        // check, since a constructor cannot fail a test by returning.
        loaded = ScriptPackageFile::write(path, files) && engine->loadPackage(path);
        listener.reset(new BusListener(&manager));

        service = new DiscoveryService(engine, &manager);
        // The factory captures a pointer to the member, not a copy of the list. Every enumerator
        // it makes, also one made by a later start, begins with the value firstLive has at that
        // moment, not with edits made to an earlier enumerator.
        QStringList *first = &firstLive;
        firstLive = live;
        service->setEnumeratorKinds(
            {{QStringLiteral("TestEnumerator"), [first](QObject *parent) -> DeviceEnumeratorBase * {
                  auto *enumerator = new TestEnumerator(parent);
                  enumerator->live = *first;
                  return enumerator;
              }}});
        // Created before the service starts, so errors reported during the start are counted too.
        errors.reset(new QSignalSpy(service, &Service::errorOccurred));
    }

    // Registering the service with the manager is also what starts it.
    void start() { manager.registerService(service); }
    // Null when the service has no enumerators, as after a stop. A start after that brings a new
    // object, so the result should not be kept across one.
    TestEnumerator *enumerator() const
    {
        return service->enumerators().isEmpty() ? nullptr
                                                : dynamic_cast<TestEnumerator *>(service->enumerators().first());
    }
    QScriptValue evaluate(const QString &text) { return engine->scriptEngine()->evaluate(text); }
    // The splice returns all entries and empties the journal in one step, so each call gives only
    // what was written since the last. Calling it without using the result discards the old
    // entries.
    QStringList journal()
    {
        return evaluate(QStringLiteral("journal.splice(0, journal.length)")).toVariant().toStringList();
    }
    bool refresh() { return QMetaObject::invokeMethod(enumerator(), "maybeRefreshCurrent"); }
    // Messages reach the listener through the event loop, so pending events are processed first.
    // The list is then handed over and emptied, like the journal.
    QStringList delivered()
    {
        QCoreApplication::processEvents();
        const QStringList seen = listener->seen;
        listener->seen.clear();
        return seen;
    }
    // Reads the codes from the first argument of each recorded signal. Unlike the journal, the spy
    // is not emptied, so the list covers the bench's whole life.
    QStringList errorCodes() const
    {
        QStringList codes;
        for (const QList<QVariant> &args : std::as_const(*errors))
            codes << args.first().value<StatusResult>().errorCode();
        return codes;
    }

    QTemporaryDir dir;
    QObject owner;
    ServiceManager manager;
    ScriptEngine *engine = nullptr;
    DiscoveryService *service = nullptr;
    QStringList firstLive;
    // Declared after the manager, so the listener is destroyed before the bus it observes.
    std::unique_ptr<BusListener> listener;
    std::unique_ptr<QSignalSpy> errors;
    bool loaded = false;
};

} // namespace

// Each test builds a fresh bench, so journal, bus and registry start empty. Where only later
// events matter, the entries written by the start are discarded first.
class TestDiscoveryService : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;

private slots:
    // Runs before every test function and every data row, so no test depends on a delay left
    // behind by another.
    void init() { RequestSignalScope::setDestroyDelay(10000); }

    void withoutAgentsPortsStillGoOutAndScansAreNotHandled()
    {
        Bench bench({"selectors"}, {"p=1"});
        QVERIFY(bench.loaded);
        bench.start();
        // Without a valid agent the service reports CSV_002 and does not count as running, yet its
        // enumerators do run and their ports still reach the bus.
        QVERIFY(!bench.service->isRunning());
        QCOMPARE(bench.errorCodes(), QStringList{"CSV_002"});
        QVERIFY(bench.enumerator() && bench.enumerator()->isRunning());
        QVERIFY(!bench.service->ensureTimer());
        bench.enumerator()->live = QStringList{"p=1", "q=2"};
        QVERIFY(bench.refresh());
        QCOMPARE(bench.delivered(), (QStringList{"PortDiscoveredMessage p", "PortDiscoveredMessage q"}));

        // Unhandled, the request stays the caller's.
        ManualScanRequest request;
        // The response is not finished when the call returns, so the spy can be attached
        // afterwards and still catch the signal.
        ServiceResponse *response = bench.manager.request(&request);
        QSignalSpy finished(response, &ServiceResponse::finished);
        QVERIFY(finished.wait());
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CSV_006"));
    }

    void anInvalidAgentIsReportedAndTheValidOneRuns()
    {
        Bench bench({"halfagent", "agenta"}, {"p=1"});
        QVERIFY(bench.loaded);
        // Captures from before the start, because the complaints about the invalid agent are
        // written while the service starts.
        MessageCapture capture;
        bench.start();
        QVERIFY(bench.service->isRunning());
        // The invalid agent costs one error but not the start: only the valid agent is kept, and
        // it is told about the port as usual.
        QCOMPARE(bench.errorCodes(), QStringList{"CSP_002"});
        QCOMPARE(bench.errors->first().first().value<StatusResult>().errorString(),
                 QStringLiteral("Discovery agent(HalfAgent) was not valid"));
        QVERIFY(capture.contains(QStringLiteral("is missing the following methods:")));
        QVERIFY(capture.contains(QStringLiteral("clearCatchBootMode")));
        QCOMPARE(bench.service->agents().size(), 1);
        // A port present at start reaches the agent twice: from the enumerator's start, and in
        // the first scan as another object of the same port.
        QCOMPARE(bench.journal(), (QStringList{"A add p@1 IP", "A scan p@1"}));
        QVERIFY(bench.service->ensureTimer() && bench.service->ensureTimer()->isActive());
        QCOMPARE(bench.service->ensureTimer()->interval(), 50000);
        QVERIFY(capture.contains(QStringLiteral("DiscoveryService: starting \"TestEnumerator\"")));
    }

    void everyPortEventReachesEveryAgentThenTheBus()
    {
        // The throwing agent comes first, so an exception that ended the round would keep the
        // other two from being told.
        Bench bench({"throwingagent", "agenta", "agentb"}, {"p=1", "q=2"});
        bench.start();
        QVERIFY(bench.service->isRunning());
        bench.journal();
        bench.delivered();

        // Against p=1 and q=2, p is gone, r is new and q has a new address, so one refresh
        // produces all three kinds of event.
        bench.enumerator()->live = QStringList{"q=5", "r=3"};
        QVERIFY(bench.refresh());
        // The throwing agent costs only its own call.
        QCOMPARE(bench.journal(),
                 (QStringList{"T remove p@1", "A remove p@1", "B remove p@1", "T throws", "A add r@3 IP",
                              "B add r@3 IP", "T changed q@5", "A changed q@5", "B changed q@5"}));
        QCOMPARE(bench.delivered(),
                 (QStringList{"PortRemovedMessage p", "PortDiscoveredMessage r", "PortChangedMessage 5"}));

        // Scans: every agent gets the same list of every current port.
        ServiceResponse *response = bench.manager.request(new ManualScanRequest);
        // The scan runs inside the request call: the response is finished without the event loop
        // having run.
        QVERIFY(response->isFinished());
        QVERIFY(!response->hasError());
        QCOMPARE(bench.journal(), (QStringList{"T scan q@5,r@3", "A scan q@5,r@3", "B scan q@5,r@3"}));
    }

    void aScriptReachesTheServiceThroughThePublishedBus()
    {
        Bench bench({"agenta"}, {"p=1"});
        bench.start();
        bench.journal();
        // The result is the value of the last expression. Request and check are in one script, so
        // the scan has to be finished as soon as the request returns.
        const QScriptValue finished =
            bench.evaluate(QStringLiteral("var response = serviceManager.request(new ManualScanRequest()); "
                                          "response.isFinished && !response.hasError"));
        QVERIFY2(finished.toBool(), qPrintable(finished.toString()));
        QCOMPARE(bench.journal(), QStringList{"A scan p@1"});
    }

    void onlyTheFirstAcceptingSelectorCompletesADevice()
    {
        Bench bench({"agenta", "selectors"});
        bench.start();
        bench.journal();
        bench.evaluate(QStringLiteral("report('E1', 'ep1', false)"));
        // Selectors are asked in turn. The first one refuses, the second accepts, and the third of
        // the script is not asked at all.
        QCOMPARE(bench.journal(), (QStringList{"Refuser populate E1", "First populate E1"}));
        QCOMPARE(bench.delivered(), QStringList{"DeviceDiscoveredMessage E1 FirstInterface"});

        // Without selectors the device is still published, only with no interface class.
        Bench unselected({"agenta"});
        unselected.start();
        unselected.evaluate(QStringLiteral("report('E2', 'ep2', false)"));
        QCOMPARE(unselected.delivered(), QStringList{"DeviceDiscoveredMessage E2"});
    }

    void agentsReportRemovalsAndChecksOnTheBus()
    {
        Bench bench({"agenta"});
        // Set before the start, so the ensure timer already runs with the short interval when the
        // service comes up.
        bench.service->setEnsureInterval(20);
        bench.start();
        bench.journal();
        // Looks into the journal without emptying it, so an entry seen by one attempt is not lost
        // to the next.
        QTRY_VERIFY(bench.evaluate(QStringLiteral("journal.indexOf('A ensure') >= 0")).toBool());
        // Both reports are made in one script and must come out on the bus in the same order. The
        // false becomes the "no" in the second line.
        bench.evaluate(
            QStringLiteral("agents[0].proxy.removedDevice('E1'); agents[0].proxy.ensuredDevice('E2', false);"));
        const QStringList seen = bench.delivered();
        QCOMPARE(seen, (QStringList{"DeviceRemovedMessage E1", "DeviceEnsuredMessage E2 no"}));
    }

    // Each row gives the ESNs asked for, then a script to run or the word "stop", then one outcome
    // per request: "record" with the ESN, "waiting", or the error code and text.
    void bootModeRequestsAreAnsweredWhenTheirDeviceIsReported_data()
    {
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QStringList>("outcomes");
        QTest::newRow("the device comes back in boot mode")
            << QStringList{"X"} << "report('X', 'epX', true)" << QStringList{"record X"};
        // The right device in the wrong mode ends the wait with an error; the request does not
        // stay open for a later report.
        QTest::newRow("the device comes back in normal mode")
            << QStringList{"X"} << "report('X', 'epX', false)"
            << QStringList{"CSV_010 Device(X) was not caught in mode boot mode."};
        // A report for another ESN leaves the request parked, so this row expects one parked
        // request at the end.
        QTest::newRow("another device is reported")
            << QStringList{"X"} << "report('Y', 'epY', true)" << QStringList{"waiting"};
        // One report answers every request parked for that ESN, not just the oldest.
        QTest::newRow("two callers wait for one device: both are answered")
            << QStringList{"X", "X"} << "report('X', 'epX', true)" << QStringList{"record X", "record X"};
        QTest::newRow("a request without an ESN waits for a record without one")
            << QStringList{""} << "report('', 'epZ', true)" << QStringList{"record "};
        QTest::newRow("stopping the discovery answers whoever waits")
            << QStringList{"X", "Y"} << "stop"
            << QStringList{"CSV_010 Device(X) was not caught in mode boot mode.",
                           "CSV_010 Device(Y) was not caught in mode boot mode."};
    }

    void bootModeRequestsAreAnsweredWhenTheirDeviceIsReported()
    {
        QFETCH(QStringList, requested);
        QFETCH(QString, report);
        QFETCH(QStringList, outcomes);
        Bench bench({"agenta"});
        bench.start();
        bench.journal();
        QList<QPointer<BootModeResponse>> responses;
        for (const QString &esn : std::as_const(requested)) {
            auto *request = new BootModeRequest;
            request->setExecptedEsn(esn);
            auto *response = qobject_cast<BootModeResponse *>(bench.manager.request(request));
            QVERIFY(response);
            // The response must still be open and without a record here, so that the outcome below
            // can only come from the report or the stop.
            QVERIFY(!response->isFinished());
            QVERIFY(!response->bootModeInfo());
            responses << response;
        }
        // The agent is told which ESN to catch during the request itself, before any device is
        // reported.
        QCOMPARE(bench.journal().first(), QStringLiteral("A catch ") + requested.first());
        if (report == QLatin1String("stop"))
            QVERIFY(bench.service->stop().isSuccessful());
        else
            bench.evaluate(report);
        QStringList seen;
        for (const QPointer<BootModeResponse> &response : std::as_const(responses)) {
            QVERIFY(response);
            if (!response->isFinished())
                seen << QStringLiteral("waiting");
            else if (response->hasError())
                seen << response->errorResult().errorCode() + QLatin1Char(' ') + response->errorResult().errorString();
            else
                seen << QStringLiteral("record ")
                        + (response->bootModeInfo() ? response->bootModeInfo()->esn() : QStringLiteral("none"));
        }
        QCOMPARE(seen, outcomes);
        // Answered requests must leave the parked list, whether they ended with a record or an
        // error, so its size equals the number of "waiting" outcomes.
        QCOMPARE(bench.service->parkedBootModeCount(), outcomes.count(QStringLiteral("waiting")));

        // A second report of the device answers nobody again.
        if (report != QLatin1String("stop")) {
            bench.evaluate(report);
            // The repeated report must leave the response objects in place, the answered ones as
            // well as one that still waits.
            for (const QPointer<BootModeResponse> &response : std::as_const(responses))
                QVERIFY(response);
        }
    }

    void aReportWithoutARecordIsIgnored()
    {
        Bench bench({"agenta"});
        bench.start();
        MessageCapture capture;
        // The null must be stopped before anything is published: it leaves a log message and no
        // message on the bus.
        bench.evaluate(QStringLiteral("agents[0].proxy.foundDevice(null)"));
        QVERIFY(
            capture.contains(QStringLiteral("DiscoveryService: an agent reported a device without a record; ignored")));
        QVERIFY(bench.delivered().isEmpty());
    }

    // The script drops its record at once; a collection before the registry's delivery must not
    // free it. A record the registry refused goes back to the engine and is freed by it.
    void aReportedRecordSurvivesACollectionUntilTheRegistryTakesIt()
    {
        Bench bench({"agenta"});
        bench.start();
        bench.evaluate(QStringLiteral("report('E1', 'ep1', false)"));
        // Collects before the event loop has delivered the message. At this point neither the
        // script nor the registry holds the record, so the service has to keep it alive.
        bench.engine->scriptEngine()->collectGarbage();
        QCOMPARE(bench.delivered(), QStringList{"DeviceDiscoveredMessage E1"});
        QPointer<DeviceInfo> taken = bench.listener->records.value(0);
        QVERIFY(taken);
        // Accepting a record gives it a parent from the C++ side, and from then on its life no
        // longer depends on the script engine.
        QCOMPARE(taken->parent(), &bench.listener->recordOwner);

        // The same ESN with another end point: the registry already holds E1 and refuses the
        // second record, although its message is still delivered.
        bench.evaluate(QStringLiteral("report('E1', 'elsewhere', false)"));
        QCOMPARE(bench.delivered(), QStringList{"DeviceDiscoveredMessage E1"});
        QPointer<DeviceInfo> refused = bench.listener->records.value(1);
        QVERIFY(refused);
        // The record is given back some time after delivery, so losing its parent is waited for
        // rather than checked at once.
        QTRY_VERIFY(!refused->parent());
        QScriptEngine *scriptEngine = bench.engine->scriptEngine();
        // The comma expression runs a collection before each check, so the record may be freed by
        // any of the attempts and not only by the first.
        QTRY_VERIFY((scriptEngine->collectGarbage(), !refused));
        scriptEngine->collectGarbage();
        // Further collections must free the refused record only; the accepted one belongs to the
        // registry's owner.
        QVERIFY(taken);
    }

    void stopEndsEverythingAndAStartAfterItIsAFirstStart()
    {
        Bench bench({"agenta", "selectors"}, {"p=1"});
        // Short enough that an ensure timer surviving the stop would fire several times during the
        // wait below.
        bench.service->setEnsureInterval(20);
        bench.start();
        // Guarded pointers to the first enumerator and agent, to see that the stop really deletes
        // them and does not just empty the lists.
        QPointer<DeviceEnumeratorBase> firstEnumerator = bench.enumerator();
        QPointer<DiscoveryAgent> firstAgent = bench.service->agents().value(0);
        QVERIFY(bench.service->stop().isSuccessful());
        QVERIFY(bench.service->agents().isEmpty());
        QVERIFY(bench.service->enumerators().isEmpty());
        QVERIFY(bench.service->selectors().isEmpty());
        QVERIFY(!bench.service->ensureTimer());
        // The objects may be deleted a little after the stop returns, so the test lets the event
        // loop run until both are gone.
        QTRY_VERIFY(!firstEnumerator && !firstAgent);
        bench.journal();
        // Five times the ensure interval. The journal was emptied just before, so any ensure entry
        // found now was written after the stop.
        QTest::qWait(100);
        QVERIFY(!bench.journal().contains(QStringLiteral("A ensure")));

        QVERIFY(bench.service->start().isSuccessful());
        // A timer left over from the first start would make this two.
        QCOMPARE(bench.service->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
        QCOMPARE(bench.service->agents().size(), 1);
        // The second start must find the three selectors again without adding them to earlier
        // ones.
        QCOMPARE(bench.service->selectors().size(), 3);
        // Only the first two entries are compared, because the ensure timer may already have added
        // more. The port is p@1 again since the new enumerator begins with the bench's first list.
        QCOMPARE(bench.journal().mid(0, 2), (QStringList{"A add p@1 IP", "A scan p@1"}));
        // One request handler per action however often it starts.
        QCOMPARE(bench.service->requestHelpers().size(), 2);
    }

    void publishedMessagesAreFreedOnceDelivered()
    {
        Bench bench({"agenta"}, {"p=1"});
        bench.start();
        for (int i = 0; i < 20; ++i) {
            // The address differs from the one before in every round, starting with p=0 against
            // the initial p=1, so each refresh publishes exactly one change.
            bench.enumerator()->live = QStringList{QStringLiteral("p=%1").arg(i)};
            QVERIFY(bench.refresh());
            bench.evaluate(QStringLiteral("agents[0].proxy.ensuredDevice('E', true)"));
        }
        // Until they are delivered the messages are children of the service. Without this check,
        // the final count of zero would also pass if they had never been there.
        QVERIFY(!bench.service->findChildren<Message *>().isEmpty());
        // One discovered port from the start, then a changed port and an ensured device in each of
        // the 20 rounds: 41 messages.
        QCOMPARE(bench.delivered().size(), 1 + 20 * 2);
        // Messages are freed through the event loop after delivery, so the count is waited for. If
        // they stayed, the service would gather children for as long as it runs.
        QTRY_COMPARE(bench.service->findChildren<Message *>().size(), 0);
    }
};

FERROW_TEST_MAIN(TestDiscoveryService)
#include "tst_discoveryservice.moc"
