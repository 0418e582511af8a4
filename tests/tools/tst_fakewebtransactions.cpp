// The fake web service's transaction actions, reached with raw form posts: that it flags the
// faults a client can make and hands steps out one at a time, so that tests relying on it see a
// faulty client rather than a quiet fake.

#include "core/jsonhelper.h"
#include "tests/support/fakeweb.h"
#include "tests/support/loopbackclient.h"
#include "tests/support/testmain.h"

#include <memory>

namespace {

// The tests below rely on these numbers: transaction 17 hands out step 4, then step 7.
const char Scenario[] = R"({"transactions": [
  {"TransactionID": 17, "TransactionType": 6,
   "steps": [{"StepID": 4, "StepType": 18}, {"StepID": 7, "StepType": 21}]}]})";

// Both lists are already percent-encoded, because post() sends a body exactly as given.
const char EmptyList[] = "%5B%5D";
const char KeyValue[] = "%5B%7B%22Key%22%3A%22a%22%2C%22Value%22%3A%221%22%7D%5D";

} // namespace

// Each test posts a request by hand, then checks the reply or the flags the fake recorded for that
// request.
class TestFakeWebTransactions : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeWeb> m_fake;

    // The request is assembled as raw bytes so that faulty bodies and content types reach the fake
    // unaltered; only the length is computed.
    QByteArray post(const QByteArray &body, const QByteArray &type = "application/x-www-form-urlencoded")
    {
        const QByteArray request =
            "POST /comm/services/TransactionManagementService.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: "
            + type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return LoopbackClient::exchange(m_fake->port(), request);
    }

    // Looks at the latest recorded request, so call it right after the post in question; last()
    // needs at least one request.
    QStringList lastFlags() { return m_fake->requests().last().toMap().value(QStringLiteral("flags")).toStringList(); }

    static QVariantMap reply(const QByteArray &raw) { return JsonHelper::parse(LoopbackClient::body(raw)).toMap(); }

    // A missing or empty NextSteps reads as step 0, because value(0) falls back to an invalid
    // QVariant; the test then fails on the comparison instead of crashing.
    static int nextStepId(const QByteArray &raw)
    {
        return reply(raw)
            .value(QStringLiteral("NextSteps"))
            .toList()
            .value(0)
            .toMap()
            .value(QStringLiteral("StepID"))
            .toInt();
    }

private slots:
    void initTestCase()
    {
        m_fake.reset(new FakeWeb);
        // A skip in initTestCase() skips all the tests of this class.
        if (!m_fake->failure().isEmpty())
            QSKIP(qPrintable(m_fake->failure()));
    }

    // QtTest calls init() before every data row too, so the scenario is loaded anew for each one.
    void init() { QVERIFY(m_fake->loadScenario(Scenario)); }

    void cleanupTestCase() { m_fake.reset(); }

    void flagsWhatIsWrongWithACall_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        // The expected flags are compared as a list, so their order counts as well as their text.
        QTest::addColumn<QStringList>("flags");
        const QByteArray form = "application/x-www-form-urlencoded";
        QTest::newRow("a sound start") << QByteArray("action=StartTransaction&esn=1&startParams=") + KeyValue
                + "&transactionToSetup=6"
                                       << form << QStringList();
        QTest::newRow("a start without esn is sound") << QByteArray("action=StartTransaction&startParams=") + EmptyList
                + "&transactionToSetup=6" << form << QStringList();
        // The field may be left out, as in the row before, but not sent empty.
        QTest::newRow("an empty esn") << QByteArray("action=StartTransaction&esn=&startParams=") + EmptyList
                + "&transactionToSetup=6"
                                      << form << QStringList{"emptyField:esn"};
        QTest::newRow("a missing and an extra field")
            << QByteArray("action=getFirstStep&transactionID=17&extra=1") << form
            << QStringList{"missingField:startupParams", "extraField:extra"};
        // The value is only the first part of EmptyList, so the text breaks off.
        QTest::newRow("JSON that does not parse")
            << QByteArray("action=getFirstStep&startupParams=%5B&transactionID=17") << form
            << QStringList{"badJson:startupParams"};
        QTest::newRow("JSON that is no Key/Value list")
            << QByteArray("action=getFirstStep&startupParams=%7B%7D&transactionID=17") << form
            << QStringList{"notKeyValueList:startupParams"};
        // One bad value raises two flags, since an ID that is no number matches no transaction
        // either.
        QTest::newRow("a number that is none") << QByteArray("action=getWebUIStatus&transactionID=x") << form
                                               << QStringList{"notInteger:transactionID", "unknownTransaction"};
        // 101 here and -1 in the next row lie just outside the range 0 to 100.
        QTest::newRow("progress above 100")
            << QByteArray("action=setStepStatus&currentStatus=a&progressPercentage=101&stepId=4&transactionID=17")
            << form << QStringList{"progressOutOfRange"};
        QTest::newRow("progress below 0")
            << QByteArray("action=setStepStatus&currentStatus=a&progressPercentage=-1&stepId=4&transactionID=17")
            << form << QStringList{"progressOutOfRange"};
        // The space in "a b" is sent as it is, where a form would carry a plus sign or %20.
        QTest::newRow("bytes left unencoded")
            << QByteArray("action=setStepStatus&currentStatus=a b&progressPercentage=1&stepId=4&transactionID=17")
            << form << QStringList{"rawBytes"};
        QTest::newRow("not typed as a form") << QByteArray("action=getWebUIStatus&transactionID=17")
                                             << QByteArray("text/plain") << QStringList{"notFormEncoded"};
        // The scenario holds transaction 17 only, so 5 matches nothing.
        QTest::newRow("an unknown transaction")
            << QByteArray("action=getWebUIStatus&transactionID=5") << form << QStringList{"unknownTransaction"};
        QTest::newRow("an unknown action")
            << QByteArray("action=dance&transactionID=17") << form << QStringList{"unknownAction"};
    }

    void flagsWhatIsWrongWithACall()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        QFETCH(QStringList, flags);
        // The reply is ignored; what counts is how the fake judged the request.
        post(body, type);
        QCOMPARE(lastFlags(), flags);
    }

    void handsOutOneStepAtATimeThenStop()
    {
        const QByteArray first =
            post(QByteArray("action=getFirstStep&startupParams=") + EmptyList + "&transactionID=17");
        QCOMPARE(nextStepId(first), 4);
        // No step has been reported yet, so the first reply has none to confirm.
        QVERIFY(!reply(first).contains(QStringLiteral("FinishedStep")));
        const QByteArray second =
            post(QByteArray("action=getNextStep&currentStepFinalStatus=Complete&currentStepID=4&stepResults=")
                 + KeyValue + "&transactionID=17");
        QCOMPARE(lastFlags(), QStringList());
        QCOMPARE(nextStepId(second), 7);
        const QVariantMap finished = reply(second).value(QStringLiteral("FinishedStep")).toMap();
        QCOMPARE(finished.value(QStringLiteral("StepID")).toInt(), 4);
        // The final status "Complete" sent in the request comes back as the number 6.
        QCOMPARE(finished.value(QStringLiteral("StepStatus")).toInt(), 6);
        // Reporting an older step than the one handed out is flagged.
        const QByteArray third =
            post(QByteArray("action=getNextStep&currentStepFinalStatus=Complete&currentStepID=4&stepResults=")
                 + EmptyList + "&transactionID=17");
        // Step 7 was handed out last, but the request names step 4 again.
        QCOMPARE(lastFlags(), QStringList{"wrongCurrentStepID"});
        // Despite the flag the fake moves on. Both scenario steps are used up, so the reply
        // carries a stop step of type 5 with ID 8, one above the last step's 7.
        const QVariantMap stop = reply(third).value(QStringLiteral("NextSteps")).toList().value(0).toMap();
        QCOMPARE(stop.value(QStringLiteral("StepType")).toInt(), 5);
        QCOMPARE(stop.value(QStringLiteral("StepID")).toInt(), 8);
    }

    void anAbortEndsTheTransaction()
    {
        // This call succeeds before the abort, which shows that the 500 for the same request at
        // the end comes from the abort and not from the request.
        QVERIFY(LoopbackClient::statusLine(post("action=getWebUIStatus&transactionID=17")).contains(" 200 "));
        const QByteArray abort = post(QByteArray("abortParams=") + EmptyList
                                      + "&action=abortTransaction&reason=r&source=s&transactionID=17");
        QCOMPARE(LoopbackClient::body(abort), QByteArray("true"));
        QVERIFY(LoopbackClient::statusLine(post("action=getWebUIStatus&transactionID=17")).contains(" 500 "));
    }
};

FERROW_TEST_MAIN(TestFakeWebTransactions)
#include "tst_fakewebtransactions.moc"
