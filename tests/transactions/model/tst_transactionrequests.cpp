/*
 * Checks the client side of the transaction web calls: what requests ask for and where they are
 * pointed, and how a web reply turns into a typed result or an error. In most reply tests a
 * FakeHttpResponse is wrapped in a TMSResponse subclass, answered by the test, and the outcome is
 * read back as one line of text from describeResult. The response has to be built before the fake
 * is answered, because it is the fake's finishing that starts the conversion. The last tests cover
 * answers without a web call: an error from the bus, and results that local code sets directly.
 * Log output counts as behaviour too, so several tests capture it and compare lines or their
 * number.
 */
#include "core/errorprovider.h"
#include "tests/support/keptlog.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "transactions/model/aborttransactionrequest.h"
#include "transactions/model/aborttransactionresponse.h"
#include "transactions/model/firsttransactionsteprequest.h"
#include "transactions/model/nexttransactionstep.h"
#include "transactions/model/nexttransactionsteprequest.h"
#include "transactions/model/reportstepstatusrequest.h"
#include "transactions/model/starttransactionrequest.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionresponse.h"
#include "transactions/model/transactionstepresponse.h"
#include "transactions/model/webuistatusrequest.h"
#include "transactions/model/webuistatusresponse.h"

#include <QSignalSpy>

#include <memory>

namespace {

// What the HTTP client hands back for one web call, answered by the test.
class FakeHttpResponse : public HttpResultResponse
{
    Q_OBJECT
public:
    // The base gets a null parent, so the test owns the object, mostly on its stack, and it has to
    // outlive the response that is built on it.
    FakeHttpResponse(const QString &contentType, const QByteArray &body)
        : HttpResultResponse(nullptr), m_contentType(contentType), m_body(body)
    {
    }
    QString contentType() const override { return m_contentType; }
    // The body can be read after the finish and not before. A response that read too early would
    // get an empty body and end in the CSV_007 parse error instead of its result.
    QByteArray readHttpResult() override { return isFinished() ? m_body : QByteArray(); }

    // Finishes with the error when there is one, as the HTTP client does for a failed call.
    void answer(const StatusResult &error)
    {
        // A null StatusResult means success here, so a test passes StatusResult() for a call that
        // worked and errorOfCode() for one that failed.
        if (error.isNull())
            finish();
        else
            finishWithError(error);
    }

private:
    QString m_contentType;
    QByteArray m_body;
};

// A conversion that forgets to finish its response.
class ForgetfulResponse : public TMSResponse
{
    Q_OBJECT
public:
    using TMSResponse::TMSResponse;

protected:
    // The parsed value is dropped and no finish is called, which leaves it to the base class to
    // notice that the conversion ended with the response still open.
    void finishWithVariantResult(const QVariant &) override { }
};

// Builds one element of a parameter or result list, in the same two-key form the replies use:
// entry("Count", 3) is {"Key":"Count","Value":3}. The value stays a QVariant, so it need not be
// text.
QVariantMap entry(const QString &key, const QVariant &value)
{
    return QVariantMap{{QStringLiteral("Key"), key}, {QStringLiteral("Value"), value}};
}

// Turns a table's class name into an object, since a data row can hold text but no type. The
// caller owns the result.
std::unique_ptr<TransactionRequest> requestOfClass(const QString &className)
{
    if (className == QLatin1String("StartTransactionRequest"))
        return std::make_unique<StartTransactionRequest>();
    if (className == QLatin1String("FirstTransactionStepRequest"))
        return std::make_unique<FirstTransactionStepRequest>();
    if (className == QLatin1String("NextTransactionStepRequest"))
        return std::make_unique<NextTransactionStepRequest>();
    if (className == QLatin1String("ReportStepStatusRequest"))
        return std::make_unique<ReportStepStatusRequest>();
    if (className == QLatin1String("WebUIStatusRequest"))
        return std::make_unique<WebUIStatusRequest>();
    // Any name not matched above ends here as well. actionsAndTargets compares the class name of
    // the object with the one asked for, so a misspelt row fails there rather than testing the
    // wrong class unnoticed.
    return std::make_unique<AbortTransactionRequest>();
}

// Each kind of answer and the request the remote service builds it for.
TMSResponse *responseOfKind(const QString &kind, ServiceResponse *http, ServiceRequest *request)
{
    // The object comes back without a parent, so the caller has to take it over; both callers put
    // it in a unique_ptr. A kind that matches nothing gives the abort response.
    if (kind == QLatin1String("start"))
        return new TransactionResponse(http, request);
    if (kind == QLatin1String("step"))
        return new TransactionStepResponse(http, request);
    if (kind == QLatin1String("status"))
        return new WebUIStatusResponse(http, request);
    return new AbortTransactionResponse(http, request);
}

// Writes id, type and status as plain numbers, so a step with StepID 5, StepType 12 and StepStatus
// 3 reads 5/12/3. Numbers also show values that have no enumerator.
QString describeStep(const TransactionStep *step)
{
    return QStringLiteral("%1/%2/%3").arg(step->StepID()).arg(int(step->StepType())).arg(int(step->StepStatus()));
}

// One line that says what a finished response carries, to compare with a table's column.
QString describeResult(TMSResponse *response)
{
    // The casts find out which kind of response this is, so one table can hold all four. hasResult
    // is asked before result() is followed, because the pointer is null until a reply was
    // converted and after a failure.
    if (auto *start = qobject_cast<TransactionResponse *>(response)) {
        if (!start->hasResult())
            return QStringLiteral("none");
        const Transaction *t = start->result();
        return QStringLiteral("id=%1 type=%2 createdBy=%3 source=%4")
            .arg(t->TransactionID())
            .arg(int(t->TransactionType()))
            .arg(int(t->createdBy()))
            .arg(t->startSource());
    }
    if (auto *step = qobject_cast<TransactionStepResponse *>(response)) {
        if (!step->hasResult())
            return QStringLiteral("none");
        const NextTransactionStep *next = step->result();
        QStringList steps;
        for (const TransactionStep *s : next->NextSteps())
            steps << describeStep(s);
        // The count and the list are written separately because a reply may disagree with itself:
        // three steps sent with a NextStepCount of 2 read count=2 with three entries in the
        // brackets. A null FinishedStep becomes the word none.
        return QStringLiteral("count=%1 next=[%2] finished=%3")
            .arg(next->NextStepCount())
            .arg(steps.join(QLatin1Char(',')))
            .arg(next->FinishedStep() ? describeStep(next->FinishedStep()) : QStringLiteral("none"));
    }
    // A status is a plain number with no state for a missing result, so an unanswered or failed
    // response reads 0, just like a real status of 0. Telling them apart takes hasError.
    if (auto *status = qobject_cast<WebUIStatusResponse *>(response))
        return QString::number(status->result());
    // What remains is the abort response, which carries no result, so its column in the tables is
    // empty whether it succeeded or failed.
    return QString();
}

// Builds the error a failed web call would bring. An empty code gives the null result that
// FakeHttpResponse::answer takes for success, and the list in braces supplies the arguments for
// the message of that code.
StatusResult errorOfCode(const QString &code)
{
    if (code.isEmpty())
        return StatusResult();
    if (code == QLatin1String("CGN_007"))
        return ErrorProvider::Helper().Warning(code, QStringLiteral("HttpResponse"),
                                               {203, QStringLiteral("Not Found")});
    return ErrorProvider::Helper().Warning(code, QStringLiteral("HttpResponse"), {QStringLiteral("illegal value")});
}

// Also used as a prefix: a content type that starts with this text, such as one with a charset
// after it, must not cause the warning below.
const char JsonType[] = "application/json";
// This is the beginning of the logged line, and the content type follows it in quotes. Tests look
// for it as a part of a message, so they may leave that ending out.
const char NotJsonWarning[] =
    "HttpResponse is not a json response, but will continue processing as though it is. Actual:";
const char NoStepsWarning[] = "TransactionStepResponse: no next steps were included";
const char NoCountWarning[] =
    "TransactionStepResponse: no NextStepCount was included, will attempt to get the count from the step list";

// What an attack sent: a reply under the 4 MiB bound of replies that lists a million steps.
QByteArray hostileStepReply()
{
    // Starts with one empty step and adds three bytes for each further one. The loop stops at 3900
    // * 1024 = 3,993,600 bytes, which is about 1.33 million steps and still below the 4,194,304
    // bytes of 4 MiB, so it is the number of steps and not the size that gets the reply refused.
    QByteArray reply("{\"NextSteps\":[{}");
    while (reply.size() < 3900 * 1024)
        reply += ",{}";
    return reply + "]}";
}

// A reply whose steps carry many parameters and results, each worth a log line.
QByteArray stepsWithEntries(int steps, int entriesPerList)
{
    // The same entries go into StepParameters and StepResults, so a reply holds steps *
    // entriesPerList * 2 of them: 2 steps with 3 entries make 12. The log tests below derive their
    // expected numbers from this. Step ids start at 1, and NextStepCount is the true number, so no
    // warning about a missing count gets in between.
    QByteArray reply("{\"NextSteps\":[");
    for (int s = 0; s < steps; ++s) {
        QByteArray params;
        // The comma is put before each entry but the first, which keeps the list valid JSON for
        // any length, zero included.
        for (int i = 0; i < entriesPerList; ++i)
            params += (i ? "," : "") + QByteArray("{\"Key\":\"Param") + QByteArray::number(i) + "\",\"Value\":\"v\"}";
        reply += (s ? "," : "") + QByteArray("{\"StepID\":") + QByteArray::number(s + 1) + ",\"StepParameters\":["
            + params + "],\"StepResults\":[" + params + "]}";
    }
    return reply + "],\"NextStepCount\":" + QByteArray::number(steps) + "}";
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the slot of the same name. The QFETCH names and types have to match the columns added there,
// or the test aborts.
class TestTransactionRequests : public QObject
{
    Q_OBJECT

private slots:
    void actionsAndTargets_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("action");
        QTest::newRow("start") << "StartTransactionRequest"
                               << "start";
        QTest::newRow("first step") << "FirstTransactionStepRequest"
                                    << "firstStep";
        QTest::newRow("next step") << "NextTransactionStepRequest"
                                   << "nextStep";
        QTest::newRow("step status") << "ReportStepStatusRequest"
                                     << "setStepStatus";
        QTest::newRow("web UI status") << "WebUIStatusRequest"
                                       << "getWebUIStatus";
        QTest::newRow("abort") << "AbortTransactionRequest"
                               << "abortTransaction";
    }
    void actionsAndTargets()
    {
        QFETCH(QString, className);
        QFETCH(QString, action);
        // The request is used as its base class from here on, so action() and serviceTarget() are
        // reached the way general code reaches them.
        const auto request = requestOfClass(className);
        QCOMPARE(QString::fromLatin1(request->metaObject()->className()), className);
        QCOMPARE(request->action(), action);
        // Without any call to set it, a new request of each class is pointed at the remote
        // service.
        QCOMPARE(request->type(), TransactionRequest::Remote);
        QCOMPARE(request->serviceTarget(), QStringLiteral("RemoteTransactionManagementService"));
        QVERIFY(request->property("isRemote").toBool());

        // Moving a request changes its target and both flags but not its action, which is compared
        // again at the end.
        request->setLocal();
        QCOMPARE(request->serviceTarget(), QStringLiteral("LocalTransactionManagementService"));
        QVERIFY(request->property("isLocal").toBool());
        QVERIFY(!request->isRemote());

        // A number that is neither type is kept, and the request stays where it was pointed.
        request->setType(static_cast<TransactionRequest::TmsType>(5));
        // After setLocal the target is the local service, and type 5 leaves it there. Both flags
        // are false then, so code that tests just one of them must not conclude that the other is
        // true.
        QCOMPARE(int(request->type()), 5);
        QCOMPARE(request->serviceTarget(), QStringLiteral("LocalTransactionManagementService"));
        QVERIFY(!request->isLocal() && !request->isRemote());

        // The number 1 written through the property system is the remote type, and it brings the
        // target back even from the unknown type 5.
        QVERIFY(request->setProperty("type", 1));
        QCOMPARE(request->serviceTarget(), QStringLiteral("RemoteTransactionManagementService"));
        QCOMPARE(request->action(), action);
    }

    void parameterLists_data()
    {
        // The setter and getter are called by name, so these columns also pin the names that
        // scripts use. The first step request keeps its list as startupParams although its methods
        // are called setStartParam and getStartParam.
        QTest::addColumn<QString>("className");
        QTest::addColumn<QByteArray>("listProperty");
        QTest::addColumn<QByteArray>("setter");
        QTest::addColumn<QByteArray>("getter");
        QTest::newRow("start parameters") << "StartTransactionRequest" << QByteArray("startParams")
                                          << QByteArray("setStartParam") << QByteArray("getStartParam");
        QTest::newRow("start-up parameters") << "FirstTransactionStepRequest" << QByteArray("startupParams")
                                             << QByteArray("setStartParam") << QByteArray("getStartParam");
        QTest::newRow("abort parameters") << "AbortTransactionRequest" << QByteArray("abortParams")
                                          << QByteArray("setAbortParam") << QByteArray("getAbortParam");
    }
    void parameterLists()
    {
        QFETCH(QString, className);
        QFETCH(QByteArray, listProperty);
        QFETCH(QByteArray, setter);
        QFETCH(QByteArray, getter);
        const auto request = requestOfClass(className);
        // A getter that cannot be invoked leaves value null, which looks the same as a parameter
        // that is not there. The comparison with "a" further down is what proves that the call
        // gets through.
        auto get = [&](const QString &name) {
            QString value;
            QMetaObject::invokeMethod(request.get(), getter.constData(), Q_RETURN_ARG(QString, value),
                                      Q_ARG(QString, name));
            return value;
        };
        // QVERIFY returns from the lambda and not from the test, so after a failed call the test
        // is marked as failed but goes on to its next line.
        auto set = [&](const QString &name, const QString &value) {
            QVERIFY(QMetaObject::invokeMethod(request.get(), setter.constData(), Q_ARG(QString, name),
                                              Q_ARG(QString, value)));
        };

        MessageCapture capture;
        // A missing name gives a null string, which a caller can tell from a parameter whose value
        // is empty.
        QVERIFY(get(QStringLiteral("FileName")).isNull());
        set(QStringLiteral("FileName"), QStringLiteral("a"));
        set(QStringLiteral("FileName"), QStringLiteral("b"));
        // Setting a name twice appends a second entry instead of replacing the first, and the
        // getter returns the first match. The list keeps both in the order they were set, so a
        // second set does not change what the getter gives.
        QCOMPARE(get(QStringLiteral("FileName")), QStringLiteral("a"));
        QCOMPARE(request->property(listProperty).toList(),
                 (QVariantList{entry("FileName", "a"), entry("FileName", "b")}));
        // Names are compared with regard to case.
        QVERIFY(get(QStringLiteral("filename")).isNull());
        // None of the calls so far may log anything, and that includes the lookups that found
        // nothing.
        QCOMPARE(capture.items().size(), 0);

        // A whole list a caller sets may hold any value, or none.
        QVERIFY(request->setProperty(listProperty, QVariantList{QVariantMap{{"Key", "NoValue"}}, entry("Count", 3)}));
        // A null QString compares equal to an empty one, so this line alone would also pass for a
        // missing name. The isNull check after it shows that the entry was found and merely has no
        // value.
        QCOMPARE(get(QStringLiteral("NoValue")), QStringLiteral(""));
        QVERIFY(!get(QStringLiteral("NoValue")).isNull());
        QCOMPARE(get(QStringLiteral("Count")), QStringLiteral("3"));
        // Writing the property replaces the whole list, so the entries made by the setter are
        // gone.
        QVERIFY(get(QStringLiteral("FileName")).isNull());
    }

    // Scripts fill requests through their properties; numbers arrive as ints.
    void propertiesAreWritableByName()
    {
        StartTransactionRequest start;
        // The property holds an enum, and the int 6 has to be converted to it. setProperty returns
        // false when the property is missing or the conversion fails, which is why each call is
        // verified.
        QVERIFY(start.setProperty("transactionType", 6));
        QVERIFY(start.setProperty("targettedEsn", QStringLiteral("E1")));
        QCOMPARE(start.transactionType(), Transaction::DownloadCourses);
        QCOMPARE(start.targettedEsn(), QStringLiteral("E1"));

        NextTransactionStepRequest next;
        QVERIFY(next.setProperty("transactionId", 17));
        QVERIFY(next.setProperty("currentStepId", 3));
        QVERIFY(next.setProperty("currentStepFinalStatus", QStringLiteral("Failed")));
        QVERIFY(next.setProperty("stepResults", QVariantList{entry("errorCode", "DEV_001")}));
        QCOMPARE(next.stepResults().size(), 1);

        ReportStepStatusRequest report;
        // Each property is written and read back at once, and its name is the failure message, so
        // a broken one can be told from the other two.
        for (const char *name : {"transactionId", "stepId", "progressPercentage"})
            QVERIFY2(report.setProperty(name, 40) && report.property(name).toInt() == 40, name);
        QVERIFY(report.setProperty("currentStatus", QStringLiteral("Processing")));

        AbortTransactionRequest abort;
        QVERIFY(abort.setProperty("source", QStringLiteral("User")));
        QVERIFY(abort.setProperty("reason", QStringLiteral("Cancelled")));
        QCOMPARE(abort.reason(), QStringLiteral("Cancelled"));
    }

    void repliesAndOutcomes_data()
    {
        // One row is one reply. An empty webError means the web call worked, and an empty
        // expectedError means that the response must have no error. expectedResult is in the form
        // describeResult writes. The warnings are texts that must occur somewhere in the log; an
        // empty list demands nothing and does not assert silence.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("webError");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<QString>("expectedResult");
        QTest::addColumn<QStringList>("warnings");
        const QString json = JsonType;
        const QStringList quiet;

        QTest::newRow("a start reply becomes a transaction made by the service asked")
            << "start" << json << QByteArray(R"({"TransactionID":17,"TransactionType":6,"startSource":"x","Other":1})")
            << ""
            << ""
            << "id=17 type=6 createdBy=1 source=x" << quiet;
        QTest::newRow("a start reply without TransactionType is of type None")
            << "start" << json << QByteArray(R"({"TransactionID":3})") << ""
            << ""
            << "id=3 type=0 createdBy=1 source=" << quiet;
        // The reply says 0 but the result says 1, because the creator follows the request, which
        // is a remote one here. The unknown type 99 is passed through as it came.
        QTest::newRow("CreatedBy is not read from a start reply")
            << "start" << json << QByteArray(R"({"TransactionID":3,"TransactionType":99,"CreatedBy":0})") << ""
            << ""
            << "id=3 type=99 createdBy=1 source=" << quiet;
        QTest::newRow("quoted numbers in a start reply")
            << "start" << json << QByteArray(R"({"TransactionID":"21","TransactionType":"12"})") << ""
            << ""
            << "id=21 type=12 createdBy=1 source=" << quiet;
        // A reply of the wrong shape is no error as long as it is valid JSON: a transaction is
        // still made, with id and type 0.
        QTest::newRow("a start reply that is no object gives an empty transaction")
            << "start" << json << QByteArray("[1]") << ""
            << ""
            << "id=0 type=0 createdBy=1 source=" << quiet;

        QTest::newRow("a full step reply")
            << "step" << json
            << QByteArray(
                   R"({"FinishedStep":{"StepID":4,"StepType":9,"StepStatus":6},)"
                   R"("NextSteps":[{"StepID":5,"StepType":12,"StepStatus":3,"StepParameters":[{"Key":"ActiveESN","Value":"E1"}]}],)"
                   R"("NextStepCount":1})")
            << ""
            << ""
            << "count=1 next=[5/12/3] finished=4/9/6"
            << QStringList{"TransactionStepResponse: found param: \"ActiveESN\" \"E1\""};
        // The third step has neither a type nor a status and reads 3/0/1, so the default type is 0
        // while the default status is 1. The count of 3 is taken from the list, which the expected
        // warning announces.
        QTest::newRow("every listed step is built, and a missing NextStepCount is their number")
            << "step" << json
            << QByteArray(R"({"NextSteps":[{"StepID":1,"StepType":3},{"StepID":2,"StepType":5},{"StepID":3}]})") << ""
            << ""
            << "count=3 next=[1/3/1,2/5/1,3/0/1] finished=none" << QStringList{NoCountWarning};
        QTest::newRow("a NextStepCount that disagrees with the steps is kept")
            << "step" << json
            << QByteArray(R"({"NextSteps":[{"StepID":1},{"StepID":2},{"StepID":3}],"NextStepCount":2})") << ""
            << ""
            << "count=2 next=[1/0/1,2/0/1,3/0/1] finished=none" << quiet;
        QTest::newRow("a count with no steps")
            << "step" << json << QByteArray(R"({"NextSteps":[],"NextStepCount":2})") << ""
            << ""
            << "count=2 next=[] finished=none" << quiet;
        // An empty object lacks both keys, so both warnings are due, yet the response succeeds
        // with a result that holds nothing.
        QTest::newRow("neither steps nor count")
            << "step" << json << QByteArray("{}") << ""
            << ""
            << "count=0 next=[] finished=none" << QStringList{NoStepsWarning, NoCountWarning};
        QTest::newRow("a step type in a text holding a number")
            << "step" << json
            << QByteArray(R"({"NextSteps":[{"StepID":"8","StepType":"5","StepStatus":"4"}],"NextStepCount":"1"})") << ""
            << ""
            << "count=1 next=[8/5/4] finished=none" << quiet;
        // Text that is no number reads as 0, for the status as well. That differs from a status
        // left out, which reads as 1 in the next row.
        QTest::newRow("a step type by name reads as None")
            << "step" << json
            << QByteArray(R"({"NextSteps":[{"StepID":8,"StepType":"Stop","StepStatus":"Complete"}],"NextStepCount":1})")
            << ""
            << ""
            << "count=1 next=[8/0/0] finished=none" << quiet;
        QTest::newRow("a step without a status is planned")
            << "step" << json << QByteArray(R"({"NextSteps":[{"StepID":8,"StepType":5}],"NextStepCount":1})") << ""
            << ""
            << "count=1 next=[8/5/1] finished=none" << quiet;
        // The key being there is enough to make a step, and with nothing to read from the number 7
        // it has the defaults 0/0/1. When the key is missing there is no finished step and the
        // line says none.
        QTest::newRow("a FinishedStep that is no object is still a step")
            << "step" << json << QByteArray(R"({"FinishedStep":7,"NextSteps":[],"NextStepCount":0})") << ""
            << ""
            << "count=0 next=[] finished=0/0/1" << quiet;
        QTest::newRow("NextSteps that is no list gives no steps")
            << "step" << json << QByteArray(R"({"NextSteps":{"StepID":1},"NextStepCount":1})") << ""
            << ""
            << "count=1 next=[] finished=none" << quiet;
        QTest::newRow("a step reply that is no object")
            << "step" << json << QByteArray("[{\"StepID\":1}]") << ""
            << ""
            << "count=0 next=[] finished=none" << QStringList{NoStepsWarning, NoCountWarning};

        QTest::newRow("a status of 40") << "status" << json << QByteArray("40") << ""
                                        << ""
                                        << "40" << quiet;
        QTest::newRow("a status of \"40\"") << "status" << json << QByteArray("\"40\"") << ""
                                            << ""
                                            << "40" << quiet;
        QTest::newRow("a status of {}") << "status" << json << QByteArray("{}") << ""
                                        << ""
                                        << "0" << quiet;
        QTest::newRow("a status in other text") << "status" << json << QByteArray("\"busy\"") << ""
                                                << ""
                                                << "0" << quiet;
        // This row gives the whole line, with the content type in quotes after the fixed text, so
        // it also checks which value the warning reports.
        QTest::newRow("text/html holding JSON is converted after a warning")
            << "status"
            << "text/html" << QByteArray("40") << ""
            << ""
            << "40" << QStringList{QString(NotJsonWarning) + " \"text/html\""};
        QTest::newRow("a JSON type with a parameter is JSON")
            << "status"
            << "application/json; charset=utf-8" << QByteArray("2") << ""
            << ""
            << "2" << quiet;

        QTest::newRow("an empty JSON body") << "step" << json << QByteArray() << ""
                                            << "CSV_007"
                                            << "none" << quiet;
        QTest::newRow("invalid JSON") << "step" << json << QByteArray("{\"NextSteps\":") << ""
                                      << "CSV_007"
                                      << "none" << quiet;
        // The result of 0 says nothing here, since it could be a real status. The error code is
        // what marks the failure.
        QTest::newRow("an empty text/html body fails, not taken for success") << "status"
                                                                              << "text/html" << QByteArray() << ""
                                                                              << "CSV_007"
                                                                              << "0" << QStringList{NotJsonWarning};
        QTest::newRow("a non-JSON text/html body fails, not taken for success")
            << "start"
            << "text/html" << QByteArray("<html>busy</html>") << ""
            << "CSV_007"
            << "none" << QStringList{NotJsonWarning};
        QTest::newRow("a non-JSON abort reply fails") << "abort"
                                                      << "text/plain" << QByteArray("OK") << ""
                                                      << "CSV_007"
                                                      << "" << quiet;
        // CSV_011 is the code for a reply that lists too many steps, as opposed to CSV_007 for one
        // that cannot be parsed. This body is valid JSON.
        QTest::newRow("a reply of 3.9 MiB of empty steps is refused before any step is built")
            << "step" << json << hostileStepReply() << ""
            << "CSV_011"
            << "none" << QStringList{"TMSResponse refuses a json reply of"};
        // The body would convert without trouble, so the row shows that the error of the web call
        // comes first and the body is not turned into a result.
        QTest::newRow("a failed web call passes its error on") << "step" << json << QByteArray("{}") << "CGN_007"
                                                               << "CGN_007"
                                                               << "none" << quiet;
        // The code is the same one the conversion gives for bad JSON. That the error is the
        // client's own shows in its text, which the test compares with the text of the error
        // passed in.
        QTest::newRow("the HTTP client's own parse failure is passed on")
            << "start" << json << QByteArray("{") << "CSV_007"
            << "CSV_007"
            << "none" << quiet;
        QTest::newRow("a failed abort") << "abort" << json << QByteArray() << "CGN_007"
                                        << "CGN_007"
                                        << "" << quiet;

        // JSON null parses, so there is no error, but no result object is made either. A caller
        // must therefore check hasResult even after a success.
        QTest::newRow("JSON null finishes a step request without a result")
            << "step" << json << QByteArray("null") << ""
            << ""
            << "none" << quiet;
        QTest::newRow("JSON null finishes a status request with 0") << "status" << json << QByteArray("null") << ""
                                                                    << ""
                                                                    << "0" << quiet;
        QTest::newRow("an abort whose reply parsed succeeds") << "abort" << json << QByteArray("{}") << ""
                                                              << ""
                                                              << "" << quiet;
        QTest::newRow("an abort answered true succeeds") << "abort" << json << QByteArray("true") << ""
                                                         << ""
                                                         << "" << quiet;
        QTest::newRow("an abort answered null succeeds") << "abort" << json << QByteArray("null") << ""
                                                         << ""
                                                         << "" << quiet;
    }
    void repliesAndOutcomes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, webError);
        QFETCH(QString, expectedError);
        QFETCH(QString, expectedResult);
        QFETCH(QStringList, warnings);

        StartTransactionRequest request;
        FakeHttpResponse http(contentType, body);
        // Declared after the fake and the request, so it is destroyed before both of them and does
        // not outlive what it was built on.
        std::unique_ptr<TMSResponse> response(responseOfKind(kind, &http, &request));
        QCOMPARE(response->httpResponse(), &http);
        QSignalSpy finished(response.get(), &ServiceResponse::finished);
        MessageCapture capture;
        // Before the answer each kind must read as empty: none for the two with result objects, 0
        // for a status, and nothing for an abort.
        QCOMPARE(describeResult(response.get()),
                 kind == "start" || kind == "step" ? QStringLiteral("none") : QString(kind == "status" ? "0" : ""));

        const StatusResult error = errorOfCode(webError);
        http.answer(error);
        // Runs whatever was queued, so that a second finished signal sent later would be counted
        // below.
        QCoreApplication::processEvents();

        QCOMPARE(finished.count(), 1);
        // The signal carries the typed response itself and not the HTTP response underneath it.
        QCOMPARE(finished.first().at(0).value<ServiceResponse *>(), response.get());
        QVERIFY(response->isFinished());
        QCOMPARE(response->hasError(), !expectedError.isEmpty());
        QCOMPARE(response->errorResult().errorCode(), expectedError);
        // An error from the web call has to arrive with its text unchanged. For a body that fails
        // to parse only the start of the message is fixed, because the rest is the parser's own
        // wording.
        if (!error.isNull())
            QCOMPARE(response->errorResult().errorString(), error.errorString());
        else if (expectedError == QLatin1String("CSV_007"))
            QVERIFY(response->errorResult().errorString().startsWith(
                QStringLiteral("Failed to parse json with message '")));
        QCOMPARE(describeResult(response.get()), expectedResult);
        for (const QString &warning : warnings)
            QVERIFY2(capture.contains(warning), qPrintable(warning));
        // Checked for each JSON row whatever its warnings list says, so a content type with a
        // charset is covered too.
        if (contentType.startsWith(QLatin1String(JsonType)))
            QVERIFY(!capture.contains(NotJsonWarning));

        // A second finish of the HTTP response does not convert the reply again.
        http.finish();
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
    }

    // Each listed step becomes an object built on the GUI thread in one turn: however small each
    // is, a reply lists as many as the bound and not one more, and past it nothing is built.
    void stepsPastTheBoundAreRefusedBeforeAnyIsBuilt_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("refused");
        // Taken from the class rather than written as a number, so the rows on both sides of the
        // limit move along when it changes.
        const int bound = TransactionStepResponse::MaximumStepsPerReply;
        QTest::newRow("as many empty steps as the bound are built") << bound << false;
        QTest::newRow("one more is refused") << bound + 1 << true;
        QTest::newRow("ten thousand empty steps, 30 KB, are refused") << 10000 << true;
    }
    void stepsPastTheBoundAreRefusedBeforeAnyIsBuilt()
    {
        QFETCH(int, steps);
        QFETCH(bool, refused);
        QByteArray reply("{\"NextSteps\":[");
        for (int i = 0; i < steps; ++i)
            reply += i ? ",{}" : "{}";
        // The count agrees with the list, which leaves the number of steps as the one thing that
        // can get this reply refused.
        reply += "],\"NextStepCount\":" + QByteArray::number(steps) + "}";
        NextTransactionStepRequest request;
        FakeHttpResponse http(JsonType, reply);
        TransactionStepResponse response(&http, &request);
        // No event loop runs between this call and the checks: the conversion happens inside
        // answer(), and the response is finished when it returns.
        http.answer(StatusResult());
        QVERIFY(response.isFinished());
        if (!refused) {
            QVERIFY(!response.hasError());
            QCOMPARE(response.result()->NextSteps().size(), steps);
            return;
        }
        QCOMPARE(response.errorResult().errorCode(), QStringLiteral("CSV_011"));
        // A single arg() fills both places marked %1, so the offset in the message must equal the
        // bound. That holds for one step too many and for ten thousand alike, which means the
        // refusal comes at the first step past the bound and does not depend on how many follow.
        QCOMPARE(response.errorResult().errorString(),
                 QStringLiteral("The json reply holds more steps than the %1 a reply may hold (refused at offset %1)")
                     .arg(TransactionStepResponse::MaximumStepsPerReply));
        QVERIFY(!response.hasResult());
        // findChildren searches the whole tree below the response, so a step left behind by a
        // conversion that was broken off would be found even under another object.
        QVERIFY(response.findChildren<TransactionStep *>().isEmpty());
    }

    // Each parameter and result is worth a debug line, but one reply writes no more than its
    // budget and a line with the count of the rest.
    void aReplyLogsItsParametersUpToItsBudget_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("entriesPerList");
        QTest::addColumn<int>("logged");
        QTest::addColumn<QString>("summary");
        // The logged column is steps * entriesPerList * 2, capped at 40: 2 * 3 * 2 = 12 stays
        // below the cap and 1 * 20 * 2 = 40 just reaches it, so neither row has a summary.
        QTest::newRow("a few parameters are all logged") << 2 << 3 << 12 << "";
        QTest::newRow("forty are all logged") << 1 << 20 << 40 << "";
        // One step with 21 entries in each of its two lists would give 42 lines, so 40 are written
        // and the summary counts the other 2. In the next row 3 * 1000 * 2 = 6000 leaves 5960.
        QTest::newRow("forty-one are forty and a count")
            << 1 << 21 << 40 << "TransactionStepResponse: 2 more lines from the reply were not logged";
        QTest::newRow("six thousand parameters in three steps are forty and a count")
            << 3 << 1000 << 40 << "TransactionStepResponse: 5960 more lines from the reply were not logged";
    }
    void aReplyLogsItsParametersUpToItsBudget()
    {
        QFETCH(int, steps);
        QFETCH(int, entriesPerList);
        QFETCH(int, logged);
        QFETCH(QString, summary);
        NextTransactionStepRequest request;
        FakeHttpResponse http(JsonType, stepsWithEntries(steps, entriesPerList));
        TransactionStepResponse response(&http, &request);
        // The capture has to be in place before the answer, because the lines are written while
        // the reply is converted.
        MessageCapture capture;
        http.answer(StatusResult());
        QVERIFY(response.hasResult());
        QCOMPARE(response.result()->NextSteps().size(), steps);
        // The budget limits the log and not the data. The last step is checked because its entries
        // come after the budget is used up in the large rows.
        QCOMPARE(response.result()->NextSteps().last()->StepParameters().size(), entriesPerList);
        // Parameters and results are counted together, since they draw on one budget for the whole
        // reply and not on one for each list or step.
        QCOMPARE(capture.count(QStringLiteral("TransactionStepResponse: found param:"))
                     + capture.count(QStringLiteral("TransactionStepResponse: found result:")),
                 logged);
        // The summary is one line for the reply, not one for each step, and it is left out when
        // nothing was dropped.
        QCOMPARE(capture.count(QStringLiteral("more lines from the reply were not logged")), summary.isEmpty() ? 0 : 1);
        // On failure only the last 500 characters of the log are shown, which is where a summary
        // would stand.
        if (!summary.isEmpty())
            QVERIFY2(capture.contains(summary), qPrintable(capture.messages().join(QLatin1Char('\n')).right(500)));
    }

    // The log a user keeps is a few small files: a reply of thousands of parameters must not
    // roll what came before it out of them.
    void theLogBeforeAReplyOfManyParametersSurvivesIt()
    {
        // The marks before and after the reply go through the same log, so finding the first one
        // in what was kept shows that the lines in between did not push it out.
        KeptLog log;
        QVERIFY(log.mark(QStringLiteral("history before the hostile reply")));
        NextTransactionStepRequest request;
        FakeHttpResponse http(JsonType, stepsWithEntries(2, 1600));
        TransactionStepResponse response(&http, &request);
        http.answer(StatusResult());
        QVERIFY(response.hasResult());
        QVERIFY(log.mark(QStringLiteral("after the hostile reply")));
        const QByteArray kept = log.stopAndRead();
        QVERIFY(kept.contains("history before the hostile reply"));
        // Two steps with 1600 entries in each list make 2 * 1600 * 2 = 6400 lines, of which 40 are
        // written, leaving 6360.
        QVERIFY(kept.contains("TransactionStepResponse: 6360 more lines from the reply were not logged"));
        QCOMPARE(response.result()->NextSteps().size(), 2);
    }

    void resultsBelongToTheirResponse()
    {
        NextTransactionStepRequest request;
        FakeHttpResponse http(JsonType,
                              R"({"FinishedStep":{"StepID":1},"NextSteps":[{"StepID":2}],"NextStepCount":1})");
        TransactionStepResponse response(&http, &request);
        http.answer(StatusResult());
        QVERIFY(response.hasResult());
        // Ownership is a chain of QObject parents: the response owns the NextTransactionStep, and
        // that owns its finished step and its next steps. Code that wants to keep a result longer
        // than the response has to give it another parent first.
        NextTransactionStep *next = response.result();
        QCOMPARE(next->parent(), &response);
        QCOMPARE(next->FinishedStep()->parent(), next);
        QCOMPARE(next->NextSteps().first()->parent(), next);
        QCOMPARE(response.property("result").value<NextTransactionStep *>(), next);
        QVERIFY(response.property("hasResult").toBool());

        // A caller that takes a step and deletes it leaves no dangling pointer behind.
        Transaction transaction;
        // addStep moves the step to the transaction, yet the NextTransactionStep still lists it.
        // Deleting next therefore leaves the step alive, because it is no longer a child there,
        // and the transaction still has it at the end.
        transaction.addStep(next->NextSteps().first());
        QCOMPARE(next->NextSteps().first()->parent(), &transaction);
        delete next;
        // The response notices that its result was deleted from outside and returns null, so
        // hasResult turns false as well.
        QVERIFY(!response.result());
        QVERIFY(!response.hasResult());
        QCOMPARE(transaction.steps().size(), 1);
    }

    void createdByFollowsTheRequest_data()
    {
        QTest::addColumn<bool>("transactionRequest");
        QTest::addColumn<bool>("local");
        QTest::addColumn<int>("createdBy");
        QTest::newRow("a remote request") << true << false << int(TransactionRequest::Remote);
        QTest::newRow("a local request") << true << true << int(TransactionRequest::Local);
        // A plain ServiceRequest has no notion of local or remote, and the transaction then counts
        // as created by the remote service.
        QTest::newRow("a request of another kind") << false << false << int(TransactionRequest::Remote);
    }
    void createdByFollowsTheRequest()
    {
        QFETCH(bool, transactionRequest);
        QFETCH(bool, local);
        QFETCH(int, createdBy);
        StartTransactionRequest start;
        if (local)
            start.setLocal();
        ServiceRequest other;
        ServiceRequest *request = transactionRequest ? static_cast<ServiceRequest *>(&start) : &other;
        // The reply names 1, the remote number, as its creator. The local row expects the other
        // value, so it would fail if the reply were believed over the request.
        FakeHttpResponse http(JsonType, R"({"TransactionID":5,"CreatedBy":1})");
        TransactionResponse response(&http, request);
        http.answer(StatusResult());
        QVERIFY(response.hasResult());
        QCOMPARE(int(response.result()->createdBy()), createdBy);
        QCOMPARE(response.result()->parent(), &response);
    }

    void aConversionThatDoesNotFinishFailsWithCsv008()
    {
        // The body is valid JSON and the call succeeds, so the missing finish is the one thing
        // that can go wrong. The request may be null for this response.
        FakeHttpResponse http(JsonType, "{}");
        ForgetfulResponse response(&http, nullptr);
        QSignalSpy finished(&response, &ServiceResponse::finished);
        http.answer(StatusResult());
        // The base class finishes the response itself, once and within answer(). Without that a
        // caller waiting for the finished signal would wait forever.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(response.errorResult().errorCode(), QStringLiteral("CSV_008"));
        QCOMPARE(response.errorResult().errorString(),
                 QStringLiteral("Unknown error occurred while converting QVariant."));
        // The error stands alone, with no further codes nested in it.
        QVERIFY(response.errorResult().flattenErrorCodes() == QStringList{"CSV_008"});
    }

    void progressOfTheWebCallIsPassedOn()
    {
        FakeHttpResponse http(JsonType, "1");
        WebUIStatusResponse response(&http, nullptr);
        QSignalSpy progress(&response, &ServiceResponse::progress);
        // The HTTP response is not finished here, so progress has to be handed on while the call
        // is still running.
        http.setProgress(5, 10);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.first().at(0).toInt(), 5);
        QCOMPARE(progress.first().at(1).toInt(), 10);
        // The third argument is the typed response and not the HTTP response, so a listener can
        // compare it with the object it was given.
        QCOMPARE(progress.first().at(2).value<ServiceResponse *>(), &response);
        QCOMPARE(response.progressTotal(), 10);
    }

    // With the HTTP client stopped the bus answers the web call itself; that answer is no HTTP
    // response, and its error reaches the caller once, after the handler returned.
    void aBusAnswerThatIsNoHttpResponseFailsOnTheNextTurn_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"start", "step", "status", "abort"})
            QTest::newRow(kind) << QString(kind);
    }
    void aBusAnswerThatIsNoHttpResponseFailsOnTheNextTurn()
    {
        QFETCH(QString, kind);
        WebUIStatusRequest request;
        // This answer is a plain ServiceResponse that carries an error, so there is no content
        // type or body to read. The typed response built on it has to fail on its own and must not
        // treat it as an HTTP response.
        std::unique_ptr<ServiceResponse> unhandled(ServiceResponse::forUnhandledRequest(&request));
        std::unique_ptr<TMSResponse> response(responseOfKind(kind, unhandled.get(), &request));
        QSignalSpy finished(response.get(), &ServiceResponse::finished);
        QVERIFY(!response->httpResponse());
        // Nothing may have been signalled yet, because a caller gets the response first and
        // connects to it afterwards; a signal sent during construction would be missed.
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(5000));
        // Gives a second finished signal time to arrive, so that the count of one below means
        // something.
        QTest::qWait(10);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CSV_006"));
        // The text is taken over from the bus's answer under the code CSV_006, and it names the
        // target of the request, which is the remote service because the request was not moved.
        QCOMPARE(response->errorResult().errorString(), unhandled->errorResult().errorString());
        QVERIFY(response->errorResult().errorString().contains(QStringLiteral("RemoteTransactionManagementService")));
        QCOMPARE(describeResult(response.get()),
                 kind == "start" || kind == "step" ? QStringLiteral("none") : QString(kind == "status" ? "0" : ""));
    }

    // The local service fills its answers itself and finishes them a moment later.
    void localResultsFinishAfterTheDelay()
    {
        FirstTransactionStepRequest request;
        request.setLocal();
        // This constructor takes just the request. There is no web call behind the response, so
        // httpResponse() is null and the result has to come from setResult.
        TransactionStepResponse response(&request);
        QVERIFY(!response.httpResponse());
        QVERIFY(!response.hasResult());
        auto *next = new NextTransactionStep(&response);
        QSignalSpy finished(&response, &ServiceResponse::finished);
        // With a delay of 1 the result can be read at once, but the finished signal waits for the
        // event loop. This leaves the caller time to connect after it was handed the response.
        response.setResult(next, 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(response.hasResult());
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.count(), 1);
        QVERIFY(!response.hasError());
        QCOMPARE(response.result(), next);

        WebUIStatusResponse status(&request);
        QSignalSpy statusFinished(&status, &ServiceResponse::finished);
        // A delay of -1 finishes within the call itself, as the signal is counted without the
        // event loop running in between.
        status.setResult(2, -1);
        QCOMPARE(statusFinished.count(), 1);
        QCOMPARE(status.property("result").toInt(), 2);

        Transaction *transaction = new Transaction;
        TransactionResponse started(&request);
        started.setResult(transaction, -1);
        QVERIFY(started.hasResult());
        // setResult does not take ownership: a result made without a parent stays without one, and
        // whoever made it has to delete it. The step result above was given the response as its
        // parent when it was created.
        QCOMPARE(transaction->parent(), nullptr);
        delete transaction;
    }
};

// The .moc file included after this holds the meta-object code for the Q_OBJECT classes of this
// source file. They are declared in no header, so without that include the test would not link.
FERROW_TEST_MAIN(TestTransactionRequests)
#include "tst_transactionrequests.moc"
