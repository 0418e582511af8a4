// The transaction routes of the loopback server, over real HTTP on 127.0.0.1: starting the web
// site's transactions and reporting the running ones, replies as pages read them.

#include "core/ferrowsettings.h"
#include "core/jsonhelper.h"
#include "core/logbudget.h"
#include "core/servicemanager.h"
#include "tests/support/loopbackclient.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tests/transactions/controllerscripts.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionstep.h"
#include "transactions/transactioncontroller.h"
#include "transactions/transactionservice.h"
#include "web/server/httpserverrequest.h"
#include "web/server/httpservice.h"

#include <QPointer>
#include <QRegularExpression>

using LoopbackClient::body;
using LoopbackClient::statusLine;

using KeyValues = QList<QPair<QString, QString>>;

// A step of a transaction as its controller left it: its status, parameters and results, and
// whether the transaction is on it.
struct PlannedStep
{
    // The data rows fill this by braces in the order of declaration: type, status, parameters,
    // results, and last whether setCurrentStep() gets this step. Moving a member breaks the rows.
    TransactionStep::StepTypeEnum type;
    TransactionStep::StepStatusType status;
    KeyValues parameters;
    KeyValues results;
    bool current;
};
using Plan = QList<PlannedStep>;
// QTest::addColumn and QFETCH carry the plan in a QVariant, which needs the type declared.
Q_DECLARE_METATYPE(Plan)

class TestTransactionRoutes : public QObject
{
    Q_OBJECT

    QScopedPointer<ControllerScripts> m_scripts;
    // init() builds these anew for each test function and data row, so caps, clocks and page
    // budgets set on the service do not reach the next test. The last two are created with the
    // manager as parent and are gone once it is deleted.
    ServiceManager *m_manager = nullptr;
    HttpService *m_http = nullptr;
    TransactionService *m_service = nullptr;

    // Asked each time: with port 0 the system chooses, so the port may differ after each init().
    quint16 port() const { return quint16(m_http->listeningPort()); }

    QByteArray get(const QString &path) { return LoopbackClient::get(port(), path); }

    QByteArray getFrom(const QString &path, const QByteArray &origin)
    {
        return LoopbackClient::exchange(port(),
                                        "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:"
                                            + QByteArray::number(port()) + "\r\nOrigin: " + origin + "\r\n\r\n");
    }

    // Sets the clock before the request, so the start is dated by it; the service reads the same
    // variable through the lambda given to setClock().
    QByteArray startAt(qint64 *clock, qint64 now, int id)
    {
        *clock = now;
        return statusLine(get(QStringLiteral("/transaction/%1/start").arg(id)));
    }

    // The clock is set first so that the ending is dated by it. The transaction must exist, since
    // getController() gives null for an unknown id.
    void finishAt(qint64 *clock, qint64 now, int id)
    {
        *clock = now;
        Transaction *transaction = m_service->getController(TransactionRequest::Remote, id)->transaction();
        transaction->setFinished(true);
        // Clears the last activity, so the order in which finished transactions go cannot rest on
        // it.
        transaction->setLastActivity(QDateTime());
    }

    // Starts the transaction from the page; its script writes the line "page line <id>" as it
    // starts. False when the start is refused or the script never ran.
    bool startFrom(int id, const QByteArray &origin)
    {
        if (statusLine(getFrom(QStringLiteral("/transaction/%1/start").arg(id), origin)) != "HTTP/1.1 200 OK")
            return false;
        // The reply comes before the script has run, hence the wait. The bar closes the id: "start
        // 10|" is not found in "start 100|", whereas "start 10" would be.
        return QTest::qWaitFor([&] { return m_scripts->log().contains(QStringLiteral("start %1|").arg(id)); });
    }

    // Ends the transaction as its script would: on a Stop step of the service, or before any.
    void end(int id, bool failed)
    {
        Transaction *transaction = m_service->getController(TransactionRequest::Remote, id)->transaction();
        // Success needs a Stop step reached and no failed step before it; without a current step
        // the transaction counts as failed.
        if (!failed) {
            auto *stop = new TransactionStep;
            stop->setStepID(1);
            stop->setStepType(TransactionStep::Stop);
            stop->setStepStatus(TransactionStep::Complete);
            transaction->setCurrentStep(stop);
        }
        // The current step is set before this, as the outcome is judged once the transaction is
        // finished.
        transaction->setFinished(true);
    }

    void useLineWritingScript()
    {
        // Replaces the method on the prototype, so the controllers of this engine use it until
        // init() makes a new engine. One printed line per transaction lets the tests count
        // transactions by counting lines. The transaction then stays running until end() is
        // called.
        m_scripts->evaluate(QStringLiteral("TransactionController.prototype.start = function () {\n"
                                           "  print('page line ' + this.transaction.TransactionID);\n"
                                           "  log.push('start ' + this.transaction.TransactionID + '|');\n"
                                           "};"));
    }

    // Empty when the transaction is known, since only an error reply carries "errorcode".
    QString statusCode(int id)
    {
        return json(get(QStringLiteral("/transaction/%1/status").arg(id))).value("errorcode").toString();
    }

    static QVariantMap json(const QByteArray &reply) { return JsonHelper::parse(body(reply)).toMap(); }

    static QVariantList keyValues(const KeyValues &pairs)
    {
        QVariantList list;
        for (const auto &pair : pairs)
            list.append(QVariantMap{{QStringLiteral("Key"), pair.first}, {QStringLiteral("Value"), pair.second}});
        return list;
    }

    // Goes to the service directly, since the transactions made by the start route are Remote
    // ones; null when the service refuses it.
    Transaction *addLocal(int id)
    {
        auto *transaction = new Transaction;
        transaction->setCreatedBy(TransactionRequest::Local);
        transaction->setTransactionID(id);
        transaction->setStartSource(QStringLiteral("FileOpen"));
        const TStatusResult<TransactionController *> added = m_service->addController(transaction);
        return added.isSuccessful() ? transaction : nullptr;
    }

    // Reads the names from the raw text, because a parsed QVariantMap sorts its keys and the order
    // sent would be lost. Names with anything but letters are passed over.
    static QStringList keysInOrder(const QByteArray &object)
    {
        QStringList keys;
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral("\"([A-Za-z]+)\":")).globalMatch(QString::fromUtf8(object));
        while (it.hasNext())
            keys << it.next().captured(1);
        return keys;
    }

private slots:
    void initTestCase()
    {
        // Both are settings of the whole program, so once is enough; they must stand before init()
        // builds the first HttpService.
        HttpService::setServerPort(0);
        FerrowSettings::Instance()->setHttpServerEnabled(true);
    }

    void init()
    {
        // The scripts come first because the transaction service takes their engine; the HTTP
        // service is registered before it, and the closing check shows that the three transaction
        // routes have arrived.
        m_scripts.reset(new ControllerScripts);
        m_manager = new ServiceManager;
        m_http = new HttpService(m_manager);
        m_manager->registerService(m_http);
        m_service = new TransactionService(m_scripts->engine(), m_manager);
        m_manager->registerService(m_service);
        QCOMPARE(m_http->routeNames(), (QStringList{"TransactionStart", "TransactionListStatus", "TransactionStatus"}));
    }

    void cleanup()
    {
        // The service holds the scripts' engine, so it goes first. A test may have deleted the
        // manager already and set it to null, which delete accepts.
        delete m_manager;
        m_manager = nullptr;
        m_scripts.reset();
    }

    void aStartRunsTheWebSitesTransactionOnce()
    {
        const QByteArray first = get(QStringLiteral("/transaction/7/start"));
        QCOMPARE(statusLine(first), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(body(first), QByteArray("{\"message\":\"started\",\"success\":true}"));
        // Waits, because the start route answers before the script runs.
        QTRY_COMPARE(m_scripts->log(), QStringLiteral("start 7"));
        TransactionController *controller = m_service->getController(TransactionRequest::Remote, 7);
        QVERIFY(controller);
        QCOMPARE(controller->transaction()->startSource(), QStringLiteral("HttpRequest"));

        // A second start must leave the running transaction alone: it is refused, one controller
        // remains, and the script's log still holds one start.
        const QByteArray second = get(QStringLiteral("/transaction/7/start"));
        QCOMPARE(statusLine(second), QByteArray("HTTP/1.1 400 Bad Request"));
        QCOMPARE(json(second),
                 (QVariantMap{{"success", false},
                              {"errorstring", "TransactionController already exists for TransactionID: 7."},
                              {"errorcode", "CTX_001"}}));
        QCOMPARE(m_service->getControllers(0).size(), 1);
        QCOMPARE(m_scripts->log(), QStringLiteral("start 7"));
    }

    // A page starting transaction after transaction is refused once the cap is full; the site's
    // transactions still running only count, and a place freed is taken again.
    void startsBeyondTheCapAreRefused()
    {
        m_service->setMaxRemoteTransactions(2);
        // A local transaction with the same id as a remote one: it takes no place under the cap of
        // 2, so both remote starts below fit, and it makes the count three further down.
        QVERIFY(addLocal(1));
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/1/start"))), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/2/start"))), QByteArray("HTTP/1.1 200 OK"));
        const QByteArray refused = get(QStringLiteral("/transaction/3/start"));
        QCOMPARE(statusLine(refused), QByteArray("HTTP/1.1 400 Bad Request"));
        QCOMPARE(json(refused),
                 (QVariantMap{
                     {"success", false},
                     {"errorstring", "Already 2 transactions of the web site run at once; transaction 3 is refused."},
                     {"errorcode", "CTX_010"}}));
        QVERIFY(!m_service->getController(TransactionRequest::Remote, 3));
        QCOMPARE(m_service->getControllers(0).size(), 3);

        // A finished transaction stays for pages asking how it ended, but frees its place.
        m_service->getController(TransactionRequest::Remote, 2)->transaction()->setFinished(true);
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/3/start"))), QByteArray("HTTP/1.1 200 OK"));
        QVERIFY(m_service->getController(TransactionRequest::Remote, 3));
        QVERIFY(m_service->getController(TransactionRequest::Remote, 2));
        // Transactions 1 and 3 are running now, so the cap is full again although 2 is still held.
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/4/start"))), QByteArray("HTTP/1.1 400 Bad Request"));

        // Deleting a controller takes it out of the service at once, and its place is free for the
        // next start.
        delete m_service->getController(TransactionRequest::Remote, 1);
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/4/start"))), QByteArray("HTTP/1.1 200 OK"));
        QVERIFY(m_service->getController(TransactionRequest::Remote, 4));
    }

    // Finished transactions stay for pages asking how they ended, but not without bound: once
    // the bound is held, the one finished longest ago goes, and a page asking for it learns that
    // it is unknown. Those still running never go; when they alone fill the bound, a start is
    // refused.
    void beyondTheHeldBoundTheOldestFinishedGoes()
    {
        // With a bound of 3: 1, 2 and 3 start, then 2 ends at 4000 and 1 at 5000. The start of 4
        // sends 2 away, the start of 5 sends 1, and 3, 4 and 5 are left running, so 6 is refused.
        qint64 clock = 0;
        m_service->setClock([&clock] { return clock; });
        m_service->setMaxHeldTransactions(3);
        MessageCapture capture;
        QCOMPARE(startAt(&clock, 1000, 1), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(startAt(&clock, 2000, 2), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(startAt(&clock, 3000, 3), QByteArray("HTTP/1.1 200 OK"));
        // The later start ends first, so the test can tell the order of ending from the order of
        // starting or of ids.
        finishAt(&clock, 4000, 2);
        finishAt(&clock, 5000, 1);
        // The controller leaves the service's list at once but may be destroyed only later, from
        // the event loop; the guarded pointer shows when that has happened.
        QPointer<TransactionController> second = m_service->getController(TransactionRequest::Remote, 2);

        QCOMPARE(startAt(&clock, 6000, 4), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(m_service->getControllers(0).size(), 3);
        QVERIFY(!m_service->getController(TransactionRequest::Remote, 2));
        QCOMPARE(statusCode(2), QStringLiteral("CTX_002"));
        QVERIFY(m_service->getController(TransactionRequest::Remote, 1));
        QTRY_VERIFY(!second);

        QCOMPARE(startAt(&clock, 7000, 5), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(statusCode(1), QStringLiteral("CTX_002"));
        // All three held are running, so there is none to send away; the refusal has the same
        // wording as a full cap.
        const QByteArray refused = get(QStringLiteral("/transaction/6/start"));
        QCOMPARE(statusLine(refused), QByteArray("HTTP/1.1 400 Bad Request"));
        QCOMPARE(json(refused).value("errorstring").toString(),
                 QStringLiteral("Already 3 transactions of the web site run at once; transaction 6 is refused."));
        QCOMPARE(m_service->getControllers(0).size(), 3);
        for (int id : {3, 4, 5})
            QVERIFY(m_service->getController(TransactionRequest::Remote, id));
        // A forgotten controller takes nothing with it as it goes.
        QCOMPARE(capture.count(QStringLiteral("Could not remove TransactionController")), 0);

        // The same id starts again once it has gone.
        finishAt(&clock, 8000, 3);
        // Transaction 3 is the only finished one, so it makes room; id 2, sent away earlier, is
        // free to be used again.
        QCOMPARE(startAt(&clock, 9000, 2), QByteArray("HTTP/1.1 200 OK"));
        QVERIFY(!m_service->getController(TransactionRequest::Remote, 3));
    }

    // A page asking again and again is refused each time, but its refusals write a few lines and
    // a count, as its unknown paths do: the log keeps what came before.
    void refusalsOfOnePageAreLoggedUpToItsBudget_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        QTest::newRow("starts past the cap") << "/transaction/%1/start"
                                             << "Already 1 transactions of the web site run at once";
        // This path has no place for an id, so path.arg() returns it unchanged and each request
        // asks for transaction 1, which is running.
        QTest::newRow("starts of one that runs") << "/transaction/1/start"
                                                 << "TransactionController already exists for TransactionID: 1.";
        // The token becomes "x100", "x101" and so on, none of them an id, so the route refuses the
        // path itself.
        QTest::newRow("starts of ids that are none") << "/transaction/x%1/start"
                                                     << "Cannot handle url";
        QTest::newRow("status of unknown ids") << "/transaction/%1/status"
                                               << "No TransactionController for transactionId exists";
    }
    void refusalsOfOnePageAreLoggedUpToItsBudget()
    {
        QFETCH(QString, path);
        QFETCH(QString, line);
        // With a cap of 1, the start of transaction 1 fills it and every later request is bound to
        // be refused, for the reason its row names.
        m_service->setMaxRemoteTransactions(1);
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/1/start"))), QByteArray("HTTP/1.1 200 OK"));
        // The budget is shared by the whole process and outlives the row's services, so it is
        // summed up first: otherwise lines spent by an earlier row from the same page would count
        // here.
        LogBudget &budget = HttpServerRequest::logBudget();
        budget.summarise();
        const int budgetLines = HttpServerRequest::LoggedLinesPerSource;
        MessageCapture capture;
        // Three times the budget from one page: with N lines allowed, N are written and 2N
        // counted.
        for (int i = 0; i < 3 * budgetLines; ++i) {
            const QByteArray reply = getFrom(path.arg(100 + i), "http://hostile.example");
            QCOMPARE(statusLine(reply), QByteArray("HTTP/1.1 400 Bad Request"));
        }
        // Another page, whose own budget is untouched: its one refusal makes the expected count
        // the budget plus one.
        QCOMPARE(statusLine(getFrom(path.arg(99), "http://other.example")), QByteArray("HTTP/1.1 400 Bad Request"));
        QCOMPARE(capture.count(line), budgetLines + 1);
        // Closes the period by hand, so that the line with the count is written now.
        budget.summarise();
        QVERIFY(capture.contains(QStringLiteral("HttpServer: %1 more lines from http://hostile.example were not logged")
                                     .arg(2 * budgetLines)));
    }

    // A page's budget counts its failed transactions: one that runs many that succeed has the
    // one that fails logged whole, however many it started; one whose transactions all fail has
    // the lines of the first ones written and the rest counted.
    void aBusyPagesFailedTransactionTellsWhy()
    {
        useLineWritingScript();
        const int budget = TransactionService::LoggedTransactionsPerPage;
        MessageCapture capture;
        int id = 100;
        // Twenty-five succeed one after another, 5 past the budget of 20; each ends before the
        // next starts and gives its place back, so all their lines are written. Then 125 fails.
        for (int i = 0; i < budget + 5; ++i, ++id) {
            QVERIFY(startFrom(id, "http://busy.example"));
            end(id, false);
        }
        QVERIFY(startFrom(id, "http://busy.example"));
        end(id, true);
        QTRY_COMPARE(capture.count(QStringLiteral("page line %1").arg(id)), 1);
        // The budget plus 5 that succeeded and one that failed, 26 lines: nothing was held back.
        QCOMPARE(capture.count(QStringLiteral("page line ")), budget + 6);
        QCOMPARE(capture.count(QStringLiteral("TransactionService: transactions from")), 0);
    }

    void aPageWhoseTransactionsAllFailWritesTheFirstAndCountsTheRest()
    {
        useLineWritingScript();
        const int budget = TransactionService::LoggedTransactionsPerPage;
        MessageCapture capture;
        // Ids 200 to 224 fail. The first 20, up to 219, are written and the last 5 only counted.
        for (int id = 200; id < 200 + budget + 5; ++id) {
            QVERIFY(startFrom(id, "http://failing.example"));
            end(id, true);
        }
        // The 20 is spelled out in this text, so changing LoggedTransactionsPerPage means changing
        // it here too.
        QTRY_COMPARE(capture.count(QStringLiteral("TransactionService: transactions from http://failing.example past "
                                                  "20 are counted, not logged")),
                     1);
        QCOMPARE(capture.count(QStringLiteral("page line ")), budget);
        QVERIFY(capture.contains(QStringLiteral("page line %1").arg(200 + budget - 1)));
        // The service writes its remaining counts as it goes, so it is deleted inside the test;
        // the null keeps cleanup() from deleting it again.
        delete m_manager;
        m_manager = nullptr;
        QVERIFY2(capture.contains(QStringLiteral(
                     "TransactionService: 5 more transactions (5 lines) from http://failing.example were not logged")),
                 qPrintable(capture.messages().join(QLatin1Char('\n'))));
    }

    // Those a page runs at once past its budget hold their lines until they end: written when
    // they fail while the page has room for a failed one, counted when they succeed.
    void transactionsRunningAtOncePastTheBudgetHoldTheirLines()
    {
        useLineWritingScript();
        const int budget = TransactionService::LoggedTransactionsPerPage;
        MessageCapture capture;
        // Starts 24 without ending any: 300 to 319 use up the budget and write at once, 320 to 323
        // are held.
        for (int id = 300; id < 300 + budget + 4; ++id)
            QVERIFY(startFrom(id, "http://many.example"));
        QCOMPARE(capture.count(QStringLiteral("page line ")), budget);
        QVERIFY(!capture.contains(QStringLiteral("page line %1").arg(300 + budget)));
        // Successes give their places back, which leaves room for failed ones among those held.
        for (int id = 300; id < 300 + budget; ++id)
            end(id, false);
        // 320 and 322 fail and are written, 321 succeeds and is only counted, 323 keeps running:
        // 22 lines in the end, the budget plus 2.
        end(300 + budget, true);
        end(300 + budget + 1, false);
        end(300 + budget + 2, true);
        QTRY_COMPARE(capture.count(QStringLiteral("page line ")), budget + 2);
        QCOMPARE(capture.count(QStringLiteral("page line %1").arg(300 + budget)), 1);
        QCOMPARE(capture.count(QStringLiteral("page line %1").arg(300 + budget + 2)), 1);
        // Held lines come out under a line naming the transaction and the page, since they appear
        // later than they were printed.
        QVERIFY(capture.contains(QStringLiteral("TransactionService: transaction %1 from http://many.example failed; "
                                                "its 1 lines follow")
                                     .arg(300 + budget)));
        QVERIFY(!capture.contains(QStringLiteral("page line %1").arg(300 + budget + 1)));
        // Still running at the end: nothing failed that the log must tell.
        delete m_manager;
        m_manager = nullptr;
        QVERIFY(!capture.contains(QStringLiteral("page line %1").arg(300 + budget + 3)));
    }

    // A page first seen after many others in the same period has a place of its own.
    void aPageSeenAfterManyOthersHasItsOwnBudget()
    {
        useLineWritingScript();
        MessageCapture capture;
        int id = 400;
        // More than twice DefaultMaximumSources pages, each with one failed transaction, come
        // before the late page, so it would go unheard if earlier pages could use up the places
        // for good.
        for (int page = 0; page < 2 * LogBudget::DefaultMaximumSources + 8; ++page, ++id) {
            QVERIFY(startFrom(id, QStringLiteral("http://page%1.example").arg(page).toUtf8()));
            end(id, true);
        }
        QVERIFY(startFrom(id, "http://late.example"));
        end(id, true);
        QTRY_COMPARE(capture.count(QStringLiteral("page line %1").arg(id)), 1);
    }

    // Without a script type nothing can run the transaction; the one the route built goes again
    // (the leak check of the sanitizer build would name it otherwise).
    void withoutScriptsTheStartFails()
    {
        // Takes the engine away while the service still runs; the request must find no type to
        // build a controller from and answer with an error rather than use the engine.
        m_scripts.reset();
        const QByteArray reply = get(QStringLiteral("/transaction/5/start"));
        QCOMPARE(statusLine(reply), QByteArray("HTTP/1.1 400 Bad Request"));
        QCOMPARE(json(reply),
                 (QVariantMap{{"success", false}, {"errorstring", "Failed to start."}, {"errorcode", "CGN_003"}}));
        // A failed start must not leave a controller behind that a status request would report.
        QVERIFY(m_service->getControllers(0).isEmpty());
    }

    void theLargestIdStarts()
    {
        // This is 2^31 - 1, the largest int; one more, 2147483648, is among the refused ids below.
        const QByteArray reply = get(QStringLiteral("/transaction/2147483647/start"));
        QCOMPARE(statusLine(reply), QByteArray("HTTP/1.1 200 OK"));
        QVERIFY(m_service->getController(TransactionRequest::Remote, 2147483647));
    }

    // The id goes to the web service in the script's posts; one the site never gave out must not.
    void anIdThatIsNoTransactionIdStartsNothing_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("letters") << "abc";
        QTest::newRow("zero") << "0";
        QTest::newRow("negative") << "-3";
        QTest::newRow("beyond the int range") << "2147483648";
        QTest::newRow("empty") << "";
        // QString::toInt() takes "+5" as 5, so a plain conversion would let this one through;
        // "12abc" it refuses.
        QTest::newRow("signed") << "+5";
        QTest::newRow("digits then letters") << "12abc";
    }

    void anIdThatIsNoTransactionIdStartsNothing()
    {
        QFETCH(QString, token);
        const QString path = QStringLiteral("/transaction/%1/start").arg(token);
        const QByteArray reply = get(path);
        QCOMPARE(statusLine(reply), QByteArray("HTTP/1.1 400 Bad Request"));
        QCOMPARE(
            json(reply),
            (QVariantMap{{"success", false}, {"errorstring", "Cannot handle url: " + path}, {"errorcode", "URL_002"}}));
        // The script of a start runs after the reply, so a start made by mistake needs a moment to
        // show in the log.
        QTest::qWait(20);
        QVERIFY(m_service->getControllers(0).isEmpty());
        QCOMPARE(m_scripts->log(), QString());
    }

    void statusRepliesWithoutTransactions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("the list") << "/transaction/list" << QByteArray("200 OK")
                                  << QByteArray("{\"Transactions\":[],\"success\":true}");
        // The status route is more lenient than the start route: a value that is no positive id
        // means all transactions, where the start route answers with URL_002.
        QTest::newRow("status of 0 lists all")
            << "/transaction/0/status" << QByteArray("200 OK") << QByteArray("{\"Transactions\":[],\"success\":true}");
        QTest::newRow("status of a word lists all") << "/transaction/abc/status" << QByteArray("200 OK")
                                                    << QByteArray("{\"Transactions\":[],\"success\":true}");
        QTest::newRow("status of an empty id lists all")
            << "/transaction//status" << QByteArray("200 OK") << QByteArray("{\"Transactions\":[],\"success\":true}");
        QTest::newRow("a negative id is no error")
            << "/transaction/-4/status" << QByteArray("200 OK") << QByteArray("{\"Transactions\":[],\"success\":true}");
        // The only row with an error: a positive id names one transaction, and there is none.
        QTest::newRow("an id without a transaction")
            << "/transaction/7/status" << QByteArray("400 Bad Request")
            << QByteArray("{\"errorcode\":\"CTX_002\",\"errorsting\":\"No TransactionController for transactionId "
                          "exists: 7.\","
                          "\"success\":false}");
        // With a callback the same JSON is wrapped as a call, so a page can load it as a script.
        QTest::newRow("JSONP") << "/transaction/list?callback=showTransactions" << QByteArray("200 OK")
                               << QByteArray("showTransactions({\"Transactions\":[],\"success\":true});");
    }

    void statusRepliesWithoutTransactions()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, status);
        // This local hides the body() function brought in above, hence the full name
        // LoopbackClient::body in the last comparison.
        QFETCH(QByteArray, body);
        const QByteArray reply = get(path);
        QCOMPARE(statusLine(reply), "HTTP/1.1 " + status);
        QCOMPARE(LoopbackClient::body(reply), body);
    }

    void aTransactionIsReportedAsPagesReadIt()
    {
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/21/start"))), QByteArray("HTTP/1.1 200 OK"));
        Transaction *transaction = m_service->getController(TransactionRequest::Remote, 21)->transaction();
        auto *status = new TransactionStep;
        status->setStepID(1);
        status->setStepType(TransactionStep::GetTavrinStatus);
        status->setStepStatus(TransactionStep::Complete);
        // Set on purpose, so that the later search for StepParameters shows that parameters are
        // left out of the reply.
        status->setStepParameters({QVariantMap{{"Key", "ESN"}, {"Value", "3A0012F"}}});
        transaction->addStep(status);
        auto *stop = new TransactionStep;
        stop->setStepID(2);
        stop->setStepType(TransactionStep::Stop);
        stop->setStepStatus(TransactionStep::Processing);
        stop->setStepProgress(40);
        transaction->addStep(stop);
        // The 890 milliseconds tell cutting from rounding: the reply must read 05:06:07, not
        // 05:06:08.
        transaction->setLastActivity(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890)));

        const QByteArray reply = get(QStringLiteral("/transaction/21/status"));
        QCOMPARE(statusLine(reply), QByteArray("HTTP/1.1 200 OK"));
        const QByteArray text = body(reply);
        const QVariantList list = json(reply).value(QStringLiteral("Transactions")).toList();
        QCOMPARE(list.size(), 1);
        const QVariantMap reported = list.first().toMap();
        // The parsed map sorts its keys, capitals before small letters, so this compares the set
        // of names and not the order sent.
        QCOMPARE(reported.keys(),
                 (QStringList{"Steps", "TransactionID", "errorCodes", "finished", "lastActivity", "startSource",
                              "startedLocally", "succeeded"}));
        QCOMPARE(reported.value("TransactionID").toInt(), 21);
        QCOMPARE(reported.value("startSource").toString(), QStringLiteral("HttpRequest"));
        // Local time to the second.
        QCOMPARE(reported.value("lastActivity").toString(), QStringLiteral("2026-03-04T05:06:07"));
        const QVariantList steps = reported.value("Steps").toList();
        QCOMPARE(steps.size(), 2);
        const QVariantMap running = steps.at(1).toMap();
        QCOMPARE(running.keys(),
                 (QStringList{"StatusDisplayType", "StepID", "StepProgress", "StepStatus", "StepType"}));
        QCOMPARE(running.value("StepStatus"), QVariant(qlonglong(3)));
        QCOMPARE(running.value("StepType"), QVariant(qlonglong(5)));
        QCOMPARE(running.value("StepProgress").toInt(), 40);
        QCOMPARE(steps.at(0).toMap().value("StepType"), QVariant(qlonglong(3)));
        // Searching the raw text covers every level, the transaction as well as its steps.
        QVERIFY(!text.contains("StepParameters"));
        QVERIFY(!text.contains("CreatedBy"));
        QVERIFY(!text.contains("TransactionType"));
        QCOMPARE(keysInOrder(text).first(), QStringLiteral("Transactions"));
    }

    // A script marks its transaction finished on every end, an abort included: the route says
    // so from then on, in the reply's own keys, not once the idle sweep has taken it away.
    void anEndedTransactionReadsFinishedAtOnce()
    {
        // The start function logs and sets finished in a single call, so once the log line is seen
        // the flag is set too.
        m_scripts->evaluate(QStringLiteral("TransactionController.prototype.start = function () {\n"
                                           "  log.push('start ' + this.transaction.TransactionID);\n"
                                           "  this.transaction.finished = true;\n"
                                           "};"));
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/23/start"))), QByteArray("HTTP/1.1 200 OK"));
        QTRY_COMPARE(m_scripts->log(), QStringLiteral("start 23"));
        const QVariantList list =
            json(get(QStringLiteral("/transaction/23/status"))).value(QStringLiteral("Transactions")).toList();
        QCOMPARE(list.size(), 1);
        const QVariantMap reported = list.first().toMap();
        QCOMPARE(reported.value("finished"), QVariant(true));
        // Ended before any step, let alone a Stop step.
        QCOMPARE(reported.value("succeeded"), QVariant(false));
        QCOMPARE(reported.keys(),
                 (QStringList{"Steps", "TransactionID", "errorCodes", "finished", "lastActivity", "startSource",
                              "startedLocally", "succeeded"}));
    }

    // A page started by a route or a link has no progress window: the route says how the
    // transaction ended, with the codes the window would show, and the Stop step an abort adds
    // reads as failed.
    void theRouteSaysHowATransactionEnded_data()
    {
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<QString>("abortCode"); // the controller's own Stop step, when not empty
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QStringList>("steps"); // "type:status"
        const auto status = TransactionStep::GetTavrinStatus;
        const auto load = TransactionStep::LoadMapPackToTavrin;
        const auto stop = TransactionStep::Stop;
        const auto done = TransactionStep::Complete;
        const auto failed = TransactionStep::Failed;
        QTest::newRow("still running: nothing has succeeded yet")
            << Plan{{status, done, {}, {}, false}, {load, TransactionStep::Processing, {}, {}, true}} << QString()
            << false << false << QStringList() << QStringList{"3:6", "39:3"};
        QTest::newRow("its Stop step reached without codes")
            << Plan{{status, done, {}, {}, false}, {stop, done, {}, {}, true}} << QString() << true << true
            << QStringList() << QStringList{"3:6", "5:6"};
        // The plan has one step and two are expected: the abort adds its own Stop step, which
        // reads 5, failed, while the step before keeps its 6.
        QTest::newRow("aborted: the service out of reach")
            << Plan{{status, done, {}, {}, true}} << "CGN_007" << true << false << QStringList{"CGN_007"}
            << QStringList{"3:6", "5:5"};
        // The load and the abort carry the same code, and it is reported once.
        QTest::newRow("aborted with FailureCode0 during a load that failed")
            << Plan{{status, done, {}, {}, false}, {load, failed, {}, {{"errorCode0", "DTW_008"}}, true}} << "DTW_008"
            << true << false << QStringList{"DTW_008"} << QStringList{"3:6", "39:5", "5:5"};
        QTest::newRow("ended on a failed step without a Stop step")
            << Plan{{load, failed, {}, {{"errorCode0", "CGN_007"}}, true}} << QString() << true << false
            << QStringList{"CGN_007"} << QStringList{"39:5"};
        // The Stop step is planned as done, but its FailureCode0 makes the route report it as 5;
        // the codes come in the order of the steps.
        QTest::newRow("the service's Stop with its own code after a failed load")
            << Plan{{load, failed, {}, {{"errorCode0", "DTW_008"}}, false},
                    {stop, done, {{"FailureCode0", "TMS_4"}}, {}, true}}
            << QString() << true << false << QStringList{"DTW_008", "TMS_4"} << QStringList{"39:5", "5:5"};
        // Here the Stop carries no code and stays 6, so only the failed step before it tells that
        // the transaction did not succeed.
        QTest::newRow("a plain Stop of the service after a failed load")
            << Plan{{status, done, {}, {}, false},
                    {load, failed, {}, {{"errorCode0", "CTS_022"}}, false},
                    {stop, done, {}, {}, true}}
            << QString() << true << false << QStringList{"CTS_022"} << QStringList{"3:6", "39:5", "5:6"};
        // No code and yet no success: a page must go by "succeeded", not by an empty list of
        // codes.
        QTest::newRow("a plain Stop after a step that failed without a code")
            << Plan{{load, failed, {}, {}, false}, {stop, done, {}, {}, true}} << QString() << true << false
            << QStringList() << QStringList{"39:5", "5:6"};
    }

    void theRouteSaysHowATransactionEnded()
    {
        QFETCH(Plan, plan);
        QFETCH(QString, abortCode);
        QFETCH(bool, finished);
        QFETCH(bool, succeeded);
        QFETCH(QStringList, codes);
        QFETCH(QStringList, steps);
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/25/start"))), QByteArray("HTTP/1.1 200 OK"));
        TransactionController *controller = m_service->getController(TransactionRequest::Remote, 25);
        Transaction *transaction = controller->transaction();
        int id = 0;
        for (const PlannedStep &planned : plan) {
            auto *step = new TransactionStep;
            step->setStepID(++id);
            step->setStepType(planned.type);
            step->setStepStatus(planned.status);
            step->setStepParameters(keyValues(planned.parameters));
            step->setStepResults(keyValues(planned.results));
            transaction->addStep(step);
            if (planned.current)
                transaction->setCurrentStep(step);
        }
        // Comes after the planned steps, so that the Stop step it adds is the last.
        if (!abortCode.isEmpty())
            QVERIFY(controller->addStopStep({abortCode}));
        transaction->setFinished(finished);

        const QVariantList list = json(get(QStringLiteral("/transaction/25/status"))).value("Transactions").toList();
        QCOMPARE(list.size(), 1);
        const QVariantMap reported = list.first().toMap();
        QCOMPARE(reported.value("finished").toBool(), finished);
        QCOMPARE(reported.value("succeeded"), QVariant(succeeded));
        QCOMPARE(reported.value("errorCodes").toStringList(), codes);
        QStringList reportedSteps;
        for (const QVariant &step : reported.value("Steps").toList())
            reportedSteps << QStringLiteral("%1:%2")
                                 .arg(step.toMap().value("StepType").toInt())
                                 .arg(step.toMap().value("StepStatus").toInt());
        QCOMPARE(reportedSteps, steps);
    }

    // Local ids count 1, 2, 3 beside the site's: the status route names the site's, the list all.
    void aLocalTransactionDoesNotAnswerForTheSitesId()
    {
        // Present before the site's transaction 3, so a lookup by id alone would find the local
        // one. Controllers are told apart by who created the transaction as well as by id.
        QVERIFY(addLocal(3));
        QCOMPARE(json(get(QStringLiteral("/transaction/3/status"))).value("errorcode").toString(),
                 QStringLiteral("CTX_002"));
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/3/start"))), QByteArray("HTTP/1.1 200 OK"));
        const QVariantList one = json(get(QStringLiteral("/transaction/3/status"))).value("Transactions").toList();
        QCOMPARE(one.size(), 1);
        QCOMPARE(one.first().toMap().value("startSource").toString(), QStringLiteral("HttpRequest"));
        const QVariantList all = json(get(QStringLiteral("/transaction/list"))).value("Transactions").toList();
        QCOMPARE(all.size(), 2);
    }

    void aControllerWithoutItsTransactionIsNotReported()
    {
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/8/start"))), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(statusLine(get(QStringLiteral("/transaction/9/start"))), QByteArray("HTTP/1.1 200 OK"));
        // The controller outlives its transaction here; the list must pass over it and the status
        // route must treat id 8 as unknown, instead of reading the deleted object.
        delete m_service->getController(TransactionRequest::Remote, 8)->transaction();
        const QVariantList all = json(get(QStringLiteral("/transaction/list"))).value("Transactions").toList();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().toMap().value("TransactionID").toInt(), 9);
        QCOMPARE(json(get(QStringLiteral("/transaction/8/status"))).value("errorcode").toString(),
                 QStringLiteral("CTX_002"));
    }
};

FERROW_TEST_MAIN(TestTransactionRoutes)
#include "tst_transactionroutes.moc"
