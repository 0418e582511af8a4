// The transaction controller: what it hands its script, what it reads back, and what it does
// without a script type or once its transaction is gone.

#include "core/errorprovider.h"
#include "core/serviceresponse.h"
#include "core/statusresult.h"
#include "scripting/scriptengine.h"
#include "tests/support/fixturescript.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionstep.h"
#include "transactions/transactioncontroller.h"

#include <QPointer>
#include <QScriptEngine>
#include <QSignalSpy>

namespace {

// tests/transactions/scripts/seeingcontroller.js: a script type "TransactionController" with every
// member, each leaving what it saw in the global "seen". A row's changes come after it and before
// the type is registered.
const char *const Registration = "registrar.registerType('transactionController', 'TransactionController');\n";

// What the bindings publish for a result, cut down to what seeingcontroller.js reads.
QScriptValue statusResultToScript(QScriptEngine *engine, const StatusResult &result)
{
    QScriptValue object = engine->newObject();
    object.setProperty(QStringLiteral("isNull"), result.isNull());
    object.setProperty(QStringLiteral("errorCode"), result.errorCode());
    return object;
}

void statusResultFromScript(const QScriptValue &, StatusResult &) { }

// A response that notes every abort it is asked for and finishes with its reason.
class AbortableResponse : public ServiceResponse
{
public:
    using ServiceResponse::ServiceResponse;
    void abort(const StatusResult &reason) override
    {
        aborts << reason.errorCode();
        finishWithError(reason);
    }
    QStringList aborts;
};

} // namespace

class TestTransactionController : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    QScopedPointer<ScriptEngine> m_engine;

    void load(const QString &changes, bool registered = true)
    {
        m_engine.reset(new ScriptEngine);
        // A thrown exception would open the interactive debugger.
        m_engine->setScriptDebuggerAttached(false);
        m_engine->preLoad();
        qScriptRegisterMetaType<StatusResult>(m_engine->scriptEngine(), statusResultToScript, statusResultFromScript);
        const QByteArray base = FixtureScript::read(QStringLiteral("tests/transactions/scripts/seeingcontroller.js"));
        m_engine->scriptEngine()->evaluate(QString::fromUtf8(base) + changes
                                           + (registered ? QString::fromLatin1(Registration) : QString()));
        QVERIFY(!m_engine->scriptEngine()->hasUncaughtException());
    }

    QString seen() const
    {
        return m_engine->scriptEngine()->globalObject().property(QStringLiteral("seen")).toString();
    }

    static Transaction *newTransaction(int id)
    {
        auto *transaction = new Transaction;
        transaction->setTransactionID(id);
        return transaction;
    }

private slots:
    void cleanup() { m_engine.reset(); }

    void buildsTheScriptObjectAroundItsTransaction()
    {
        load(QString());
        Transaction *transaction = newTransaction(41);
        TransactionController controller(transaction, m_engine.data());
        QVERIFY(controller.hasScriptObject());
        QVERIFY(controller.isValid());
        QCOMPARE(controller.transaction(), transaction);
        QCOMPARE(transaction->parent(), &controller);
        // The transaction, then the controller's own handle.
        QCOMPARE(controller.scriptObject().property(QStringLiteral("count")).toInt32(), 2);
        QCOMPARE(controller.scriptObject().property(QStringLiteral("transaction")).toQObject(), transaction);
        QCOMPARE(controller.expectedScriptMethods(),
                 (QStringList{"start", "abort", "isActive", "needsObserver", "setNeedsObserver"}));
        QCOMPARE(seen(), QString());
        controller.start();
        QCOMPARE(seen(), QStringLiteral("started 41"));
    }

    void forwardsToTheScript_data()
    {
        QTest::addColumn<QString>("changes");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a plain false needsObserver reads false") << ""
                                                                 << "needsObserver"
                                                                 << "false";
        QTest::newRow("a needsObserver function is read, not called, so true")
            << "TransactionController.prototype.needsObserver = function () { return false; };"
            << "needsObserver"
            << "true";
        QTest::newRow("isActive answers the truth of the script's answer")
            << "TransactionController.prototype.isActive = function () { return 1; };"
            << "isActive"
            << "true";
        QTest::newRow("without isActive the controller counts as finished")
            << "delete TransactionController.prototype.isActive;"
            << "isActive"
            << "false";
        QTest::newRow("one-argument abort hands a null result") << ""
                                                                << "abort"
                                                                << "seen:string InactiveTransactionFailure 2 null";
        QTest::newRow("two-argument abort hands the result converted by the engine")
            << ""
            << "abortWithResult"
            << "seen:string UserAbort 2 DEV_001";
        QTest::newRow("setNeedsObserver hands a script boolean") << ""
                                                                 << "setNeedsObserver"
                                                                 << "seen:boolean true";
    }

    void forwardsToTheScript()
    {
        QFETCH(QString, changes);
        QFETCH(QString, action);
        QFETCH(QString, expected);
        load(changes);
        TransactionController controller(newTransaction(3), m_engine.data());
        QVERIFY(controller.hasScriptObject());
        QString answer;
        if (action == QLatin1String("needsObserver")) {
            answer = controller.needsObserver() ? "true" : "false";
        } else if (action == QLatin1String("isActive")) {
            answer = controller.isActive() ? "true" : "false";
        } else if (action == QLatin1String("abort")) {
            controller.abort(QStringLiteral("InactiveTransactionFailure"));
            answer = "seen:" + seen();
        } else if (action == QLatin1String("abortWithResult")) {
            StatusResult result;
            result.setErrorCode(QStringLiteral("DEV_001"));
            controller.abort(QStringLiteral("UserAbort"), result);
            answer = "seen:" + seen();
        } else if (action == QLatin1String("setNeedsObserver")) {
            controller.setNeedsObserver(true);
            answer = "seen:" + seen();
        }
        QCOMPARE(answer, expected);
    }

    // The package always has the type; without it the controller must still be harmless.
    void withoutTheScriptTypeNothingIsBuilt()
    {
        load(QString(), false);
        MessageCapture capture;
        TransactionController controller(newTransaction(8), m_engine.data());
        QVERIFY(!controller.hasScriptObject());
        QVERIFY(!controller.isActive());
        QVERIFY(!controller.needsObserver());
        controller.start();
        controller.abort(QStringLiteral("InactiveTransactionFailure"));
        QCOMPARE(seen(), QString());
        TransactionController withoutEngine(newTransaction(9), nullptr);
        QVERIFY(!withoutEngine.hasScriptObject());
        QVERIFY(!withoutEngine.isActive());
    }

    void aThrowingConstructorLeavesNoScriptObject()
    {
        load(QStringLiteral("var Built = TransactionController;\n"
                            "TransactionController = function () { throw new Error('no device'); };\n"
                            "TransactionController.prototype = Built.prototype;\n"));
        MessageCapture capture;
        TransactionController controller(newTransaction(4), m_engine.data());
        QVERIFY(!controller.hasScriptObject());
        QVERIFY(!controller.isActive());
    }

    // Deleted by someone else, the transaction takes the controller's activity with it: nothing
    // can run without it, so the service sweeps the controller away.
    void aDestroyedTransactionLeavesTheControllerInactive()
    {
        load("TransactionController.prototype.isActive = function () { return true; };");
        MessageCapture capture;
        QPointer<Transaction> transaction = newTransaction(12);
        TransactionController controller(transaction, m_engine.data());
        QVERIFY(controller.isActive());
        delete transaction.data();
        QVERIFY(capture.contains(
            QStringLiteral("TransactionController: transaction was destroyed with controller isActive: true")));
        QCOMPARE(controller.transaction(), nullptr);
        QVERIFY(!controller.hasTransaction());
        QVERIFY(!controller.isActive());
    }

    // Whatever ends the transaction, the requests its script still waits for are aborted at once;
    // those that finished, or went, are left alone.
    void anEndedTransactionAbortsTheRequestsItStillWaitsFor_data()
    {
        QTest::addColumn<bool>("controllerGoes");
        QTest::newRow("the script ends the transaction") << false;
        QTest::newRow("the controller goes while it runs") << true;
    }

    void anEndedTransactionAbortsTheRequestsItStillWaitsFor()
    {
        QFETCH(bool, controllerGoes);
        load(QString());
        MessageCapture capture;
        auto *controller = new TransactionController(newTransaction(44), m_engine.data());
        ServiceRequest download;
        download.setAction(QStringLiteral("downloadFile"));
        AbortableResponse running(&download);
        AbortableResponse answered(&download);
        auto *deleted = new AbortableResponse(&download);
        answered.finish();
        controller->holdResponse(&running);
        controller->holdResponse(&answered);
        controller->holdResponse(deleted);
        delete deleted;

        if (controllerGoes)
            delete controller;
        else
            emit controller->finished();
        QCOMPARE(running.aborts, QStringList{QStringLiteral("CTX_011")});
        QVERIFY(running.isFinished());
        QCOMPARE(running.errorResult().errorCode(), QStringLiteral("CTX_011"));
        QVERIFY(answered.aborts.isEmpty());
        QVERIFY(capture.contains(
            QStringLiteral("TransactionController: transaction 44 ended; aborting its request downloadFile")));
        if (!controllerGoes) {
            // Aborted once: a later end finds nothing held.
            emit controller->finished();
            delete controller;
            QCOMPARE(running.aborts.size(), 1);
        }
    }

    // A controller that goes while its transaction runs ends the script's part first: the script
    // is told by its abort, with the reason and code of the program closing it, and answers while
    // the controller is whole; the requests it waits for, and any it ties in answer, are aborted
    // after, their aborts no longer heard as failures of a running transaction.
    void aControllerThatGoesWhileItRunsEndsItsScriptFirst_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<bool>("answering");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a script waiting for a request")
            << true << true << false << "abort ControllerClosed CTX_012 on 46;";
        QTest::newRow("a script that answers its abort with a request")
            << true << false << true << "abort ControllerClosed CTX_012 on 46;";
        QTest::newRow("a script that ended is not told again") << false << true << false << "";
    }

    void aControllerThatGoesWhileItRunsEndsItsScriptFirst()
    {
        QFETCH(bool, running);
        QFETCH(bool, waiting);
        QFETCH(bool, answering);
        QFETCH(QString, expected);
        // Calls back into the controller whenever it can: with a Stop step and its finished
        // signal when it is told to abort or hears a request of its own end while it runs.
        load(QStringLiteral(
            "var Seeing = TransactionController;\n"
            "TransactionController = function (transaction, proxy) {\n"
            "    Seeing.call(this, transaction); this.proxy = proxy; this.running = false; };\n"
            "TransactionController.prototype = Seeing.prototype;\n"
            "TransactionController.prototype.isActive = function () { return this.running; };\n"
            "TransactionController.prototype.start = function () {\n"
            "    var self = this; this.running = true;\n"
            "    if (typeof waitedFor === 'undefined') return;\n"
            "    this.proxy.holdResponse(waitedFor);\n"
            "    waitedFor.finished.connect(function () {\n"
            "        if (!self.running) return;\n"
            "        seen += 'request ended while running;'; self.running = false;\n"
            "        self.proxy.addStopStep(['CTX_011']); self.proxy.finished(); }); };\n"
            "TransactionController.prototype.abort = function (reason, result) {\n"
            "    seen += 'abort ' + reason + ' ' + result.errorCode + ' on ' + this.transaction.TransactionID + ';';\n"
            "    this.running = false;\n"
            "    this.proxy.addStopStep([result.errorCode]);\n"
            "    if (typeof answer !== 'undefined') this.proxy.holdResponse(answer);\n"
            "    this.proxy.finished(); };\n"));
        // What the bindings publish, so that the script can take the Stop step and the response.
        qRegisterMetaType<TransactionStep *>();
        qRegisterMetaType<ServiceResponse *>();
        MessageCapture capture;
        QScriptEngine *engine = m_engine->scriptEngine();
        ServiceRequest request;
        request.setAction(QStringLiteral("getNextStep"));
        AbortableResponse waitedFor(&request);
        AbortableResponse answer(&request);
        if (waiting)
            engine->globalObject().setProperty(QStringLiteral("waitedFor"), engine->newQObject(&waitedFor));
        if (answering)
            engine->globalObject().setProperty(QStringLiteral("answer"), engine->newQObject(&answer));
        auto *controller = new TransactionController(newTransaction(46), m_engine.data());
        QSignalSpy finished(controller, &TransactionController::finished);
        controller->start();
        if (!running) {
            // The request came back: the script ended the transaction itself.
            waitedFor.finish();
            QVERIFY(!controller->isActive());
            engine->evaluate(QStringLiteral("seen = '';"));
        }
        const int finishedBefore = finished.count();

        delete controller;
        QCOMPARE(seen(), expected);
        QCOMPARE(finished.count() - finishedBefore, running ? 1 : 0);
        QCOMPARE(waitedFor.aborts, QStringList(waiting && running ? QStringList{"CTX_011"} : QStringList()));
        QCOMPARE(answer.aborts, QStringList(answering ? QStringList{"CTX_011"} : QStringList()));
        QCOMPARE(capture.count(QStringLiteral("TransactionController: ending transaction 46 while it runs")),
                 running ? 1 : 0);
        QCOMPARE(capture.count(QStringLiteral("unhandled script")), 0);
    }

    void theTransactionGoesWithTheController()
    {
        load(QString());
        QPointer<Transaction> transaction = newTransaction(5);
        {
            MessageCapture capture;
            TransactionController controller(transaction, m_engine.data());
            Q_UNUSED(controller)
        }
        QVERIFY(transaction.isNull());
    }
};

FERROW_TEST_MAIN(TestTransactionController)
#include "tst_transactioncontroller.moc"
