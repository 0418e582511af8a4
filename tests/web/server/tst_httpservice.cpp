// The HTTP service: the server following its setting, the route registry, routing to the
// services that claimed routes, 404, and a port that another program holds.

#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/logbudget.h"
#include "core/servicemanager.h"
#include "tests/support/keptlog.h"
#include "tests/support/loopbackclient.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "web/server/httpincomingcontext.h"
#include "web/server/httproutingrequest.h"
#include "web/server/httproutingresponse.h"
#include "web/server/httpserverrequest.h"
#include "web/server/httpservice.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>

using LoopbackClient::body;
using LoopbackClient::statusLine;

namespace {
// Claims the three transaction routes and answers with what routeData read.
class RouteClaimingService : public Service
{
    Q_OBJECT
public:
    // The name set here reappears in the expected critical messages further down ("... on
    // RouteClaimingService"), so changing it breaks those rows.
    explicit RouteClaimingService(QObject *parent) : Service(parent)
    {
        setIdentifier(QStringLiteral("RouteClaimingService"));
    }

    // Responses of the latest start, in the order the routes were claimed. Tests read them to see
    // whether each claim was granted; nothing here deletes them.
    QList<ServiceResponse *> claims;
    // Contexts left unanswered while holdReplies is set. The guarded pointers turn null when a
    // context is deleted, which is how a test sees that the server has let go of a request.
    QList<QPointer<HttpIncomingContext>> held;
    // Must be set before the request arrives, since it is read anew for each one.
    bool holdReplies = false;

protected:
    // Each claim gives only a name and a route. The slot that answers is derived from the name:
    // "TransactionStart" leads to handleTransactionStartRequest, so a name and its slot below must
    // be changed together.
    StatusResult handleStart() override
    {
        // Start runs again after a stop. Without this the list would still hold the responses of
        // the earlier start, and a test would check stale pointers along with the new claims.
        claims.clear();
        claims << HttpRoutingRequest::executeForService(this, QStringLiteral("TransactionStart"),
                                                        QStringLiteral("transaction/{transactionId}/start"))
               << HttpRoutingRequest::executeForService(this, QStringLiteral("TransactionListStatus"),
                                                        QStringLiteral("transaction/list"))
               << HttpRoutingRequest::executeForService(this, QStringLiteral("TransactionStatus"),
                                                        QStringLiteral("transaction/{transactionId}/status"));
        return ErrorProvider::Helper().Success();
    }
    StatusResult handleStop() override { return ErrorProvider::Helper().Success(); }

private slots:
    // These slots are looked up by their text at run time, so the compiler does not notice a
    // renamed slot or a changed parameter. The word each one passes on tells a test which route
    // was chosen.
    void handleTransactionStartRequest(HttpIncomingContext *context) { answer(QStringLiteral("start"), context); }
    void handleTransactionListStatusRequest(HttpIncomingContext *context) { answer(QStringLiteral("list"), context); }
    void handleTransactionStatusRequest(HttpIncomingContext *context) { answer(QStringLiteral("status"), context); }

private:
    // Replies with the slot's word, a space and the id, so one body shows both the route taken and
    // the data read from it: /transaction/17/start gives "start 17".
    void answer(const QString &slot, HttpIncomingContext *context)
    {
        // Returning without a reply leaves the client waiting and the context alive, the state
        // that stoppingWithAReplyPendingReturns needs.
        if (holdReplies) {
            held.append(context);
            return;
        }
        // Every route is asked for the id, as the transaction service asks: the list has none.
        const QString id = context->routeData(QStringLiteral("transactionId"));
        // The space is written even when the id is empty, so the list route answers "list " with a
        // trailing blank, and the tests compare it that way.
        context->respondWithText(slot + QLatin1Char(' ') + id, QStringLiteral("200 OK"), QStringLiteral("text/plain"));
    }
};
}

// Every test gets its own manager and HTTP service from init() and loses them in cleanup(). A test
// that needs another starting state deletes the manager and builds the pair again, storing both in
// the same members so that the helpers and cleanup() work on the new ones.
class TestHttpService : public QObject
{
    Q_OBJECT

    ServiceManager *m_manager = nullptr;
    // Built with m_manager as its parent and never deleted by the tests themselves. It must not be
    // used once that manager is deleted.
    HttpService *m_http = nullptr;

    // Read at the moment of use rather than kept: with port 0 the system picks the number, and it
    // may differ each time the server begins to listen.
    quint16 port() const { return quint16(m_http->listeningPort()); }

    // Claims a route through the manager with no service behind it, for tests that look only at
    // the registry. The callers inspect the response at once, so they depend on the claim being
    // finished when this returns.
    ServiceResponse *claim(const QString &name, const QString &route)
    {
        auto *request = new HttpRoutingRequest;
        request->setName(name);
        request->setRoute(route);
        return m_manager->request(request);
    }

private slots:
    void initTestCase()
    {
        // Port 0 lets the system choose a free port, so a program that already holds a fixed one
        // cannot disturb the tests.
        HttpService::setServerPort(0);
        // A short retry interval keeps aHeldPortIsTriedAgainUntilItIsFree well inside its ten
        // second wait.
        HttpService::setListenRetryMs(200);
    }

    void init()
    {
        // The settings object is shared by the whole process, and some tests leave the server
        // switched off. It has to be on before the service is registered, because registering
        // starts the service.
        FerrowSettings::Instance()->setHttpServerEnabled(true);
        m_manager = new ServiceManager;
        m_http = new HttpService(m_manager);
        m_manager->registerService(m_http);
        QVERIFY(m_http->isRunning());
        QVERIFY(m_http->isListening());
    }

    void cleanup()
    {
        // Deletes whichever manager the test left in the member, which need not be the one from
        // init().
        delete m_manager;
        // One test points this static setting at a particular port; without the reset, the
        // services of later tests would try that same port.
        HttpService::setServerPort(0);
    }

    void followsItsSettingWithoutARestart()
    {
        // Running and listening are separate states: the setting closes the port while the service
        // stays started. The checks follow with no wait, so the change has to take effect within
        // the call.
        FerrowSettings::Instance()->setHttpServerEnabled(false);
        QVERIFY(!m_http->isListening());
        QVERIFY(m_http->isRunning());
        // Routes are still claimed while the server is off.
        QVERIFY(!claim(QStringLiteral("DeviceList"), QStringLiteral("device/list"))->hasError());

        FerrowSettings::Instance()->setHttpServerEnabled(true);
        QVERIFY(m_http->isListening());
        QCOMPARE(statusLine(LoopbackClient::get(port(), QStringLiteral("/nothing"))),
                 QByteArray("HTTP/1.1 404 Not found"));
    }

    void aServiceStartedWithTheSettingOffOpensNoPort()
    {
        // The service from init() was started with the setting on, so a fresh pair is needed to
        // see a start with it off.
        delete m_manager;
        FerrowSettings::Instance()->setHttpServerEnabled(false);
        m_manager = new ServiceManager;
        m_http = new HttpService(m_manager);
        m_manager->registerService(m_http);
        QVERIFY(m_http->isRunning());
        QVERIFY(!m_http->isListening());
        QCOMPARE(m_http->listeningPort(), 0);
    }

    void aNameIsClaimedOnce()
    {
        // The second claim repeats the name with a different route, which shows that the name
        // alone decides the refusal.
        ServiceResponse *first = claim(QStringLiteral("DeviceList"), QStringLiteral("device/list"));
        QVERIFY(first->isFinished());
        QVERIFY(!first->hasError());
        QVERIFY(qobject_cast<HttpRoutingResponse *>(first)->registration());

        ServiceResponse *second = claim(QStringLiteral("DeviceList"), QStringLiteral("other/route"));
        QVERIFY(second->isFinished());
        QCOMPARE(second->errorResult().errorCode(), QStringLiteral("HTTPSERV_001"));
        QCOMPARE(second->errorResult().errorString(), QStringLiteral("Route 'DeviceList' already exists"));
        // The refused claim must neither add an entry nor remove the first one.
        QCOMPARE(m_http->routeNames(), QStringList{QStringLiteral("DeviceList")});
    }

    // The claimant's slot and retiring signal are found by name only when the route is granted;
    // a wrong name is said when the claim is made, and the claim goes ahead as before.
    void aClaimNamingAMissingSlotOrSignalIsSaidAtOnce_data()
    {
        // A null routeSlot makes the test claim through executeForService, which derives the slot
        // from the name; otherwise the given slot and signal are used. The leading digit is what
        // Qt's SLOT and SIGNAL macros put before a signature: 1 for a slot, 2 for a signal. An
        // empty critical means that no message may appear.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("routeSlot");
        QTest::addColumn<QByteArray>("destroySignal");
        QTest::addColumn<QString>("critical");
        QTest::newRow("the service's handle + name + Request slot")
            << "TransactionStatus" << QByteArray() << QByteArray() << "";
        QTest::newRow("a name with no handler slot")
            << "TransactionAbort" << QByteArray() << QByteArray()
            << "HttpRoutingRequest: route \"TransactionAbort\" has no slot "
               "\"handleTransactionAbortRequest(HttpIncomingContext*)\" on RouteClaimingService";
        // Signatures are compared in Qt's normalized form, so the blanks around the parameter do
        // not matter and no message is expected.
        QTest::newRow("a slot written with spaces is the same slot")
            << "TransactionList" << QByteArray("1handleTransactionListStatusRequest( HttpIncomingContext * )")
            << QByteArray("2stopped()") << "";
        // The method exists, but with HttpIncomingContext* as its parameter, so this signature
        // matches nothing. The message quotes the signature without its leading digit.
        QTest::newRow("a slot with another parameter")
            << "TransactionList" << QByteArray("1handleTransactionListStatusRequest(QObject*)")
            << QByteArray("2stopped()")
            << "HttpRoutingRequest: route \"TransactionList\" has no slot "
               "\"handleTransactionListStatusRequest(QObject*)\" on RouteClaimingService";
        QTest::newRow("a retiring signal that does not exist")
            << "TransactionList" << QByteArray("1handleTransactionListStatusRequest(HttpIncomingContext*)")
            << QByteArray("2halted()")
            << "HttpRoutingRequest: route \"TransactionList\" has no signal \"halted()\" on RouteClaimingService";
        // The signature is that of a real slot; only the leading 2 is wrong, and that is enough
        // for the message.
        QTest::newRow("a slot given as a signal")
            << "TransactionList" << QByteArray("2handleTransactionListStatusRequest(HttpIncomingContext*)")
            << QByteArray("2stopped()")
            << "HttpRoutingRequest: route \"TransactionList\" has no slot "
               "\"handleTransactionListStatusRequest(HttpIncomingContext*)\" on RouteClaimingService";
    }
    void aClaimNamingAMissingSlotOrSignalIsSaidAtOnce()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, routeSlot);
        QFETCH(QByteArray, destroySignal);
        QFETCH(QString, critical);
        // Not started, so it claims only the route of this case.
        auto *claimant = new RouteClaimingService(m_manager);
        // Capturing begins after the claimant is built, so that only what the claim itself says is
        // counted.
        MessageCapture log;
        ServiceResponse *response = routeSlot.isNull()
            ? HttpRoutingRequest::executeForService(claimant, name, QStringLiteral("some/route"))
            : HttpRoutingRequest::executeWithConnect(m_manager, name, QStringLiteral("some/route"), claimant,
                                                     routeSlot.constData(), destroySignal.constData());
        QCOMPARE(log.countOfType(QtCriticalMsg), critical.isEmpty() ? 0 : 1);
        if (!critical.isEmpty()) {
            QCOMPARE(log.find(QStringLiteral("HttpRoutingRequest:")).type(), QtCriticalMsg);
            QCOMPARE(log.find(QStringLiteral("HttpRoutingRequest:")).message(), critical);
        }
        // Checked for the faulty rows too: a missing slot or signal is reported, yet the route is
        // still granted and listed.
        QVERIFY(response->isFinished());
        QVERIFY(!response->hasError());
        QCOMPARE(m_http->routeNames(), QStringList{name});
    }

    void anUnknownPathGetsTheseBytes_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::newRow("HTTP/1.1") << QByteArray("HTTP/1.1");
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0");
    }

    void anUnknownPathGetsTheseBytes()
    {
        QFETCH(QByteArray, version);
        // The whole reply is compared, header order included. The status line repeats the version
        // of the request, and Content-Length 13 is the length of "Unknown route".
        QCOMPARE(LoopbackClient::get(port(), QStringLiteral("/nothing/here"), version),
                 version
                     + " 404 Not found\r\nContent-Length: 13\r\nContent-Type: plain/text; charset=utf-8\r\n"
                       "Connection: close\r\nX-Content-Type-Options: nosniff\r\n\r\nUnknown route");
    }

    // Any page can ask for paths of several KiB again and again: the log quotes a few hundred
    // characters of each, however the path is made.
    void aLongUnknownPathIsLoggedCut_data()
    {
        QTest::addColumn<QString>("path");
        // The two paths are about equally long, 7001 and 7000 characters, but one has no break
        // after its first slash and the other has a slash at every second character. A cut that
        // worked by token would miss one of them.
        QTest::newRow("one long token") << QStringLiteral("/") + QString(7000, QLatin1Char('a'));
        QTest::newRow("many short tokens") << QStringLiteral("/a").repeated(3500);
    }

    void aLongUnknownPathIsLoggedCut()
    {
        QFETCH(QString, path);
        MessageCapture capture;
        QCOMPARE(statusLine(LoopbackClient::get(port(), path)), QByteArray("HTTP/1.1 404 Not found"));
        QVERIFY(capture.waitFor(QStringLiteral("HttpService: incoming request not handled.")));
        const QString line = capture.find(QStringLiteral("HttpService: incoming request not handled.")).message();
        // The limit covers the entire message, fixed words included. The next check makes sure
        // that the beginning of the path is still there to be read.
        QVERIFY2(line.size() < 1000, qPrintable(QString::number(line.size())));
        QVERIFY(line.contains(QStringLiteral("/aaaa")) || line.contains(QStringLiteral("/a/a/a")));
    }

    // A page can send thousands of requests that are each worth a line: refused, with a bad
    // callback, or for a path nobody serves. Each page writes its budget of such lines, says
    // once that it holds the rest back, and their count follows; another page keeps its own.
    void linesOfOnePageAreLoggedUpToItsBudget_data()
    {
        // The first three columns shape the request. The source is the name under which the page's
        // lines are expected to be counted, and the line is the text by which they are recognised.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("line");
        QTest::newRow("unknown paths of a page named by its origin")
            << QByteArray("GET") << QByteArray() << QByteArray("Origin: http://hostile.example")
            << "http://hostile.example"
            << "HttpService: incoming request not handled.";
        // Only scheme, host and port of the referer name the page. The path and query are dropped,
        // so a page cannot gain a new budget by varying them.
        QTest::newRow("unknown paths of a page named by its referer")
            << QByteArray("GET") << QByteArray() << QByteArray("Referer: http://hostile.example:8080/a/page.html?q=1")
            << "http://hostile.example:8080"
            << "HttpService: incoming request not handled.";
        QTest::newRow("requests the server refuses")
            << QByteArray("PUT") << QByteArray() << QByteArray("Origin: http://hostile.example")
            << "http://hostile.example"
            << "HttpServerRequest: refused with";
        // The hyphen in a-b cannot be part of a script identifier, so the callback is refused.
        QTest::newRow("callbacks that are no script names")
            << QByteArray("GET") << QByteArray("?callback=a-b") << QByteArray("Origin: http://hostile.example")
            << "http://hostile.example"
            << "HttpIncomingContext: refusing the JSONP callback";
    }
    void linesOfOnePageAreLoggedUpToItsBudget()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, header);
        QFETCH(QString, source);
        QFETCH(QString, line);
        LogBudget &budget = HttpServerRequest::logBudget();
        // The budget is shared by the whole process and several rows use the same origin. Settling
        // it here lets the row begin with a full budget, and doing so before the capture keeps
        // earlier summaries out of the counts.
        budget.summarise();
        const int budgetLines = HttpServerRequest::LoggedLinesPerSource;
        const QByteArray host = "\r\nHost: 127.0.0.1:" + QByteArray::number(port()) + "\r\n";
        MessageCapture capture;
        for (int i = 0; i < 3 * budgetLines; ++i) {
            // The number makes every target different, so the limit cannot come from merging
            // identical lines.
            const QByteArray target = "/unknown/" + QByteArray::number(i) + query;
            QVERIFY(!LoopbackClient::exchange(port(), method + ' ' + target + " HTTP/1.1" + host + header + "\r\n\r\n")
                         .isEmpty());
        }
        // One request from a second page, sent when the first has used up its budget. Its line
        // must still be written.
        QVERIFY(!LoopbackClient::exchange(port(),
                                          method + " /unknown/other" + query + " HTTP/1.1" + host
                                              + "Origin: http://other.example\r\n\r\n")
                     .isEmpty());
        // The first page's budget plus the single line of the other page. With a budget of 10,
        // say, 30 requests from the first page would give 10 lines, and the total would be 11.
        QTRY_COMPARE(capture.count(line), budgetLines + 1);
        QCOMPARE(
            capture.count(QStringLiteral("HttpServer: lines from %1 past %2 are counted").arg(source).arg(budgetLines)),
            1);
        // Writes the counts held back so far. Only the first page went past its budget, so one
        // summary is expected, for the remaining two thirds: 3 times the budget sent, less the
        // budget written.
        budget.summarise();
        QCOMPARE(capture.count(QStringLiteral("more lines from")), 1);
        QVERIFY(capture.contains(
            QStringLiteral("HttpServer: %1 more lines from %2 were not logged").arg(2 * budgetLines).arg(source)));
    }

    // The log a user keeps is a few small files: a page asking for thousands of unknown paths
    // must not roll what came before out of them.
    void theLogBeforeAFloodOfUnknownPathsSurvivesIt()
    {
        // Settled first, so that the exact count at the end starts from a full budget whatever ran
        // before.
        HttpServerRequest::logBudget().summarise();
        KeptLog log;
        QVERIFY(log.mark(QStringLiteral("history before the flood of unknown paths")));
        const QByteArray head =
            " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) + "\r\nOrigin: http://hostile.example\r\n\r\n";
        // Each path carries 300 letters, so writing every line in full would put more than 150000
        // characters into the log.
        for (int i = 0; i < 500; ++i) {
            const QByteArray path = "/" + QByteArray::number(i) + '/' + QByteArray(300, 'a');
            QVERIFY(!LoopbackClient::exchange(port(), "GET " + path + head).isEmpty());
        }
        QVERIFY(log.mark(QStringLiteral("after the flood of unknown paths")));
        const QByteArray kept = log.stopAndRead();
        const int history = kept.indexOf("history before the flood of unknown paths");
        // A negative index would mean that the first mark had been rolled out of the kept log.
        QVERIFY(history >= 0);
        // Counting starts at the mark, which leaves out lines from before the flood. An exact
        // count shows both that the budget was written and that nothing went past it.
        QCOMPARE(kept.mid(history).count("HttpService: incoming request not handled."),
                 HttpServerRequest::LoggedLinesPerSource);
    }

    void routesToTheClaimingServiceWithItsRouteData_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("a start") << "/transaction/17/start" << QByteArray("start 17");
        // The query takes no part in matching the route, and the id is still 17.
        QTest::newRow("a start with a query") << "/transaction/17/start?callback=cb" << QByteArray("start 17");
        QTest::newRow("the list") << "/transaction/list" << QByteArray("list ");
        QTest::newRow("a status") << "/transaction/42/status" << QByteArray("status 42");
        // The placeholder also accepts an empty segment, so the request reaches the service with
        // an empty id instead of getting a 404.
        QTest::newRow("a status with an empty id") << "/transaction//status" << QByteArray("status ");
        QTest::newRow("a trailing slash is another path") << "/transaction/17/start/" << QByteArray("Unknown route");
        QTest::newRow("letter case counts") << "/Transaction/17/start" << QByteArray("Unknown route");
        QTest::newRow("the root") << "/" << QByteArray("Unknown route");
    }

    void routesToTheClaimingServiceWithItsRouteData()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, reply);
        auto *claimer = new RouteClaimingService(m_manager);
        // Registering starts the service, which makes its claims; they can be checked straight
        // afterwards.
        m_manager->registerService(claimer);
        for (ServiceResponse *response : qAsConst(claimer->claims))
            QVERIFY(!response->hasError());
        MessageCapture capture;
        QCOMPARE(body(LoopbackClient::get(port(), path)), reply);
        // A route without the id is asked for it in the normal course: no warning.
        QVERIFY2(!capture.contains("HttpIncomingContext::routeData:"), qPrintable(capture.messages().join('\n')));
    }

    void aRestartedServiceClaimsItsRoutesAgain()
    {
        auto *claimer = new RouteClaimingService(m_manager);
        m_manager->registerService(claimer);
        QCOMPARE(m_http->routeNames().size(), 3);
        // The service's own handleStop releases nothing, so the emptied list shows that the
        // registry drops the routes by itself when their claimant stops.
        QVERIFY(claimer->stop().isSuccessful());
        QVERIFY(m_http->routeNames().isEmpty());
        QCOMPARE(body(LoopbackClient::get(port(), QStringLiteral("/transaction/list"))), QByteArray("Unknown route"));

        // Started again at once, before the old registrations are deleted.
        QVERIFY(claimer->start().isSuccessful());
        // Names still held from the first start would be refused here as already existing. The
        // list holds only the new responses, since handleStart clears it.
        for (ServiceResponse *response : qAsConst(claimer->claims))
            QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
        QCOMPARE(body(LoopbackClient::get(port(), QStringLiteral("/transaction/list"))), QByteArray("list "));
    }

    void stoppingWithAReplyPendingReturns()
    {
        auto *claimer = new RouteClaimingService(m_manager);
        claimer->holdReplies = true;
        m_manager->registerService(claimer);
        // A plain socket is used because the test has to go on while its request is still
        // unanswered.
        QTcpSocket client;
        client.connectToHost(QHostAddress(QHostAddress::LocalHost), port());
        QVERIFY(client.waitForConnected(5000));
        client.write("GET /transaction/list HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port()) + "\r\n\r\n");
        // The waiting macro also runs the event loop, which the server needs in order to read the
        // request and call the slot.
        QTRY_COMPARE(claimer->held.size(), 1);

        // The context is still unanswered at this point; stopping must neither wait for its reply
        // nor fail because of it.
        QVERIFY(m_http->stop().isSuccessful());
        QVERIFY(!m_http->isListening());
        // Stopping may already have deleted the context, hence the guarded pointer and the test
        // before use. If it survives, a reply given after the stop must be harmless.
        QPointer<HttpIncomingContext> context = claimer->held.first();
        if (context)
            context->respondWithText(QStringLiteral("late"), QStringLiteral("200 OK"), QStringLiteral("text/plain"));
        // Either way the context has to be deleted in the end and the client's connection closed,
        // so that a held reply leaves nothing behind.
        QTRY_VERIFY_WITH_TIMEOUT(context.isNull(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 10000);
    }

    // Another program holds the port: the service starts all the same, says so, and listens as
    // soon as the port is free.
    void aHeldPortIsTriedAgainUntilItIsFree()
    {
        delete m_manager;
        // Held through a pointer so that the port can be given up at a chosen moment later in the
        // test.
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress(QHostAddress::LocalHost), 0));
        const quint16 held = holder->serverPort();
        // Set before the service is built and started, so that its first attempt meets the
        // occupied port.
        HttpService::setServerPort(held);

        m_manager = new ServiceManager;
        m_http = new HttpService(m_manager);
        // Connected before registering, because the error is emitted while the service starts and
        // would otherwise be missed.
        QSignalSpy errors(m_http, &Service::errorOccurred);
        m_manager->registerService(m_http);
        QVERIFY(m_http->isRunning());
        QVERIFY(!m_http->isListening());
        QCOMPARE(errors.count(), 1);
        // The first argument of the first emission.
        const StatusResult error = errors.first().first().value<StatusResult>();
        QCOMPARE(error.errorCode(), QStringLiteral("HTTPSERV_002"));
        // Only the beginning is compared: the text in the brackets that follow is left open.
        QVERIFY2(error.errorString().startsWith(
                     QStringLiteral("Could not start http listener with address 127.0.0.1 on port %1. (").arg(held)),
                 qPrintable(error.errorString()));
        // Routes can be claimed while the port is still missing, just as when the setting is off.
        QVERIFY(!claim(QStringLiteral("DeviceList"), QStringLiteral("device/list"))->hasError());

        // Destroying the holder closes its socket. Nothing tells the service, so it has to find
        // the free port through its own retries, 200 ms apart here.
        holder.reset();
        QTRY_VERIFY_WITH_TIMEOUT(m_http->isListening(), 10000);
        // The retry must take the configured port, not some other free one.
        QCOMPARE(m_http->listeningPort(), int(held));
        QCOMPARE(statusLine(LoopbackClient::get(held, QStringLiteral("/nothing"))),
                 QByteArray("HTTP/1.1 404 Not found"));
    }
};

// The classes with Q_OBJECT are defined in this source file, so the code moc generates for them
// has to be included after their definitions.
FERROW_TEST_MAIN(TestHttpService)
#include "tst_httpservice.moc"
