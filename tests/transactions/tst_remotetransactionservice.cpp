// The remote transaction management service against the fake web service, a second process on
// 127.0.0.1: what each action posts, how every kind of reply ends the response, and what a
// caller gets when the HTTP client is not running.

#include "core/ferrowsettings.h"
#include "core/jsonhelper.h"
#include "core/servicemanager.h"
#include "tests/support/fakeweb.h"
#include "tests/support/testmain.h"
#include "transactions/model/aborttransactionrequest.h"
#include "transactions/model/aborttransactionresponse.h"
#include "transactions/model/firsttransactionsteprequest.h"
#include "transactions/model/nexttransactionsteprequest.h"
#include "transactions/model/reportstepstatusrequest.h"
#include "transactions/model/starttransactionrequest.h"
#include "transactions/model/transactionresponse.h"
#include "transactions/model/transactionstepresponse.h"
#include "transactions/model/webuistatusrequest.h"
#include "transactions/model/webuistatusresponse.h"
#include "transactions/remotetransactionmanagementservice.h"
#include "web/server/httpservice.h"

#include <QTcpServer>

#include <memory>

namespace {

// Matches the first transaction of Scenario below, so a request built with the default id finds
// steps on the fake service. The expected strings in the tables carry the number too: changing it
// means changing the scenario and the rows with it.
const int TransactionId = 17;

// Two steps; the second arrives without a status.
const char Scenario[] = R"({"transactions": [
  {"TransactionID": 17, "TransactionType": 6, "statusReply": 1, "webUIStatus": 2,
   "steps": [{"StepID": 1, "StepType": 18, "StepStatus": 1,
              "StepParameters": [{"Key": "FileUrl", "Value": "/files/a.bin"}]},
             {"StepID": 2, "StepType": 21}]},
  {"TransactionID": 23, "TransactionType": 9, "abortFromStep": 2,
   "steps": [{"StepID": 1, "StepType": 31}, {"StepID": 2, "StepType": 32}, {"StepID": 3, "StepType": 33}]}]})";

// Writes a step as id/type/status with the enums as plain numbers, so a table row shows the value
// that was read and not a name. Step 2 of type 21 with status 1 becomes "2/21/1"; a null pointer
// becomes "none", which is how a reply without a finished step shows.
QString stepText(const TransactionStep *step)
{
    return step ? QStringLiteral("%1/%2/%3").arg(step->StepID()).arg(int(step->StepType())).arg(int(step->StepStatus()))
                : QStringLiteral("none");
}

// What a finished response carries, in one line a table can name.
QString outcome(ServiceResponse *response)
{
    // Comes before the casts because a failed response still has its action's class. Its error
    // code is then the whole outcome, and its result is not looked at.
    if (response->hasError())
        return response->errorResult().errorCode();
    if (auto *start = qobject_cast<TransactionResponse *>(response)) {
        const Transaction *t = start->result();
        return t ? QStringLiteral("transaction %1 type %2 by %3")
                       .arg(t->TransactionID())
                       .arg(int(t->TransactionType()))
                       .arg(int(t->createdBy()))
                 : QStringLiteral("no transaction");
    }
    if (auto *step = qobject_cast<TransactionStepResponse *>(response)) {
        const NextTransactionStep *next = step->result();
        // Tells a response without a result object from one whose object is empty. The latter goes
        // on and reads "finished none next [] count 0".
        if (!next)
            return QStringLiteral("no step");
        QStringList steps;
        for (const TransactionStep *s : next->NextSteps())
            steps << stepText(s);
        // The two-argument arg() fills %1 and %2 in one pass, so text from the first cannot be
        // taken for a marker; the second call then fills %3. The count is printed apart from the
        // list because the two can differ: "next [] count 2" is an expected outcome.
        return QStringLiteral("finished %1 next [%2] count %3")
            .arg(stepText(next->FinishedStep()), steps.join(QLatin1Char(' ')))
            .arg(next->NextStepCount());
    }
    if (auto *status = qobject_cast<WebUIStatusResponse *>(response))
        return QStringLiteral("status %1").arg(status->result());
    if (qobject_cast<AbortTransactionResponse *>(response))
        return QStringLiteral("aborted");
    // A response of none of the classes above. No row expects this text, so an unexpected response
    // class makes the comparison fail.
    return QStringLiteral("?");
}

} // namespace

// The tests share one fake server and one manager with both services registered, built once in
// initTestCase(). A test builds a request with request(), passes it through send(), and compares
// outcome() or the call the fake recorded. Qt Test runs init() before every test function and
// every data row, which undoes changes to the host and the scenario; a test that stops a service
// or changes the timeout has to put that back itself.
class TestRemoteTransactionService : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeWeb> m_fake;
    // Declared after m_fake, so it is destroyed first even if cleanupTestCase() has not run: the
    // client side goes while the server object still exists.
    std::unique_ptr<ServiceManager> m_manager;

    // Writes the process-wide setting and touches no service. The registered services stay as they
    // are, and the next request goes to the new address.
    void useHost(quint16 port)
    {
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(port));
    }

    // A request of the action with the values every table row starts from.
    static TransactionRequest *request(const QString &action, int transactionId = TransactionId)
    {
        // The one action that takes no transaction id, since the service hands the id out in its
        // reply; the transactionId argument is ignored here.
        if (action == QLatin1String("start")) {
            auto *r = new StartTransactionRequest;
            // Posted as the number of the enum: the expected field is transactionToSetup=6.
            r->setTransactionType(Transaction::DownloadCourses);
            r->setStartParam(QStringLiteral("FileName"), QStringLiteral("a.bin"));
            return r;
        }
        if (action == QLatin1String("firstStep")) {
            auto *r = new FirstTransactionStepRequest;
            r->setTransactionId(transactionId);
            return r;
        }
        if (action == QLatin1String("nextStep")) {
            auto *r = new NextTransactionStepRequest;
            r->setTransactionId(transactionId);
            // Step 1 is the step that getFirstStep hands out for both transactions of the
            // scenario, so a first step has to be asked for before this request is answered as a
            // normal advance.
            r->setCurrentStepId(1);
            r->setCurrentStepFinalStatus(QStringLiteral("Complete"));
            r->setStepResults({QVariantMap{{"Key", "Size"}, {"Value", "12"}}});
            return r;
        }
        if (action == QLatin1String("setStepStatus")) {
            auto *r = new ReportStepStatusRequest;
            r->setTransactionId(transactionId);
            r->setStepId(3);
            r->setCurrentStatus(QStringLiteral("Processing"));
            r->setProgressPercentage(40);
            return r;
        }
        if (action == QLatin1String("getWebUIStatus")) {
            auto *r = new WebUIStatusRequest;
            r->setTransactionId(transactionId);
            return r;
        }
        // Any action name not matched above ends up here, so a misspelt name in a table row sends
        // an abort. The Esn parameter set here becomes element 0 of abortParams; a parameter added
        // by a test follows it.
        auto *r = new AbortTransactionRequest;
        r->setTransactionId(transactionId);
        r->setSource(QStringLiteral("User"));
        r->setReason(QStringLiteral("Cancelled"));
        r->setAbortParam(QStringLiteral("Esn"), QStringLiteral("1234"));
        return r;
    }

    // Sends the request and waits for its response and for any second finish; counts them. The
    // spy is connected after request() has returned, as a caller does, so a response that
    // finished inside the call is never seen to finish.
    ServiceResponse *send(ServiceRequest *request, int *finishes = nullptr, int timeoutMs = 30000)
    {
        // A request no service takes stays its sender's.
        request->setParent(m_manager.get());
        // The parent set just before makes the manager the request's owner of last resort, so a
        // test does not delete what it sends.
        ServiceResponse *response = m_manager->request(request);
        QSignalSpy finished(response, &ServiceResponse::finished);
        QElapsedTimer timer;
        timer.start();
        // Runs the event loop in slices of 10 ms until the first finish or the timeout. A response
        // that finished before the spy was connected leaves the count at 0 and uses up the whole
        // timeout, so callers that compare the count with 1 also check that the finish came after
        // request() returned.
        while (finished.isEmpty() && timer.elapsed() < timeoutMs)
            QTest::qWait(10);
        // The loop above stops at the first finish. These further 50 ms give a second one time to
        // arrive, so that it shows as a count of 2.
        QTest::qWait(50);
        if (finishes)
            *finishes = finished.size();
        // Returned even when the wait timed out, so the response may be unfinished; the caller's
        // comparison of outcome or count has to catch that.
        return response;
    }

    // With nothing recorded this gives an empty map, whose fields read as empty values. A
    // comparison with expected fields then fails in the ordinary way instead of reading past the
    // end of a list.
    QVariantMap lastCall()
    {
        const QVariantList calls = m_fake->requests();
        return calls.isEmpty() ? QVariantMap() : calls.last().toMap();
    }

    // Each field arrives as a two-element list of name and value. As a map they can be looked up
    // by name, but the posted order is lost and a repeated name keeps its last value; fieldLines()
    // keeps both.
    static QVariantMap fieldMap(const QVariantMap &call)
    {
        QVariantMap fields;
        for (const QVariant &pair : call.value(QStringLiteral("fields")).toList())
            fields.insert(pair.toList().value(0).toString(), pair.toList().value(1));
        return fields;
    }

    // Gives "name=value" lines in the order posted, with repeated names kept, so comparing the
    // list checks order, completeness and values at once.
    static QStringList fieldLines(const QVariantMap &call)
    {
        QStringList lines;
        for (const QVariant &pair : call.value(QStringLiteral("fields")).toList())
            lines << pair.toList().value(0).toString() + QLatin1Char('=') + pair.toList().value(1).toString();
        return lines;
    }

private slots:
    void initTestCase()
    {
        // The fake has to be up before anything else. When it reports a failure, the skip in
        // initTestCase() makes Qt Test leave out all test functions, and m_manager is still null
        // when cleanupTestCase() resets it, which a unique_ptr allows.
        m_fake.reset(new FakeWeb);
        if (!m_fake->failure().isEmpty())
            QSKIP(qPrintable(m_fake->failure()));
        FerrowSettings::Instance()->setHttpServerEnabled(false);
        // Both services are created with the manager as parent and registered under it. The tests
        // later fetch them by name, to stop and start them.
        m_manager.reset(new ServiceManager);
        m_manager->registerService(new HttpService(m_manager.get()));
        m_manager->registerService(new RemoteTransactionManagementService(m_manager.get()));
    }

    void init()
    {
        // Tests leave the host at other values, such as a closed port or an example address, so it
        // is set again before each row. Loading the scenario afresh also takes away the switches a
        // previous row added and starts both transactions from their first step.
        useHost(m_fake->port());
        QVERIFY(m_fake->loadScenario(Scenario));
        // Tests that expect no call at all check that requests() is empty, so calls of earlier
        // rows must be gone by the time init() returns.
        m_fake->reset();
    }

    void cleanupTestCase()
    {
        // The manager goes first, so its services end while the fake can still be reached.
        m_manager.reset();
        m_fake.reset();
    }

    void endpointFollowsTheSettingAtEachRequest_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("url");
        QTest::newRow("a host name is plain HTTP")
            << "www.example.com"
            << "http://www.example.com/comm/services/TransactionManagementService.aspx";
        QTest::newRow("a host and port") << "127.0.0.1:8080"
                                         << "http://127.0.0.1:8080/comm/services/TransactionManagementService.aspx";
        QTest::newRow("an https address stays https")
            << "https://secure.example.com"
            << "https://secure.example.com/comm/services/TransactionManagementService.aspx";
    }

    void endpointFollowsTheSettingAtEachRequest()
    {
        QFETCH(QString, host);
        QFETCH(QString, url);
        // The example hosts are never contacted: endpoint() is static and only builds the address
        // from the setting. init() puts the fake's host back for the next row.
        FerrowSettings::Instance()->setWebServiceHost(host);
        QCOMPARE(RemoteTransactionManagementService::endpoint().toString(), url);
    }

    void aChangedHostIsUsedByTheNextRequest()
    {
        // Listening once lets the system choose a free port, and closing leaves that port without
        // a listener, so a connection to it is refused. The number has to be read before close(),
        // because serverPort() returns 0 for a server that is not listening.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 closedPort = closed.serverPort();
        closed.close();
        useHost(closedPort);
        QCOMPARE(outcome(send(request(QStringLiteral("getWebUIStatus")))), QStringLiteral("CGN_007"));
        // The same manager and services are used as for the failed request, so the success shows
        // that the host is read again and not kept from before. The 2 is the webUIStatus of
        // transaction 17 in Scenario.
        useHost(m_fake->port());
        QCOMPARE(outcome(send(request(QStringLiteral("getWebUIStatus")))), QStringLiteral("status 2"));
    }

    void postsTheFieldsOfEachAction_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("esn");
        QTest::addColumn<QStringList>("fields");
        const QString params = QStringLiteral("[{\"Key\":\"FileName\",\"Value\":\"a.bin\"}]");
        // The expected lists run in alphabetical order of the field names. That is why abortParams
        // stands before action, and currentStepFinalStatus before currentStepID. An empty ESN
        // leaves the field out altogether.
        QTest::newRow("start without an ESN posts no esn")
            << "start"
            << "" << QStringList{"action=StartTransaction", "startParams=" + params, "transactionToSetup=6"};
        QTest::newRow("start with an ESN posts it after the action")
            << "start"
            << "1234"
            << QStringList{"action=StartTransaction", "esn=1234", "startParams=" + params, "transactionToSetup=6"};
        // Startup parameters that were never set are still posted, as the empty array "[]", unlike
        // an empty ESN.
        QTest::newRow("first step") << "firstStep"
                                    << "" << QStringList{"action=getFirstStep", "startupParams=[]", "transactionID=17"};
        QTest::newRow("next step: the final status before the step id")
            << "nextStep"
            << ""
            << QStringList{"action=getNextStep", "currentStepFinalStatus=Complete", "currentStepID=1",
                           "stepResults=[{\"Key\":\"Size\",\"Value\":\"12\"}]", "transactionID=17"};
        QTest::newRow("step status") << "setStepStatus"
                                     << ""
                                     << QStringList{"action=setStepStatus", "currentStatus=Processing",
                                                    "progressPercentage=40", "stepId=3", "transactionID=17"};
        QTest::newRow("web page status") << "getWebUIStatus"
                                         << "" << QStringList{"action=getWebUIStatus", "transactionID=17"};
        QTest::newRow("abort: the parameters first")
            << "abortTransaction"
            << ""
            << QStringList{"abortParams=[{\"Key\":\"Esn\",\"Value\":\"1234\"}]", "action=abortTransaction",
                           "reason=Cancelled", "source=User", "transactionID=17"};
    }

    void postsTheFieldsOfEachAction()
    {
        QFETCH(QString, action);
        QFETCH(QString, esn);
        QFETCH(QStringList, fields);
        // The step reported finished is the one handed out.
        if (action == QLatin1String("nextStep"))
            QVERIFY(!send(request(QStringLiteral("firstStep")))->hasError());
        // The cast singles out the start request, the only one here with a target ESN. The rows
        // for other actions leave the esn column empty and it goes unused.
        TransactionRequest *r = request(action);
        if (auto *start = qobject_cast<StartTransactionRequest *>(r))
            start->setTargettedEsn(esn);
        QVERIFY(!send(r)->hasError());
        const QVariantMap call = lastCall();
        // Compares the whole list, so a field too many, one missing or two swapped all fail, not
        // just a wrong value.
        QCOMPARE(fieldLines(call), fields);
        QCOMPARE(call.value(QStringLiteral("flags")).toStringList(), QStringList());
        QCOMPARE(call.value(QStringLiteral("target")).toString(),
                 QStringLiteral("/comm/services/TransactionManagementService.aspx"));
        // Bodies without specials go out as they read.
        if (action == QLatin1String("getWebUIStatus") || action == QLatin1String("setStepStatus"))
            QCOMPARE(QString::fromUtf8(call.value(QStringLiteral("body")).toByteArray()),
                     fields.join(QLatin1Char('&')));
    }

    void valuesArriveUnchanged_data()
    {
        QTest::addColumn<QString>("value");
        // Each value holds characters that mean something on the way. Posted as it stands,
        // "a=1&b=2" would split into two fields, and in "1+1 is 100%" the plus would be read as a
        // blank. Quotes and backslashes matter to the JSON around a parameter, and the last
        // letters to the UTF-8 encoding.
        QTest::newRow("an ampersand and an equals sign") << "a=1&b=2";
        QTest::newRow("a plus and a percent") << "1+1 is 100%";
        QTest::newRow("a blank, a hash and a question mark") << "My Course #2?.kp2";
        QTest::newRow("Latin-1 letters") << "Müller Golfplätze";
        QTest::newRow("letters beyond Latin-1") << "日本のコース €";
        QTest::newRow("quotes and a backslash") << "say \"hi\" \\ bye";
    }

    // In a text field and inside the JSON of a parameter list alike.
    void valuesArriveUnchanged()
    {
        QFETCH(QString, value);
        QVERIFY(!send(request(QStringLiteral("firstStep")))->hasError());
        // request() returns the base class; the cast holds because the action name decides which
        // class is built.
        auto *next = qobject_cast<NextTransactionStepRequest *>(request(QStringLiteral("nextStep")));
        next->setCurrentStepFinalStatus(value);
        // Replaces the list that request() had set, so the value is looked for at index 0 below.
        // It is escaped twice on its way, first as a JSON string and then as part of a form field,
        // and both have to be undone to compare equal.
        next->setStepResults({QVariantMap{{"Key", "errorText"}, {"Value", value}}});
        QVERIFY(!send(next)->hasError());
        QVariantMap call = lastCall();
        QCOMPARE(call.value(QStringLiteral("flags")).toStringList(), QStringList());
        QVariantMap fields = fieldMap(call);
        QCOMPARE(fields.value(QStringLiteral("currentStepFinalStatus")).toString(), value);
        const QVariantList results =
            JsonHelper::parse(fields.value(QStringLiteral("stepResults")).toString().toUtf8()).toList();
        QCOMPARE(results.value(0).toMap().value(QStringLiteral("Value")).toString(), value);

        // The second half does the same for an abort, whose reason is a text field and whose
        // parameters are JSON. The recorded call has to be fetched again, since the earlier map
        // still describes getNextStep.
        auto *abort = qobject_cast<AbortTransactionRequest *>(request(QStringLiteral("abortTransaction")));
        abort->setReason(value);
        abort->setAbortParam(QStringLiteral("errorText"), value);
        QVERIFY(!send(abort)->hasError());
        call = lastCall();
        QCOMPARE(call.value(QStringLiteral("flags")).toStringList(), QStringList());
        fields = fieldMap(call);
        QCOMPARE(fields.value(QStringLiteral("reason")).toString(), value);
        const QVariantList params =
            JsonHelper::parse(fields.value(QStringLiteral("abortParams")).toString().toUtf8()).toList();
        // Index 1, because request() has already set the Esn parameter at index 0 and
        // setAbortParam() adds to it.
        QCOMPARE(params.value(1).toMap().value(QStringLiteral("Value")).toString(), value);
    }

    void repliesEndTheResponseOnce_data()
    {
        QTest::addColumn<QString>("action");
        // Holds JSON objects separated by commas but without the surrounding brackets, so one row
        // can combine several: {"do": "html"}, {"do": "empty"} gives an empty body typed
        // text/html. An empty text means the fake answers from the scenario unchanged.
        QTest::addColumn<QString>("switches");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a started transaction is remote") << "start"
                                                         << ""
                                                         << "transaction 17 type 6 by 1";
        QTest::newRow("a start reply without a type is of type None")
            << "start"
            << R"({"do": "reply", "value": {"TransactionID": 5}})"
            << "transaction 5 type 0 by 1";
        QTest::newRow("a start reply with quoted numbers") << "start"
                                                           << R"({"do": "quotedNumbers"})"
                                                           << "transaction 17 type 6 by 1";
        QTest::newRow("the first step, nothing finished yet") << "firstStep"
                                                              << ""
                                                              << "finished none next [1/18/1] count 1";
        // Step 1 was sent with status 1 and comes back as finished with 6. Step 2 has no
        // StepStatus in the scenario and reads as 1, hence "2/21/1".
        QTest::newRow("a next step without a status is planned") << "nextStep"
                                                                 << ""
                                                                 << "finished 1/18/6 next [2/21/1] count 1";
        // The count is taken from the reply when it is there, even if the list is not, so the list
        // is empty and the count still 1. In the next row it is the other way round: one step in
        // the list gives count 1.
        QTest::newRow("NextSteps left out") << "nextStep"
                                            << R"({"do": "noNextSteps"})"
                                            << "finished 1/18/6 next [] count 1";
        QTest::newRow("NextStepCount left out is counted from the steps") << "nextStep"
                                                                          << R"({"do": "noNextStepCount"})"
                                                                          << "finished 1/18/6 next [2/21/1] count 1";
        QTest::newRow("both left out") << "nextStep"
                                       << R"({"do": "reply", "value": {}})"
                                       << "finished none next [] count 0";
        QTest::newRow("a count that disagrees with the steps is kept")
            << "nextStep"
            << R"({"do": "reply", "value": {"NextStepCount": 2, "NextSteps": []}})"
            << "finished none next [] count 2";
        QTest::newRow("a step type \"5\" is Stop")
            << "nextStep"
            << R"({"do": "reply", "value": {"NextStepCount": 1, "NextSteps": [{"StepID": 9, "StepType": "5", "StepStatus": "6"}]}})"
            << "finished none next [9/5/6] count 1";
        // Enums are read by number, quoted or not: "5" gives 5, while the name "Stop" gives 0. The
        // missing StepStatus still gives 1.
        QTest::newRow("a step type \"Stop\" is no type")
            << "nextStep"
            << R"({"do": "reply", "value": {"NextStepCount": 1, "NextSteps": [{"StepID": 9, "StepType": "Stop"}]}})"
            << "finished none next [9/0/1] count 1";
        // Shows that an unreadable status differs from an absent one: the finished step's status
        // arrives as text and reads 0, while step 2 has none and reads 1.
        QTest::newRow("text enums from the service read as no type") << "nextStep"
                                                                     << R"({"do": "textEnums"})"
                                                                     << "finished 1/0/0 next [2/0/1] count 1";
        QTest::newRow("quoted numbers read as numbers") << "nextStep"
                                                        << R"({"do": "quotedNumbers"})"
                                                        << "finished 1/18/6 next [2/21/1] count 1";
        // The step object is still created, with its defaults 0/0/1, so this differs from a reply
        // without FinishedStep, which reads "none".
        QTest::newRow("a FinishedStep that is no object is an empty step")
            << "nextStep"
            << R"({"do": "reply", "value": {"FinishedStep": 5, "NextSteps": [], "NextStepCount": 0}})"
            << "finished 0/0/1 next [] count 0";
        QTest::newRow("status 40") << "setStepStatus"
                                   << R"({"do": "reply", "value": 40})"
                                   << "status 40";
        QTest::newRow("status \"40\"") << "setStepStatus"
                                       << R"({"do": "reply", "value": "40"})"
                                       << "status 40";
        QTest::newRow("status {} is 0") << "setStepStatus"
                                        << R"({"do": "reply", "value": {}})"
                                        << "status 0";
        QTest::newRow("the web page status") << "getWebUIStatus"
                                             << ""
                                             << "status 2";
        QTest::newRow("JSON typed text/html is read after a warning") << "getWebUIStatus"
                                                                      << R"({"do": "html"})"
                                                                      << "status 2";
        // Two codes part the failures in the rows from here on. CSV_007 is a reply that arrived
        // but could not be read as JSON; CGN_007 is an HTTP exchange that failed, by an error
        // status or a broken connection.
        QTest::newRow("an empty JSON reply") << "getWebUIStatus"
                                             << R"({"do": "empty"})"
                                             << "CSV_007";
        QTest::newRow("a JSON reply that does not parse") << "nextStep"
                                                          << R"({"do": "notJson"})"
                                                          << "CSV_007";
        // The text is escaped once for C++ and once for JSON. What the fake sends is {"NextSteps":
        // [ and stops there, inside the array.
        QTest::newRow("a JSON reply cut short") << "nextStep"
                                                << "{\"do\": \"body\", \"text\": \"{\\\"NextSteps\\\": [\"}"
                                                << "CSV_007";
        QTest::newRow("a step id other than the one handed out is taken as sent")
            << "nextStep"
            << R"({"do": "wrongStepId"})"
            << "finished 1/18/6 next [1002/21/1] count 1";
        QTest::newRow("an empty text/html reply fails, not succeeds") << "nextStep"
                                                                      << R"({"do": "html"}, {"do": "empty"})"
                                                                      << "CSV_007";
        QTest::newRow("a text/html reply that is no JSON fails, not succeeds") << "getWebUIStatus"
                                                                               << R"({"do": "html"}, {"do": "notJson"})"
                                                                               << "CSV_007";
        QTest::newRow("HTTP 404") << "firstStep"
                                  << R"({"do": "status", "code": 404})"
                                  << "CGN_007";
        QTest::newRow("HTTP 500") << "start"
                                  << R"({"do": "status", "code": 500})"
                                  << "CGN_007";
        QTest::newRow("the connection closed without an answer") << "nextStep"
                                                                 << R"({"do": "close"})"
                                                                 << "CGN_007";
        QTest::newRow("the connection closed mid-reply") << "nextStep"
                                                         << R"({"do": "cut"})"
                                                         << "CGN_007";
        QTest::newRow("a slow reply still arrives") << "firstStep"
                                                    << R"({"do": "slow", "seconds": 0.5})"
                                                    << "finished none next [1/18/1] count 1";
        QTest::newRow("an abort reply ends without error") << "abortTransaction"
                                                           << ""
                                                           << "aborted";
        QTest::newRow("an abort replied with an object ends without error") << "abortTransaction"
                                                                            << R"({"do": "reply", "value": {"ok": 1}})"
                                                                            << "aborted";
        QTest::newRow("an abort replied with an error page fails") << "abortTransaction"
                                                                   << R"({"do": "status", "code": 500})"
                                                                   << "CGN_007";
        QTest::newRow("an abort replied with no JSON fails") << "abortTransaction"
                                                             << R"({"do": "notJson"})"
                                                             << "CSV_007";
    }

    void repliesEndTheResponseOnce()
    {
        QFETCH(QString, action);
        QFETCH(QString, switches);
        QFETCH(QString, expected);
        // The switches change only the call under test.
        const QHash<QString, QString> webActions{
            {"start", "StartTransaction"},        {"firstStep", "getFirstStep"},
            {"nextStep", "getNextStep"},          {"setStepStatus", "setStepStatus"},
            {"getWebUIStatus", "getWebUIStatus"}, {"abortTransaction", "abortTransaction"}};
        // The added brackets make a list of any switches text: an empty one becomes "[]" and
        // yields no entries, two objects yield two.
        QVariantList switchList = JsonHelper::parse("[" + switches.toUtf8() + "]").toList();
        for (QVariant &item : switchList) {
            QVariantMap map = item.toMap();
            // Ties each switch to one web action. For a nextStep row, getFirstStep is sent first
            // to hand out step 1, and a switch without an action could spoil that call.
            map.insert(QStringLiteral("action"), webActions.value(action));
            // toMap() returned a copy, so the changed map has to be written back through the
            // reference for the list to keep the action.
            item = map;
        }
        QVariantMap scenario = JsonHelper::parse(Scenario).toMap();
        scenario.insert(QStringLiteral("switches"), switchList);
        // Takes the place of the plain scenario that init() loaded; the next init() loads that one
        // again.
        QVERIFY(m_fake->loadScenario(JsonHelper::serialize(scenario)));
        if (action == QLatin1String("nextStep"))
            QVERIFY(!send(request(QStringLiteral("firstStep")))->hasError());
        int finishes = 0;
        ServiceResponse *response = send(request(action), &finishes);
        QCOMPARE(outcome(response), expected);
        // Neither 0 nor 2 will do: 0 means the response finished inside request() or not at all, 2
        // means it was ended again after its first finish.
        QCOMPARE(finishes, 1);
    }

    void aStalledReplyTimesOut()
    {
        // chopped(1) takes off the closing brace of Scenario, so that the switches can be added as
        // another member of the same object and the brace put back at the end. The switch needs no
        // action, as this test sends a single call.
        QVERIFY(m_fake->loadScenario(QByteArray(Scenario).chopped(1)
                                     + R"(, "switches": [{"do": "stall", "seconds": 10}]})"));
        // The three times have to keep their order: the 500 ms timeout, the 8000 ms that send()
        // waits, and the 10 s stall. Since the wait ends before the stall does, a finish within it
        // comes from the timeout and not from the late reply.
        HttpService::setRequestTimeoutMs(500);
        int finishes = 0;
        ServiceResponse *response = send(request(QStringLiteral("getWebUIStatus")), &finishes, 8000);
        // The timeout is static and so holds for later tests as well. It is set back before the
        // comparisons, because a failing QCOMPARE returns from the function at once.
        HttpService::setRequestTimeoutMs(60000);
        QCOMPARE(outcome(response), QStringLiteral("CGN_007"));
        QCOMPARE(finishes, 1);
    }

    // The web service ends a transaction that was aborted while it ran: every later call fails.
    void callsAfterTheServiceAbortedFail()
    {
        // Transaction 23 has abortFromStep 2 in Scenario. Step 1 is handed out and finished as
        // usual, and the reply to that still brings step 2; the calls after it are refused.
        const int aborted = 23;
        QCOMPARE(outcome(send(request(QStringLiteral("firstStep"), aborted))),
                 QStringLiteral("finished none next [1/31/1] count 1"));
        QCOMPARE(outcome(send(request(QStringLiteral("nextStep"), aborted))),
                 QStringLiteral("finished 1/31/6 next [2/32/1] count 1"));
        // Both a status report and another step request are tried, so the failure is shown not to
        // belong to one action. It reaches the caller as CGN_007, the same code as an HTTP error.
        QCOMPARE(outcome(send(request(QStringLiteral("setStepStatus"), aborted))), QStringLiteral("CGN_007"));
        QCOMPARE(outcome(send(request(QStringLiteral("nextStep"), aborted))), QStringLiteral("CGN_007"));
    }

    void aStoppedHttpClientFailsWithTheBusAnswer_data()
    {
        QTest::addColumn<QString>("action");
        // nextStep is sent without a first step before it here: the request does not get as far as
        // the fake, so no step needs to have been handed out.
        QTest::newRow("start") << "start";
        QTest::newRow("next step") << "nextStep";
        QTest::newRow("step status") << "setStepStatus";
        QTest::newRow("abort") << "abortTransaction";
    }

    void aStoppedHttpClientFailsWithTheBusAnswer()
    {
        QFETCH(QString, action);
        // Only the HTTP client is stopped. The remote transaction service keeps running, takes the
        // request and has to turn the client's refusal into a failure of its own response.
        Service *http = m_manager->service(QStringLiteral("HttpService"));
        http->stop();
        int finishes = 0;
        ServiceResponse *response = send(request(action), &finishes);
        // Started again before the checks, since a failing one returns early and would leave the
        // client stopped for the rows and tests that follow.
        http->start();
        // One finish seen by the spy means that the failure is delivered after request() has
        // returned, so a caller who connects to the response then still hears of it.
        QCOMPARE(finishes, 1);
        // The failed response keeps the class of the transaction service, so a caller's cast works
        // for a failure as it does for a success.
        QVERIFY(qobject_cast<TMSResponse *>(response));
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CSV_006"));
        QVERIFY(m_fake->requests().isEmpty());
    }

    void aStoppedServiceIsNotAsked()
    {
        // Here the transaction service itself is stopped while the HTTP client runs. The caller
        // sees the same CSV_006 and a single finish, so it need not tell the two cases apart.
        Service *remote = m_manager->service(QStringLiteral("RemoteTransactionManagementService"));
        remote->stop();
        int finishes = 0;
        ServiceResponse *response = send(request(QStringLiteral("firstStep")), &finishes);
        // As with the HTTP client, the restart comes before the checks so that a failed one does
        // not leave the shared service stopped.
        remote->start();
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CSV_006"));
        QCOMPARE(finishes, 1);
        QVERIFY(m_fake->requests().isEmpty());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc output has to be included below, after
// the class definition, or the meta-object code would be missing at link time.
FERROW_TEST_MAIN(TestRemoteTransactionService)
#include "tst_remotetransactionservice.moc"
