// The transaction service on its own bus: starting controllers and announcing them, answering
// for the running transactions, and the idle sweep on a clock the test moves.

#include "core/errorprovider.h"
#include "core/servicemanager.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tests/transactions/controllerscripts.h"
#include "transactions/gettransactionrequest.h"
#include "transactions/gettransactionresponse.h"
#include "transactions/model/transaction.h"
#include "transactions/starttransactioncontrollerrequest.h"
#include "transactions/starttransactioncontrollerresponse.h"
#include "transactions/transactioncontroller.h"
#include "transactions/transactioncontrollercreatedmessage.h"
#include "transactions/transactionservice.h"

#include <QPointer>

// Hears the created messages and asks the service what a script constructor would ask.
class BusProbe : public QObject
{
    Q_OBJECT
public:
    // Borrowed from the fixture and used without a null check: setUp assigns both before the probe
    // is published to the scripts or subscribed to the bus.
    ServiceManager *manager = nullptr;
    ControllerScripts *scripts = nullptr;
    // Weak pointers, because a message is a child of the controller it announces. An entry turns
    // null when that controller is deleted, while the list keeps its length.
    QList<QPointer<TransactionControllerCreatedMessage>> messages;

    // Invokable so that a script can call it as probe.askForTransaction(id). The request is
    // answered before this returns, so a constructor gets its number while it is still running. A
    // response of another type gives -1; an id that finds nothing gives 0, since the list is then
    // empty.
    Q_INVOKABLE int askForTransaction(int id)
    {
        auto *request = new GetTransactionRequest;
        request->setTransactionId(id);
        auto *response = qobject_cast<GetTransactionResponse *>(manager->request(request));
        return response ? response->transactions().size() : -1;
    }

public slots:
    void receive(Message *message)
    {
        auto *created = qobject_cast<TransactionControllerCreatedMessage *>(message);
        // A message that fails the cast is still appended, as null, so messages.size() counts
        // deliveries.
        messages.append(created);
        // The entry goes into the scripts' own log, next to what the controllers write there.
        // Comparing one string then proves the order of message and start across C++ and script.
        // An unusable message is logged as -1.
        scripts->evaluate(QStringLiteral("log.push('message %1');")
                              .arg(created && created->newController()
                                       ? created->newController()->transaction()->TransactionID()
                                       : -1));
    }
};

// Tests call setUp themselves instead of relying on QtTest's init(), because some need extra
// script code or no controller type, and one builds its service by hand. cleanup() undoes either
// way of setting up.
class TestTransactionService : public QObject
{
    Q_OBJECT

    QScopedPointer<ControllerScripts> m_scripts;
    ServiceManager *m_manager = nullptr;
    TransactionService *m_service = nullptr;
    BusProbe *m_probe = nullptr;
    // Milliseconds. The service reads this field through the lambda given to setClock, so a change
    // counts from its next reading on.
    qint64 m_now = 0;

    // extra is script code evaluated along with the controller scripts, for instance to define
    // onConstruct. registered = false leaves the scripts without a TransactionController type.
    void setUp(const QString &extra = QString(), bool registered = true)
    {
        m_scripts.reset(new ControllerScripts(extra, registered));
        m_manager = new ServiceManager;
        m_service = new TransactionService(m_scripts->engine(), m_manager);
        m_now = 1000000;
        // Set before registration, so a service that is running already measures idle time on
        // m_now. The lambda captures this and not the value, otherwise elapse() would have no
        // effect.
        m_service->setClock([this] { return m_now; });
        m_manager->registerService(m_service);
        QVERIFY(m_service->isRunning());
        m_probe = new BusProbe;
        m_probe->manager = m_manager;
        m_probe->scripts = m_scripts.data();
        // The name is what script code in extra refers to. Publishing it after that code was
        // loaded is early enough, since onConstruct looks probe up when it is called.
        m_scripts->publish(QStringLiteral("probe"), m_probe);
        m_manager->observeMessage(m_probe, SLOT(receive(Message *)),
                                  QStringLiteral("TransactionControllerCreatedMessage"));
    }

    // Returns as soon as the request is answered, without running events. The created message and
    // the script's start are still queued then, which lets a test look at the state between the
    // answer and the announcement.
    ServiceResponse *start(int id, TransactionRequest::TmsType createdBy = TransactionRequest::Remote,
                           bool observer = false)
    {
        auto *request = new StartTransactionControllerRequest;
        request->setNewTransaction(id, createdBy);
        request->setWillNeedObserver(observer);
        return m_manager->request(request);
    }

    // Runs the queued announcement and script start as well, so the log is complete on return. The
    // result is null if the start failed to give a response of the expected type or a controller.
    TransactionController *startAndRun(int id, TransactionRequest::TmsType createdBy = TransactionRequest::Remote)
    {
        auto *response = qobject_cast<StartTransactionControllerResponse *>(start(id, createdBy));
        QCoreApplication::processEvents();
        return response ? response->controller() : nullptr;
    }

    // Null if the answer has another type. An unknown id still gives a response, with an error and
    // an empty list, so tests can read both from it.
    GetTransactionResponse *ask(int id)
    {
        auto *request = new GetTransactionRequest;
        request->setTransactionId(id);
        return qobject_cast<GetTransactionResponse *>(m_manager->request(request));
    }

    // Widened before the multiplication so that the product is not computed as int. elapse(1200)
    // moves the clock by 1,200,000 ms, but sweeps nothing by itself.
    void elapse(int seconds) { m_now += qint64(seconds) * 1000; }

    // One sweep, then the deletions it asked for.
    void sweep()
    {
        m_service->maybeTimeoutControllers();
        // Outside a running event loop processEvents() does not carry out deleteLater(), so the
        // deletions are sent explicitly; the null receiver covers all objects of this thread.
        // Without this line a QPointer to a swept controller would still be set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    // QtTest calls this after every test and every data row. The manager goes first, while the
    // script engine the service was given still exists; the scripts go last. The pointers are set
    // to null because a test need not create everything: aWallClockStepAbortsNothing makes no
    // probe, and a stale pointer would be deleted a second time here.
    void cleanup()
    {
        delete m_manager;
        m_manager = nullptr;
        delete m_probe;
        m_probe = nullptr;
        m_scripts.reset();
    }

    void aStartIsAnnouncedBeforeTheScriptStarts()
    {
        setUp();
        ServiceResponse *response = start(5, TransactionRequest::Remote, true);
        QVERIFY(response->isFinished());
        QVERIFY(!response->hasError());
        auto *started = qobject_cast<StartTransactionControllerResponse *>(response);
        QVERIFY(started && started->controller());
        QCOMPARE(started->controller()->transaction()->TransactionID(), 5);
        // The observer flag reaches the script at once; neither the message nor the start yet.
        QCOMPARE(m_scripts->log(), QStringLiteral("observer 5 true"));
        // Waits by running events until the log matches. The order matters: whoever hears the
        // message knows the controller before its script begins to work.
        QTRY_COMPARE(m_scripts->log(), QStringLiteral("observer 5 true|message 5|start 5"));
        QCOMPARE(m_probe->messages.size(), 1);
        // The message belongs to what it announces.
        QCOMPARE(m_probe->messages.first()->parent(), started->controller());
        QCOMPARE(m_probe->messages.first()->source(), QStringLiteral("TransactionService"));
    }

    // An id may run once per origin. The refusal carries the controller that already runs, so the
    // caller can go on with that one, and the running one is not disturbed.
    void aSecondStartOfTheSameIdFails()
    {
        setUp();
        MessageCapture capture;
        QPointer<TransactionController> first = startAndRun(5);
        QVERIFY(first);
        ServiceResponse *second = start(5);
        QVERIFY(second->isFinished());
        QCOMPARE(second->errorResult().errorCode(), QStringLiteral("CTX_001"));
        QCOMPARE(second->errorResult().errorString(),
                 QStringLiteral("TransactionController already exists for TransactionID: 5."));
        QCOMPARE(second->errorResult().resultObject(), first.data());
        // Runs events before counting, so that a second announcement, had one been queued, would
        // show up here.
        QCoreApplication::processEvents();
        QCOMPARE(m_probe->messages.size(), 1);
        QCOMPARE(m_scripts->log(), QStringLiteral("observer 5 false|message 5|start 5"));
        QCOMPARE(m_service->getControllers(0), QList<TransactionController *>{first.data()});
    }

    // Controllers are told apart by origin and id together, so Local 3 and Remote 3 are two
    // entries. A lookup by id alone returns both, in a fixed order.
    void theSameIdLocallyAndFromTheSiteRunSideBySide()
    {
        setUp();
        TransactionController *local = startAndRun(3, TransactionRequest::Local);
        TransactionController *remote = startAndRun(3, TransactionRequest::Remote);
        QVERIFY(local && remote && local != remote);
        QCOMPARE(m_service->getController(TransactionRequest::Local, 3), local);
        QCOMPARE(m_service->getController(TransactionRequest::Remote, 3), remote);
        // Asked by id, the web site's comes first.
        QCOMPARE(m_service->getControllers(3), (QList<TransactionController *>{remote, local}));
        QCOMPARE(ask(3)->transactions(), (QList<Transaction *>{remote->transaction(), local->transaction()}));
        // The other origin does not loosen the rule: a second Local 3 is refused while the first
        // one runs.
        QCOMPARE(start(3, TransactionRequest::Local)->errorResult().errorCode(), QStringLiteral("CTX_001"));
        // Deleted directly, without removeController(). The service has to drop the entry on its
        // own; otherwise the list below would hold a dangling pointer and Local 3 could not be
        // started again.
        delete local;
        QCOMPARE(m_service->getControllers(0), QList<TransactionController *>{remote});
        QVERIFY(startAndRun(3, TransactionRequest::Local));
    }

    // error and count describe the first question, put while nothing runs. An empty error means
    // that success is expected.
    void getTransactionAnswers_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("count");
        QTest::newRow("the default id asks for nothing, and that is no error") << -1 << QString() << 0;
        QTest::newRow("0 with nothing running finds nothing")
            << 0 << "No TransactionController for transactionId exists: 0." << 0;
        QTest::newRow("an unknown id finds nothing")
            << 44 << "No TransactionController for transactionId exists: 44." << 0;
    }

    void getTransactionAnswers()
    {
        QFETCH(int, id);
        QFETCH(QString, error);
        QFETCH(int, count);
        setUp();
        GetTransactionResponse *response = ask(id);
        QVERIFY(response && response->isFinished());
        QCOMPARE(response->errorResult().errorString(), error);
        // The code follows from the text: no text means no code, any other row expects CTX_002.
        QCOMPARE(response->errorResult().errorCode(), error.isEmpty() ? QString() : QStringLiteral("CTX_002"));
        QCOMPARE(response->transactions().size(), count);

        startAndRun(7);
        startAndRun(8);
        // 0 stands for every running transaction, here 7 and 8. With nothing running the same
        // question is an error, as the row for 0 shows.
        QCOMPARE(ask(0)->transactions().size(), 2);
        QCOMPARE(ask(8)->transactions().first()->TransactionID(), 8);
    }

    // Two limits, each tried one second before and exactly on it: 60 s for a finished controller,
    // 1200 s for a running one. Both count as reached at the exact value. Only the finished one is
    // deleted; the running one is told to abort and stays in the table.
    void theSweepDeletesFinishedAndAbortsStuckControllers_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("idleSeconds");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("log");
        QTest::newRow("finished, idle 59 s, stays") << false << 59 << true << "";
        QTest::newRow("finished, idle 60 s, is deleted") << false << 60 << false << "";
        QTest::newRow("running, idle 1199 s, is left alone") << true << 1199 << true << "";
        QTest::newRow("running, idle 1200 s, is aborted and kept")
            << true << 1200 << true << "abort 9 InactiveTransactionFailure";
    }

    void theSweepDeletesFinishedAndAbortsStuckControllers()
    {
        QFETCH(bool, active);
        QFETCH(int, idleSeconds);
        QFETCH(bool, kept);
        QFETCH(QString, log);
        setUp();
        MessageCapture capture;
        // Set before the controller exists, so the script reports this state from the start. It
        // decides which of the two limits applies to id 9.
        m_scripts->setActive(9, active);
        QPointer<TransactionController> controller = startAndRun(9);
        // Drops the observer, message and start entries, so what is left in the log later comes
        // from the sweep.
        m_scripts->clearLog();
        elapse(idleSeconds);
        // Cleared directly before the sweep, because starting the controller may write to the log
        // too and the count below has to be 0 for a silent sweep.
        capture.clear();
        sweep();
        QCOMPARE(!controller.isNull(), kept);
        QCOMPARE(m_scripts->log(), log);
        // A sweep writes only what it does: held transactions it leaves alone are not named.
        if (kept && log.isEmpty())
            QCOMPARE(capture.count(QStringLiteral("TransactionService")), 0);
        if (!log.isEmpty())
            QVERIFY(capture.contains(QStringLiteral("TransactionService: TransactionController for transaction: 9 has "
                                                    "been inactive for 1200 seconds and will be aborted.")));
        if (!kept) {
            // Letting a finished transaction go is the sweep's normal work, not a warning.
            const LogItem destroyed = capture.find(QStringLiteral(
                "TransactionService: destroying finished transaction controller with id: 9 last activity: 60"));
            // Checked before the type, so that a line that was never written fails here and not on
            // a meaningless type.
            QVERIFY(!destroyed.message().isEmpty());
            QCOMPARE(destroyed.type(), QtDebugMsg);
            QVERIFY(m_service->getControllers(0).isEmpty());
            // The id is free again.
            QVERIFY(!start(9)->hasError());
        }
    }

    // An abort does not count as activity. The sweeps see idle times of 1200 s and 1230 s, both
    // past the limit, so each one aborts; a script that ignores the first abort is asked again.
    void aStuckControllerIsAbortedAgainEachSweep()
    {
        setUp();
        m_scripts->setActive(4, true);
        startAndRun(4);
        m_scripts->clearLog();
        elapse(1200);
        sweep();
        // Far below 1200 s on its own: had the first abort restarted the idle time, the second
        // sweep would see 30 s and stay quiet.
        elapse(30);
        sweep();
        QCOMPARE(m_scripts->log(),
                 QStringLiteral("abort 4 InactiveTransactionFailure|abort 4 InactiveTransactionFailure"));
        // Activity puts the clock back to zero.
        m_service->getController(TransactionRequest::Remote, 4)->transaction()->markActivity();
        m_scripts->clearLog();
        sweep();
        QCOMPARE(m_scripts->log(), QString());
    }

    // The wall clock may step by hours (a manual change, a suspended laptop's catch-up); idle time
    // is measured on a clock that does not.
    void aWallClockStepAbortsNothing()
    {
        // Built by hand instead of through setUp(), because the service has to keep its own clock
        // for this test. There is no probe either, so no message entries reach the log.
        m_scripts.reset(new ControllerScripts);
        m_manager = new ServiceManager;
        m_service = new TransactionService(m_scripts->engine(), m_manager);
        m_manager->registerService(m_service);
        m_scripts->setActive(6, true);
        m_scripts->setActive(7, false);
        auto *request = new StartTransactionControllerRequest;
        request->setNewTransaction(6, TransactionRequest::Remote);
        // 3 hours are 10,800 s, well past the 1200 s for a running controller; the 3600 s given to
        // transaction 7 are well past the 60 s for a finished one. Idle time taken from these
        // dates would abort 6 and delete 7 in the sweep below.
        request->transaction()->setLastActivity(QDateTime::currentDateTime().addSecs(-3 * 3600));
        QVERIFY(!m_manager->request(request)->hasError());
        request = new StartTransactionControllerRequest;
        request->setNewTransaction(7, TransactionRequest::Remote);
        request->transaction()->setLastActivity(QDateTime::currentDateTime().addSecs(-3600));
        QVERIFY(!m_manager->request(request)->hasError());
        QCoreApplication::processEvents();
        m_scripts->clearLog();
        MessageCapture capture;
        sweep();
        QCOMPARE(m_scripts->log(), QString());
        QCOMPARE(m_service->getControllers(0).size(), 2);
        QVERIFY(!capture.contains(QStringLiteral("CTX_009")));
        // The transaction still shows when it was last active.
        QVERIFY(m_service->getController(TransactionRequest::Remote, 6)->transaction()->lastActivity()
                < QDateTime::currentDateTime().addSecs(-3 * 3600 + 60));
    }

    void aStoppedServiceDoesNotSweep()
    {
        setUp();
        m_service->setSweepInterval(10);
        QPointer<TransactionController> controller = startAndRun(2);
        // Exactly the limit for a finished controller. No events run between here and stop(), so
        // the sweep timer cannot fire in between.
        elapse(60);
        QVERIFY(m_service->stop().isSuccessful());
        QVERIFY(!m_service->isSweeping());
        // Runs the event loop long enough for a sweep timer left running to fire. The controller
        // is already due, so its survival shows that none did.
        QTest::qWait(100);
        QVERIFY(controller);
        // The idle time is not forgotten over the stop: m_now has not moved since, yet the first
        // sweep after the restart deletes the controller. sweep() is not called, as the timer
        // itself has to do it.
        QVERIFY(m_service->start().isSuccessful());
        QVERIFY(m_service->isSweeping());
        QTRY_VERIFY(controller.isNull());
    }

    // A script constructor may ask the service what runs; the table must not be locked then.
    void aScriptConstructorMayAskTheService()
    {
        // The question is put from inside the constructor, while the service is still adding that
        // controller. The first constructor hears 0 and the second hears 1, so a controller under
        // construction is not yet in the table.
        setUp(QStringLiteral("var onConstruct = function (t) { log.push('asked ' + probe.askForTransaction(0)); };"));
        startAndRun(1);
        TransactionController *second = startAndRun(2);
        QVERIFY(second);
        QCOMPARE(
            m_scripts->log(),
            QStringLiteral("asked 0|observer 1 false|message 1|start 1|asked 1|observer 2 false|message 2|start 2"));
    }

    void withoutAControllerTypeNothingStarts()
    {
        setUp(QString(), false);
        MessageCapture capture;
        auto *request = new StartTransactionControllerRequest;
        request->setNewTransaction(5, TransactionRequest::Remote);
        // Weak, so the check below can tell whether the failed start deleted the transaction.
        QPointer<Transaction> transaction = request->transaction();
        ServiceResponse *response = m_manager->request(request);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_003"));
        QVERIFY(capture.contains(QStringLiteral("the scripts have no type \"TransactionController\"")));
        QVERIFY(m_service->getControllers(0).isEmpty());
        // Left where it was.
        QVERIFY(transaction);
        // Ownership moves only with a successful start. After a failure the request still owns the
        // transaction and remains the one to free it.
        QCOMPARE(transaction->parent(), request);
        QCoreApplication::processEvents();
        QVERIFY(m_probe->messages.isEmpty());
    }

    // Calls addController() directly, so that the test can choose the transaction's owner and see
    // that it is unchanged after the script error.
    void aConstructorThatThrowsLeavesNothingBehind()
    {
        setUp(QStringLiteral("var onConstruct = function () { throw new Error('no device'); };"));
        MessageCapture capture;
        auto *transaction = new Transaction;
        transaction->setTransactionID(12);
        // On the stack, so it deletes the transaction at the end of the test. Had the failed call
        // taken the transaction over, two owners would claim it.
        QObject owner;
        transaction->setParent(&owner);
        const TStatusResult<TransactionController *> added = m_service->addController(transaction);
        QCOMPARE(added.errorCode(), QStringLiteral("CGN_003"));
        // A missing type, a throwing constructor and a missing transaction all answer CGN_003; the
        // logged text is what tells them apart.
        QVERIFY(capture.contains(QStringLiteral("built no object")));
        QCOMPARE(transaction->parent(), &owner);
        QVERIFY(m_service->getControllers(0).isEmpty());
        // The id can be started once the script works.
        m_scripts->evaluate(QStringLiteral("onConstruct = null;"));
        QVERIFY(!start(12)->hasError());
    }

    void aRequestWithoutTransactionStartsNothing_data()
    {
        QTest::addColumn<bool>("transactionGoneFirst");
        QTest::newRow("none was ever given") << false;
        // Deleted by whoever owned it before the request was handled: the request must not
        // hand the service a dangling transaction.
        QTest::newRow("the given one went before the request was handled") << true;
    }
    // Both rows must end in the same refusal: a transaction deleted in the meantime counts as one
    // that was never given.
    void aRequestWithoutTransactionStartsNothing()
    {
        QFETCH(bool, transactionGoneFirst);
        setUp();
        MessageCapture capture;
        auto *request = new StartTransactionControllerRequest;
        if (transactionGoneFirst) {
            auto *transaction = new Transaction;
            transaction->setTransactionID(16);
            request->setTransaction(transaction);
            delete transaction;
        }
        ServiceResponse *response = m_manager->request(request);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_003"));
        QVERIFY(capture.contains(QStringLiteral("because no transaction was given")));
    }

    // Only the controller should delete its transaction; if something else does, the controller
    // is inactive, unreported, and swept away at once.
    void aControllerWithoutItsTransactionIsSweptAway()
    {
        setUp();
        // Reported as running, and the clock is not moved, so neither idle limit can be the reason
        // when the sweep deletes this controller.
        m_scripts->setActive(15, true);
        QPointer<TransactionController> controller = startAndRun(15);
        delete controller->transaction();
        QVERIFY(!controller->isActive());
        // The controller is still in the table at this point, but a question by id finds nothing,
        // and the list for 0 leaves it out instead of holding a null entry.
        QCOMPARE(ask(15)->errorResult().errorCode(), QStringLiteral("CTX_002"));
        QVERIFY(ask(0)->transactions().isEmpty());
        sweep();
        QVERIFY(controller.isNull());
        QVERIFY(m_service->getControllers(0).isEmpty());
    }

    // Removal needs origin and id, like the lookup. An unknown pair is reported to the caller and
    // in the log as well.
    void removingAnUnknownIdFails()
    {
        setUp();
        MessageCapture capture;
        const StatusResult removed = m_service->removeController(TransactionRequest::Remote, 31);
        QCOMPARE(removed.errorCode(), QStringLiteral("CTX_003"));
        QVERIFY(capture.contains(QStringLiteral(
            "TransactionService::removeController: Could not remove TransactionController for invalid id: 31.")));
    }
};

// Provides the program's entry point. The moc output is included below because the Q_OBJECT
// classes are defined in this source file, and it needs their full definitions first.
FERROW_TEST_MAIN(TestTransactionService)
#include "tst_transactionservice.moc"
