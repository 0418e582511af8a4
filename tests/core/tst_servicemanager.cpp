/*
 * Exercises ServiceManager as the bus between callers and services: it builds services from
 * factories, offers a request to matching handlers in turn, and hands back a response even when
 * nobody answers. Ownership takes two paths. An answered request and its response become children
 * of a RequestSignalScope, which goes away some time after the response has finished; an
 * unanswered request stays with its caller, while its response is registered with the manager
 * until a sweep removes it. The scope delay is static, so init() sets it again before each test,
 * and a test that needs another value sets it before making requests.
 */
#include "core/ferrowsettings.h"
#include "core/requestsignalemitter.h"
#include "core/requestsignalscope.h"
#include "core/servicemanager.h"
#include "tests/core/bustestfixtures.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QSettings>
#include <QSignalSpy>

#include <algorithm>

using Factory = ServiceManager::ServiceFactory;

// The two static helpers stand before the private slots section, so Qt Test does not take them for
// tests.
class TestServiceManager : public QObject
{
    Q_OBJECT

    // An echo service on the bus with the handlers of the matching table.
    static EchoService *echoOn(ServiceManager &manager)
    {
        auto *service = new EchoService(&manager);
        service->registerRequestHelper(QStringLiteral("echo"), QStringLiteral("AlphaRequest"));
        // Needs an explicit slot: the default for echo would be handleEcho again, and the two
        // request classes could not be told apart by the handler that ran.
        service->registerRequestHelper(QStringLiteral("echo"), QStringLiteral("BetaRequest"),
                                       QStringLiteral("handleEchoBeta"));
        service->registerRequestHelper(QStringLiteral("decline"), QStringLiteral("AlphaRequest"));
        // The order of the two BetaRequest helpers for decline matters. handleDecline is tried
        // first and gives no answer, and then handleDeclineFallback gets its turn.
        service->registerRequestHelper(QStringLiteral("decline"), QStringLiteral("BetaRequest"));
        service->registerRequestHelper(QStringLiteral("decline"), QStringLiteral("BetaRequest"),
                                       QStringLiteral("handleDeclineFallback"));
        service->registerRequestHelper(QStringLiteral("eager"), QStringLiteral("AlphaRequest"));
        manager.registerService(service);
        return service;
    }

    // The response arrives already finished, but its finished signal is still to come from the
    // event loop. That gap gives a caller time to connect, and it is why the spy can be set up
    // here, after the request was made.
    static void verifyUnhandled(ServiceResponse *response, const QString &target, const QString &action)
    {
        QVERIFY(response);
        QVERIFY(response->isFinished());
        QSignalSpy finished(response, &ServiceResponse::finished);
        QCOMPARE(finished.count(), 0); // not before the caller could connect
        // The 20000 ms is an upper limit and not a pause: wait() returns as soon as the signal
        // arrives.
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.count(), 1);
        QVERIFY(response->hasError());
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CSV_006"));
        QCOMPARE(response->errorResult().errorString(),
                 QStringLiteral("Service request was not handled for target %1 and action %2").arg(target, action));
    }

private slots:
    void init()
    {
        // Static, so a short delay set by one test would otherwise stay in force. With this value
        // the objects of a handled request are still there when a test looks at them.
        RequestSignalScope::setDestroyDelay(10000);
        FerrowSettings::Instance()->rollback();
        QSettings store(QStringLiteral("Morvane"), QStringLiteral("Ferrow"));
        store.clear();
        store.sync();
    }

    void initCreatesAndStartsTheServicesInOrder()
    {
        QStringList journal;
        ServiceManager manager;
        const QStringList order = ServiceManager::serviceOrder();
        QCOMPARE(order,
                 (QStringList{"HttpService", "LocalTransactionManagementService", "RemoteTransactionManagementService",
                              "TransactionService", "UrlSchemeService", "DiscoveryService", "LoggingService",
                              "ApplicationService"}));
        // Installed backwards, plus one of another name, to show the order is the bus's own.
        manager.setServiceFactory(QStringLiteral("ExtraService"), [&journal](ServiceManager *m) {
            return new JournalService(QStringLiteral("ExtraService"), m, &journal);
        });
        // The factories are installed last to first and after ExtraService, so a manager that went
        // by installation order would fail the journal comparison below.
        for (int i = order.size() - 1; i >= 0; --i) {
            const QString identifier = order.at(i);
            manager.setServiceFactory(identifier, [&journal, identifier](ServiceManager *m) {
                auto *service = new JournalService(identifier, m, &journal);
                // Ties this one service to the setting that is switched off below. It is still
                // created and registered, but its start is refused, which shows that one refusal
                // does not hold up the services after it.
                if (identifier == QLatin1String("DiscoveryService"))
                    service->setEnabledSettingName(QStringLiteral("isHttpServerEnabled"));
                return service;
            });
        }
        FerrowSettings::Instance()->setHttpServerEnabled(false);

        MessageCapture capture;
        manager.init();
        QStringList expected;
        for (const QString &identifier : order) {
            if (identifier != QLatin1String("DiscoveryService"))
                expected << QStringLiteral("start ") + identifier;
            // Expected for DiscoveryService too, although it does not run. The line means that the
            // manager has dealt with the service, not that the start succeeded.
            QVERIFY2(capture.contains(QStringLiteral("ServiceManager: started \"%1\"").arg(identifier)),
                     qPrintable(identifier));
        }
        // A service outside the fixed order comes after all of those in it. The journal thus holds
        // eight entries: seven of the eight ordered services, then ExtraService.
        expected << QStringLiteral("start ExtraService");
        QCOMPARE(journal, expected);
        // Eight ordered services and the extra one make nine, the disabled service included.
        QCOMPARE(manager.services().size(), order.size() + 1);
        for (Service *service : manager.services()) {
            QCOMPARE(service->parent(), &manager);
            QCOMPARE(service->serviceManager(), &manager);
            QCOMPARE(service->isRunning(), service->identifier() != QLatin1String("DiscoveryService"));
        }

        // Repeating the call must neither build a second set of services nor start the existing
        // ones again; both would show in the two counts.
        manager.init(); // once only
        QCOMPARE(manager.services().size(), order.size() + 1);
        QCOMPARE(journal.size(), expected.size());
    }

    void initSkipsServicesWithoutFactory()
    {
        QStringList journal;
        ServiceManager manager;
        manager.setServiceFactory(QStringLiteral("LoggingService"), [&journal](ServiceManager *m) {
            return new JournalService(QStringLiteral("LoggingService"), m, &journal);
        });
        // A factory that returns null is treated like one that was never installed: nothing is
        // registered under the identifier and init() carries on.
        manager.setServiceFactory(QStringLiteral("HttpService"), [](ServiceManager *) { return nullptr; });
        manager.init();
        QCOMPARE(journal, QStringList{"start LoggingService"});
        QVERIFY(manager.service(QStringLiteral("LoggingService")));
        QVERIFY(!manager.service(QStringLiteral("HttpService")));
    }

    void aLaterServiceReplacesAnEarlierOfTheSameIdentifier()
    {
        ServiceManager manager;
        auto *first = new JournalService(QStringLiteral("Twin"), &manager);
        auto *second = new JournalService(QStringLiteral("Twin"), &manager);
        manager.registerService(first);
        manager.registerService(second);
        // Compares pointers, because both services carry the same identifier and the name alone
        // would not tell which one was found.
        QCOMPARE(manager.service(QStringLiteral("Twin")), second);
    }

    // The handlers column lists the handler calls expected, in order, including those that
    // declined. An empty list means that nothing matched.
    void requestsReachTheHandlerOfTheirActionTargetAndClass_data()
    {
        QTest::addColumn<QString>("requestClass");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("handlers");
        QTest::newRow("action, target and class match the first handler") << "AlphaRequest"
                                                                          << "EchoService"
                                                                          << "echo" << QStringList{"handleEcho"};
        QTest::newRow("the class name picks between handlers of one action") << "BetaRequest"
                                                                             << "EchoService"
                                                                             << "echo" << QStringList{"handleEchoBeta"};
        // Handlers are matched by the exact class name, so DerivedAlphaRequest does not fall back
        // to the handler registered for AlphaRequest.
        QTest::newRow("a subclass of the expected class matches no handler") << "DerivedAlphaRequest"
                                                                             << "EchoService"
                                                                             << "echo" << QStringList{};
        QTest::newRow("the action is compared case-sensitively") << "AlphaRequest"
                                                                 << "EchoService"
                                                                 << "Echo" << QStringList{};
        QTest::newRow("an unknown target reaches no service") << "AlphaRequest"
                                                              << "NoSuchService"
                                                              << "echo" << QStringList{};
        QTest::newRow("a handler that declines passes the request to the next one")
            << "BetaRequest"
            << "EchoService"
            << "decline" << QStringList{"handleDecline", "handleDeclineFallback"};
        // One entry, because decline has a single helper for AlphaRequest; the fallback is
        // registered for BetaRequest and is not tried.
        QTest::newRow("a request every handler declines goes unanswered") << "AlphaRequest"
                                                                          << "EchoService"
                                                                          << "decline" << QStringList{"handleDecline"};
    }
    void requestsReachTheHandlerOfTheirActionTargetAndClass()
    {
        QFETCH(QString, requestClass);
        QFETCH(QString, target);
        QFETCH(QString, action);
        QFETCH(QStringList, handlers);
        ServiceManager manager;
        EchoService *service = echoOn(manager);
        // The response then finishes from the event loop, after request() has returned, which
        // leaves time to attach the spy further down.
        service->finishDelay = 0;
        QObject caller;
        ServiceRequest *request = nullptr;
        if (requestClass == QLatin1String("AlphaRequest"))
            request = new AlphaRequest(target, action, &caller);
        else if (requestClass == QLatin1String("BetaRequest"))
            request = new BetaRequest(target, action, &caller);
        else
            request = new DerivedAlphaRequest(target, action, &caller);
        // Turns null if the request is deleted, so the unanswered branch can check that it is
        // alive before using the raw pointer.
        QPointer<ServiceRequest> guarded = request;

        ServiceResponse *response = manager.request(request);
        QVERIFY(response);
        QCOMPARE(service->handled, handlers);
        // Being called is not the same as answering. With handleDecline as the last entry nobody
        // answered; with handleDecline followed by handleDeclineFallback the last one did.
        const bool answered = !handlers.isEmpty() && handlers.last() != QLatin1String("handleDecline");
        if (answered) {
            QCOMPARE(response->objectName(), handlers.last());
            QCOMPARE(response->request(), request);
            // A handled request and its response belong to the handler's scope.
            QVERIFY(service->lastScope);
            QCOMPARE(request->parent(), service->lastScope.data());
            QCOMPARE(response->parent(), service->lastScope.data());
            // The registry is for responses nobody else owns. One held by a scope is not listed,
            // so the sweep does not compete with the scope over deleting it.
            QVERIFY(manager.registeredResponses().isEmpty());
            QSignalSpy finished(response, &ServiceResponse::finished);
            QVERIFY(finished.wait(20000));
            QVERIFY(!response->hasError());
        } else {
            // The request stays with its caller, and no scope is left holding it.
            QVERIFY(guarded);
            QCOMPARE(request->parent(), &caller);
            // A handler that declines has been offered a scope as well, and that scope must be
            // gone by now without taking the request with it.
            QVERIFY(!service->lastScope);
            // An unanswered response has no scope, so the manager becomes its parent and registers
            // it for the sweep.
            QCOMPARE(manager.registeredResponses(), QList<ServiceResponse *>{response});
            QCOMPARE(response->parent(), &manager);
            verifyUnhandled(response, target, action);
        }
    }

    void aStoppedServiceAnswersNothing()
    {
        ServiceManager manager;
        EchoService *service = echoOn(manager);
        // A stop succeeds just on a running service, so this also shows that echoOn() hands back a
        // service that has been started.
        QVERIFY(service->stop().isSuccessful());
        // Lives on the stack, so nothing on the bus may become its parent: a parent would delete
        // it. The last check confirms that it still has none.
        AlphaRequest request;
        ServiceResponse *response = manager.request(&request);
        QVERIFY(service->handled.isEmpty());
        verifyUnhandled(response, QStringLiteral("EchoService"), QStringLiteral("echo"));
        QVERIFY(request.parent() == nullptr);
    }

    void aNullRequestIsAnsweredUnhandled()
    {
        ServiceManager manager;
        echoOn(manager);
        // With no request there is no target or action to name, so both places in the error text
        // stay empty, but the caller still gets a response to wait on.
        verifyUnhandled(manager.request(nullptr), QString(), QString());
    }

    void aScopeGoesWithItsRequestAndResponseAfterTheResponseFinished()
    {
        // Short enough that the scope goes away during the test, in place of the long delay from
        // init().
        RequestSignalScope::setDestroyDelay(50);
        ServiceManager manager;
        EchoService *service = echoOn(manager);
        service->finishDelay = 0;

        QPointer<ServiceRequest> kept = new AlphaRequest;
        QPointer<ServiceResponse> keptResponse = manager.request(kept);
        QPointer<RequestSignalScope> keptScope = service->lastScope;
        // Called before the event loop runs again, so the response has not yet signalled finished
        // and the scope has not begun its wait.
        keptScope->setAutoDestroy(false);

        QPointer<ServiceRequest> request = new AlphaRequest;
        QPointer<ServiceResponse> response = manager.request(request);
        QPointer<RequestSignalScope> scope = service->lastScope;
        QVERIFY(scope && response && request);

        // The scope that goes was made after the kept one and with the same delay. Once it has
        // gone, the kept scope would have had its chance to go too, which makes the checks below
        // meaningful.
        QTRY_VERIFY_WITH_TIMEOUT(!scope, 20000);
        QVERIFY(!request);
        QVERIFY(!response);
        QVERIFY(keptResponse->isFinished());
        QVERIFY(keptScope && kept && keptResponse);
        // A scope without automatic deletion has to be deleted by hand, and its request and
        // response go with it as its children.
        delete keptScope.data();
        QVERIFY(!kept && !keptResponse);
    }

    // Requests made faster than their scopes' delay lets them go: past the bound, the scope
    // whose response finished first goes at once, so no more than the bound wait.
    void scopesWaitingOutTheirDelayAreBounded()
    {
        // Far longer than the test runs, so a scope that disappears was removed by the bound and
        // not by its delay.
        RequestSignalScope::setDestroyDelay(600000);
        constexpr int Beyond = 10;
        ServiceManager manager;
        EchoService *service = echoOn(manager);
        service->finishDelay = 0;
        QList<QPointer<RequestSignalScope>> scopes;
        QList<QPointer<ServiceResponse>> responses;
        for (int i = 0; i < RequestSignalScope::MaximumWaitingScopes + Beyond; ++i) {
            responses << manager.request(new AlphaRequest);
            scopes << service->lastScope;
            // Waits for each response before the next request, so that finishing order equals
            // request order and the first scopes are the ones to go. A null response counts as
            // done, because it may already have been deleted with its scope.
            QTRY_VERIFY(!responses.last() || responses.last()->isFinished());
        }
        // The loop makes Beyond scopes more than the bound, so exactly the first 10 must vanish
        // while the rest are still waiting.
        QTRY_VERIFY(std::none_of(scopes.cbegin(), scopes.cbegin() + Beyond,
                                 [](const QPointer<RequestSignalScope> &scope) { return scope; }));
        QVERIFY(std::all_of(scopes.cbegin() + Beyond, scopes.cend(),
                            [](const QPointer<RequestSignalScope> &scope) { return scope; }));
        QCOMPARE(RequestSignalScope::waitingScopes(), RequestSignalScope::MaximumWaitingScopes);
        // Deleting null pointers is harmless, so the list can be passed whole. Each deleted scope
        // must also leave the static waiting count, or the leftovers would use up the bound for
        // later tests.
        qDeleteAll(scopes);
        QCOMPARE(RequestSignalScope::waitingScopes(), 0);
    }

    void aResponseFinishedBeforeItWasHandedOverStillEndsItsScope()
    {
        RequestSignalScope::setDestroyDelay(50);
        ServiceManager manager;
        EchoService *service = echoOn(manager);
        QPointer<ServiceResponse> response =
            manager.request(new AlphaRequest(QStringLiteral("EchoService"), QStringLiteral("eager")));
        QCOMPARE(service->handled, QStringList{"handleEager"});
        // The response is finished before request() returns. A scope that merely waited for a
        // later finished signal could then wait forever, so it has to notice the finished state
        // when it takes the response over.
        QVERIFY(response && response->isFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!service->lastScope, 20000);
        QVERIFY(!response);
    }

    void aResponseOutlivingItsRequestDoesNotPointAtIt()
    {
        auto *request = new AlphaRequest;
        ServiceResponse response(request);
        QCOMPARE(response.request(), request);
        // The response tracks its request without owning it. After the deletion both the getter
        // and the property must give null instead of a dangling pointer.
        delete request;
        QVERIFY(response.request() == nullptr);
        QVERIFY(response.property("request").value<ServiceRequest *>() == nullptr);
    }

    void finishEmitsNowOrFromTheEventLoop_data()
    {
        QTest::addColumn<int>("delay");
        // A negative delay means no trip through the event loop at all, which differs from 0,
        // where the signal waits for the next turn.
        QTest::newRow("no delay emits before finish returns") << -1;
        QTest::newRow("0 ms emits on the next turn of the loop") << 0;
        QTest::newRow("250 ms emits later") << 250;
    }
    void finishEmitsNowOrFromTheEventLoop()
    {
        QFETCH(int, delay);
        ServiceResponse response(nullptr);
        QSignalSpy finished(&response, &ServiceResponse::finished);
        response.finish(delay);
        // The state changes at once whatever the delay; just the signal is put off. With -1 the
        // count is already 1 here, with 0 or 250 it is still 0.
        QVERIFY(response.isFinished());
        QCOMPARE(finished.count(), delay < 0 ? 1 : 0);
        if (delay >= 0)
            QVERIFY(finished.wait(20000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<ServiceResponse *>(), &response);
    }

    // Finishing again is warned about but not blocked, so a listener can get finished twice.
    // Without an argument finish() emits before it returns, which is why no event loop is needed
    // here.
    void finishingTwiceWarnsAndEmitsTwice()
    {
        ServiceResponse response(nullptr);
        QSignalSpy finished(&response, &ServiceResponse::finished);
        MessageCapture capture;
        response.finish();
        QVERIFY(!capture.contains(QStringLiteral("already finished")));
        response.finish();
        QCOMPARE(capture.count(QStringLiteral("ServiceResponse::finish: response already finished")), 1);
        QCOMPARE(finished.count(), 2);
    }

    void hasErrorOnlyForAFailedResult_data()
    {
        // Picks the branch in the test below: 0 calls finish(), 1 and 2 call finishWithError()
        // with a successful and a failed result.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("hasError");
        QTest::newRow("finished plainly") << 0 << false;
        QTest::newRow("finished with a successful result") << 1 << false;
        QTest::newRow("finished with a failed result") << 2 << true;
    }
    void hasErrorOnlyForAFailedResult()
    {
        QFETCH(int, kind);
        QFETCH(bool, hasError);
        ServiceResponse response(nullptr);
        if (kind == 0)
            response.finish();
        else if (kind == 1)
            response.finishWithError(ErrorProvider::Helper().Success());
        else
            response.finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CGN_008"), QStringLiteral("t")));
        QCOMPARE(response.hasError(), hasError);
        QCOMPARE(response.property("hasError").toBool(), hasError);
    }

    void progressIsStoredAndSignalled()
    {
        ServiceResponse response(nullptr);
        QSignalSpy progress(&response, &ServiceResponse::progress);
        response.setProgress(3, 10);
        QCOMPARE(response.progressValue(), 3);
        QCOMPARE(response.progressTotal(), 10);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toInt(), 3);
        QCOMPARE(progress.at(0).at(1).toInt(), 10);
        // The signal carries the response itself as its third argument, so one slot can serve
        // several responses and still tell them apart.
        QCOMPARE(progress.at(0).at(2).value<ServiceResponse *>(), &response);
    }

    // The sweep takes the current time as an argument, so the test moves the clock by adding to
    // the last activity instead of waiting half a minute.
    void theSweepDeletesOnlyFinishedResponsesIdleForLongerThanTheTimeout()
    {
        ServiceManager manager;
        QPointer<ServiceResponse> unfinished = new ServiceResponse(nullptr);
        QPointer<ServiceResponse> finished = new ServiceResponse(nullptr);
        manager.registerResponse(unfinished);
        manager.registerResponse(finished);
        finished->finish();
        const QDateTime last = manager.responseLastActivity(finished);
        QVERIFY(last.isValid());

        // Exactly 30 seconds idle equals the default timeout and is not yet past it, so the
        // response stays.
        manager.cleanupOldResponses(last.addSecs(30));
        // Carries out deletions still pending from deleteLater(). Without this the next check
        // would pass even if the sweep had already marked the response for deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(finished);

        MessageCapture capture;
        // The idle time is 31.999 seconds and is logged as 31: the fraction is dropped, not
        // rounded up.
        manager.cleanupOldResponses(last.addSecs(31).addMSecs(999));
        QVERIFY(capture.contains(QStringLiteral("ServiceManager: destroying response after 31 seconds")));
        QTRY_VERIFY_WITH_TIMEOUT(!finished, 20000);
        QCOMPARE(manager.registeredResponses(), QList<ServiceResponse *>{unfinished.data()});

        // Even after a whole day an unfinished response is kept, since work on it may still be
        // going on; idle time counts once it has finished.
        manager.cleanupOldResponses(last.addDays(1));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(unfinished);
        // The response is deleted behind the manager's back, and its entry must vanish too, or the
        // registry would hold a dangling pointer.
        delete unfinished.data();
        QVERIFY(manager.registeredResponses().isEmpty());
    }

    void finishingRefreshesTheLastActivity()
    {
        ServiceManager manager;
        ServiceResponse response(nullptr);
        manager.registerResponse(&response);
        const QDateTime registered = manager.responseLastActivity(&response);
        // Waits until the clock has moved on. Otherwise finish() could fall within the same
        // millisecond as the registration, and the comparison below would fail although the time
        // was refreshed.
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTime() > registered, 20000);
        response.finish();
        QVERIFY(manager.responseLastActivity(&response) > registered);
        manager.unregisterResponse(&response);
        QVERIFY(!manager.responseLastActivity(&response).isValid());
        MessageCapture capture;
        // Unregistering a response that is no longer known leaves a warning in the log and does
        // nothing worse, so a caller need not check first.
        manager.unregisterResponse(&response);
        QVERIFY(capture.contains(QStringLiteral("ServiceManager: could not lookup id for response to unregister")));
    }

    void theTimerReapsUnhandledResponses()
    {
        ServiceManager manager;
        QCOMPARE(manager.cleanupInterval(), 30000);
        QCOMPARE(manager.responseTimeout(), 30);
        // With no idle time allowed and a short interval, the manager's own timer does the
        // sweeping; nothing here calls cleanupOldResponses().
        manager.setResponseTimeout(0);
        manager.setCleanupInterval(100);
        // No service has this identifier, so the response takes the unanswered path and lands in
        // the registry that the timer sweeps.
        AlphaRequest request(QStringLiteral("Nobody"));
        QPointer<ServiceResponse> response = manager.request(&request);
        QSignalSpy finished(response.data(), &ServiceResponse::finished);
        // The caller must hear finished before the response is reaped; a sweep that deleted it
        // earlier would make this wait fail.
        QVERIFY(finished.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!response, 20000);
        QVERIFY(manager.registeredResponses().isEmpty());
    }
};

FERROW_TEST_MAIN(TestServiceManager)
#include "tst_servicemanager.moc"
