// Whole transactions: the real registrar and a small controller script run transactions of the
// fake web service (tools/fakeweb) started on the loopback route, through the remote service, and a
// document opened by a second start of the program as a local transaction. Failures end each
// transaction finished or aborted, and the next one still runs.

#include "bindings/ferrowregistrar.h"
#include "core/ferrowsettings.h"
#include "core/jsonhelper.h"
#include "core/servicemanager.h"
#include "scripting/scriptengine.h"
#include "core/logbudget.h"
#include "core/plaintextloggingwriter.h"
#include "tests/support/fakeweb.h"
#include "tests/support/keptlog.h"
#include "tests/support/loopbackclient.h"
#include "tests/support/programrun.h"
#include "tests/support/testmain.h"
#include "tests/transactions/wholetransactionscript.h"
#include "transactions/localtransactionmanagementservice.h"
#include "transactions/remotetransactionmanagementservice.h"
#include "transactions/transactioncontroller.h"
#include "transactions/transactionservice.h"
#include "transactions/urlschemeservice.h"
#include "web/server/httpserverrequest.h"
#include "web/server/httpservice.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QScriptEngine>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

namespace {

// A controller script as the package's would be, cut to what the program's side must carry.
using WholeTransactionScript::controllerScript;

const char Scenario[] = R"({"transactions": [
  {"TransactionID": 31, "TransactionType": 6, "steps": [
     {"StepID": 1, "StepType": 3, "StepStatus": 1},
     {"StepID": 2, "StepType": 18, "StepStatus": 1, "StepParameters": [{"Key": "FileUrl", "Value": "/files/course.bin"}]}]},
  {"TransactionID": 32, "TransactionType": 6, "steps": [{"StepID": 1, "StepType": 3, "StepStatus": 1}]},
  {"TransactionID": 33, "TransactionType": 6, "steps": [{"StepID": 1, "StepType": 3, "StepStatus": 1}]},
  {"TransactionID": 34, "TransactionType": 6, "steps": [{"StepID": 1, "StepType": 3, "StepStatus": 1}]},
  {"TransactionID": 35, "TransactionType": 6, "steps": [
     {"StepID": 1, "StepType": 3, "StepStatus": 1},
     {"StepID": 2, "StepType": 5, "StepStatus": 5, "StepParameters": [{"Key": "FailureCode0", "Value": "DeviceFull"}]}]},
  {"TransactionID": 36, "TransactionType": 6, "steps": [{"StepID": 1, "StepType": 3, "StepStatus": 1}]}],
 "files": {"/files/course.bin": {"base64": "%1"}},
 "switches": [
  {"action": "getNextStep", "transaction": 32, "do": "status", "code": 500},
  {"action": "getNextStep", "transaction": 33, "do": "slow", "seconds": 3},
  {"action": "getFirstStep", "transaction": 34, "do": "stall", "seconds": 20}]})";

// Bytes of every value, more than one read's worth.
QByteArray courseFile()
{
    QByteArray bytes;
    for (int i = 0; i < 70000; ++i)
        bytes.append(char((i * 7 + i / 256) & 0xff));
    return bytes;
}

} // namespace

class TestWholeTransaction : public QObject
{
    Q_OBJECT

    QScopedPointer<FakeWeb> m_fake;
    QTemporaryDir m_downloads;
    QScopedPointer<ScriptEngine> m_engine;
    ServiceManager *m_manager = nullptr;
    HttpService *m_http = nullptr;
    TransactionService *m_transactions = nullptr;

    QString progress() const
    {
        return m_engine->scriptEngine()->evaluate(QStringLiteral("progress.join('|')")).toString();
    }

    QByteArray startOnTheRoute(int id)
    {
        return LoopbackClient::statusLine(
            LoopbackClient::get(quint16(m_http->listeningPort()), QStringLiteral("/transaction/%1/start").arg(id)));
    }

    // The transaction actions the fake saw for one transaction, in order.
    QStringList actionsFor(int id)
    {
        QStringList actions;
        for (const QVariant &call : m_fake->requests()) {
            const QVariantMap map = call.toMap();
            if (!map.contains(QStringLiteral("action")))
                continue;
            for (const QVariant &field : map.value(QStringLiteral("fields")).toList()) {
                const QVariantList pair = field.toList();
                if (pair.value(0).toString() == QLatin1String("transactionID") && pair.value(1).toInt() == id)
                    actions << map.value(QStringLiteral("action")).toString();
            }
            if (!map.value(QStringLiteral("flags")).toStringList().isEmpty())
                qWarning() << "fault in a call:" << map;
        }
        return actions;
    }

private slots:
    void initTestCase()
    {
        m_fake.reset(new FakeWeb);
        if (!m_fake->failure().isEmpty())
            QSKIP(qPrintable(m_fake->failure()));
        QVERIFY(m_fake->loadScenario(
            QString::fromLatin1(Scenario).arg(QString::fromLatin1(courseFile().toBase64())).toUtf8()));
        QVERIFY(m_downloads.isValid());
        HttpService::setServerPort(0);
        // A stalled reply must end the transaction, not hold it for the usual minute.
        HttpService::setRequestTimeoutMs(2000);
        FerrowSettings::Instance()->setHttpServerEnabled(true);
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(m_fake->port()));

        m_manager = new ServiceManager;
        m_engine.reset(new ScriptEngine);
        m_engine->setScriptDebuggerAttached(false);
        auto *registrar = new FerrowRegistrar(m_engine.data());
        registrar->setServiceManager(m_manager);
        m_engine->registrars.append(registrar);
        m_engine->preLoad();
        QScriptEngine *script = m_engine->scriptEngine();
        script->globalObject().setProperty(QStringLiteral("webBase"),
                                           QStringLiteral("http://127.0.0.1:%1").arg(m_fake->port()));
        script->globalObject().setProperty(QStringLiteral("downloadFolder"), m_downloads.path());
        script->evaluate(QString::fromUtf8(controllerScript()), QStringLiteral("wholetransaction.js"));
        QVERIFY(!script->hasUncaughtException());

        m_http = new HttpService(m_manager);
        m_manager->registerService(m_http);
        m_manager->registerService(new LocalTransactionManagementService(m_manager));
        m_manager->registerService(new RemoteTransactionManagementService(m_manager));
        m_transactions = new TransactionService(m_engine.data(), m_manager);
        m_manager->registerService(m_transactions);
        m_manager->registerService(new UrlSchemeService(m_manager));
    }

    void cleanupTestCase()
    {
        delete m_manager;
        m_engine.reset();
        m_fake.reset();
    }

    void aRouteStartRunsStatusDownloadAndStop()
    {
        QCOMPARE(startOnTheRoute(31), QByteArray("HTTP/1.1 200 OK"));
        QTRY_VERIFY2_WITH_TIMEOUT(progress().contains(QStringLiteral("finished 31")), qPrintable(progress()), 15000);
        QCOMPARE(
            progress(),
            QStringLiteral("remote 31 started|step 31 1:3|step 31 2:18|downloaded %1/31-2.bin|step 31 3:5|finished 31")
                .arg(m_downloads.path()));
        QFile downloaded(m_downloads.filePath(QStringLiteral("31-2.bin")));
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QVERIFY(downloaded.readAll() == courseFile());
        QCOMPARE(actionsFor(31),
                 (QStringList{"getFirstStep", "setStepStatus", "getNextStep", "setStepStatus", "getNextStep"}));
        QVERIFY(!m_transactions->getController(TransactionRequest::Remote, 31)->isActive());
    }

    void failuresEndTheirTransactionAndTheNextOneRuns()
    {
        m_engine->scriptEngine()->evaluate(QStringLiteral("progress = [];"));
        // A web service error on the next step.
        QCOMPARE(startOnTheRoute(32), QByteArray("HTTP/1.1 200 OK"));
        QTRY_VERIFY2_WITH_TIMEOUT(progress().contains(QStringLiteral("aborted 32 RequestFailed:nextStep")),
                                  qPrintable(progress()), 15000);

        // Aborted by the program while a slow reply is on its way; the late reply changes nothing.
        QCOMPARE(startOnTheRoute(33), QByteArray("HTTP/1.1 200 OK"));
        QTRY_VERIFY2_WITH_TIMEOUT(progress().contains(QStringLiteral("step 33 1:3")), qPrintable(progress()), 15000);
        QTest::qWait(300);
        m_transactions->getController(TransactionRequest::Remote, 33)
            ->abort(QStringLiteral("InactiveTransactionFailure"));
        QVERIFY(progress().contains(QStringLiteral("aborted 33 InactiveTransactionFailure")));

        // A reply that never comes.
        QCOMPARE(startOnTheRoute(34), QByteArray("HTTP/1.1 200 OK"));
        QTRY_VERIFY2_WITH_TIMEOUT(progress().contains(QStringLiteral("aborted 34 RequestFailed:firstStep")),
                                  qPrintable(progress()), 15000);

        // The web service ends the transaction with a failure.
        QCOMPARE(startOnTheRoute(35), QByteArray("HTTP/1.1 200 OK"));
        QTRY_VERIFY2_WITH_TIMEOUT(progress().contains(QStringLiteral("failed 35 DeviceFull")), qPrintable(progress()),
                                  15000);

        QCOMPARE(startOnTheRoute(36), QByteArray("HTTP/1.1 200 OK"));
        QTRY_VERIFY2_WITH_TIMEOUT(progress().contains(QStringLiteral("finished 36")), qPrintable(progress()), 15000);
        // The slow reply of 33 has come by now and started nothing.
        QTest::qWait(3000);
        QVERIFY2(!progress().contains(QStringLiteral("step 33 2")), qPrintable(progress()));
        QCOMPARE(actionsFor(33).last(), QStringLiteral("abortTransaction"));
        for (int id : {32, 33, 34, 35, 36})
            QVERIFY(!m_transactions->getController(TransactionRequest::Remote, id)->isActive());
    }

    // A page starting transaction after transaction while the web service is out of reach: each
    // fails at once, so the page can start thousands in a few seconds. No more of them are held
    // than the bound, those past it are freed, and the log keeps what came before them.
    void thousandsOfFailingStartsFromOnePageStayWithinTheBound()
    {
        quint16 closedPort = 0;
        {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            closedPort = server.serverPort();
        }
        const QString host = FerrowSettings::Instance()->webServiceHost();
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(closedPort));
        // As the package's controller does, an abort ends the transaction finished too.
        m_engine->scriptEngine()->evaluate(
            QStringLiteral("var abortRunning = TransactionController.prototype.abort;\n"
                           "TransactionController.prototype.abort = function (reason) {\n"
                           "  var running = this.active;\n"
                           "  abortRunning.call(this, reason);\n"
                           "  if (running) this.transaction.finished = true;\n"
                           "};"));
        // The script's own notes stay off the log: what is measured is what the program writes.
        m_engine->scriptEngine()->evaluate(
            QStringLiteral("progress = [];\nnote = function (text) { progress.push(text); };"));
        // Sweeps come often, as they would over the minutes a slower page takes.
        m_transactions->setSweepInterval(100);
        HttpServerRequest::logBudget().summarise();
        KeptLog log(PlainTextLoggingWriter::DefaultRollSize);
        QVERIFY(log.mark(QStringLiteral("history before the failing starts")));

        const quint16 port = quint16(m_http->listeningPort());
        const QByteArray head =
            " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nOrigin: http://hostile.example\r\n\r\n";
        int taken = 0;
        for (int id = 1000; id < 3000; ++id) {
            const QByteArray status = LoopbackClient::statusLine(
                LoopbackClient::exchange(port, "GET /transaction/" + QByteArray::number(id) + "/start" + head));
            if (status == "HTTP/1.1 200 OK")
                ++taken;
            else
                QCOMPARE(status, QByteArray("HTTP/1.1 400 Bad Request"));
        }
        const int bound = TransactionService::DefaultMaxHeldTransactions;
        QVERIFY2(taken > bound, qPrintable(QString::number(taken)));
        QTRY_VERIFY_WITH_TIMEOUT(progress().count(QStringLiteral(" RequestFailed:")) == taken, 30000);
        QCOMPARE(m_transactions->getControllers(0).size(), bound);
        QTRY_COMPARE(
            m_transactions->findChildren<TransactionController *>(QString(), Qt::FindDirectChildrenOnly).size(), bound);
        FerrowSettings::Instance()->setWebServiceHost(host);
        m_transactions->setSweepInterval(TransactionService::DefaultSweepIntervalMs);

        QVERIFY(log.mark(QStringLiteral("after the failing starts")));
        const QByteArray kept = log.stopAndRead();
        QVERIFY(kept.contains("history before the failing starts"));
    }

    // The document goes from the second start to the running program, which runs its local steps.
    void aDocumentOpenedByASecondStartRunsItsLocalSteps()
    {
        if (!QFile::exists(ProgramRun::builtProgram()))
            QSKIP("the program is not built");
        TemporaryBundle bundle;
        QVERIFY(bundle.isValid());
        const QByteArray script = "var webBase = ''; var downloadFolder = '';\n" + controllerScript();
        QVERIFY(bundle.writeScriptPackage({{QStringLiteral("wholetransaction.js"), script}}));
        QTemporaryDir work;
        const QString document = work.filePath(QStringLiteral("map #2 100%.kp2"));
        QFile file(document);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("map pack");
        file.close();

        ProgramHome home;
        Program first(home, {}, QStringLiteral("en_US.UTF-8"), QString(), Program::WithTestSettings,
                      bundle.programPath());
        QVERIFY2(first.waitForOutput("FerrowApplication::finishStartup: start-up finished"),
                 first.output().constData());
        Program second(home, {QStringLiteral("map #2 100%.kp2")}, QStringLiteral("en_US.UTF-8"), work.path(),
                       Program::AsTheDesktopStartsIt, bundle.programPath());
        QVERIFY(second.waitForEnd());
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(first.waitForOutput("WholeTransaction: finished 1"), first.output().constData());
        const QByteArray output = first.output();
        QVERIFY2(output.contains(QStringLiteral("UrlSchemeService: opening document: \"%1\"").arg(document).toUtf8()),
                 output.constData());
        for (const char *line :
             {"WholeTransaction: local 1 started", "WholeTransaction: step 1 1:99", "WholeTransaction: step 1 2:12",
              "WholeTransaction: step 1 3:39", "WholeTransaction: step 1 4:40", "WholeTransaction: step 1 5:5"})
            QVERIFY2(output.contains(line), output.constData());
        QVERIFY(first.endWith(SIGTERM));
    }
};

FERROW_TEST_MAIN(TestWholeTransaction)
#include "tst_wholetransaction.moc"
