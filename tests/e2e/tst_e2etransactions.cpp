// Transactions end to end: the real program runs the sample package's transaction controller on
// the simulated handheld, with the fake web service as its web site. A transaction started on
// the loopback route goes through status, download, load, rounds read, uploaded and cleared, and
// Stop; a local file opened by a second start lands on the handheld; a link cut mid-load fails
// that step with the script's code, tells the web service, keeps nothing, and the next
// transaction runs whole.
#include "tests/e2e/e2eprogram.h"
#include "tests/e2e/handheldprocess.h"
#include "tests/support/fakeweb.h"
#include "tests/support/privatenetwork.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace E2EProgram;

namespace {
constexpr int TransactionTimeoutMs = 60000;
constexpr int Complete = 6;
constexpr int Failed = 5;
const char Rounds[] = "round 1: 72\nround 2: 69\nround 3: 81\n";

QByteArray course()
{
    return HandheldFiles::pattern(50000, 0x2468aceu);
}

QString step(int id, int type, const QString &key = QString(), const QString &value = QString())
{
    QString parameters;
    if (!key.isEmpty())
        parameters = QStringLiteral(", \"StepParameters\": [{\"Key\": \"%1\", \"Value\": \"%2\"}]").arg(key, value);
    return QStringLiteral("{\"StepID\": %1, \"StepType\": %2, \"StepStatus\": 1%3}").arg(id).arg(type).arg(parameters);
}

// Every step type of the sample transactions, the way the web service hands them out.
QByteArray scenario(const FakeWeb &fake)
{
    const QString file = fake.url(QStringLiteral("/files/course.kp2"));
    const QString esn = QString::fromLatin1(HandheldProcess::Esn);
    const QString whole = QStringList{step(1, 3, QStringLiteral("ActiveESN"), esn), step(2, 18, QStringLiteral("FileUrl"), file),
                                      step(3, 21, QStringLiteral("FileName"), QStringLiteral("course.kp2")), step(4, 37),
                                      step(5, 8), step(6, 9, QStringLiteral("UploadUrl"), fake.url(QStringLiteral("/upload"))),
                                      step(7, 10)}
                              .join(QLatin1Char(','));
    const QString load = QStringList{step(1, 3, QStringLiteral("ActiveESN"), esn), step(2, 18, QStringLiteral("FileUrl"), file),
                                     step(3, 21, QStringLiteral("FileName"), QStringLiteral("course.kp2"))}
                             .join(QLatin1Char(','));
    return QStringLiteral("{\"transactions\": ["
                          "{\"TransactionID\": 41, \"TransactionType\": 6, \"steps\": [%1]},"
                          "{\"TransactionID\": 42, \"TransactionType\": 6, \"steps\": [%2]},"
                          "{\"TransactionID\": 43, \"TransactionType\": 6, \"steps\": [%2]}],"
                          " \"files\": {\"/files/course.kp2\": {\"base64\": \"%3\"}}}")
        .arg(whole, load, QString::fromLatin1(course().toBase64()))
        .toUtf8();
}

// The transaction as the program's status route reports it; empty while it has none.
QJsonObject reported(int id)
{
    const QByteArray reply = LoopbackClient::body(LoopbackClient::get(ServerPort, QStringLiteral("/transaction/%1/status").arg(id)));
    const QJsonArray transactions = QJsonDocument::fromJson(reply).object().value(QStringLiteral("Transactions")).toArray();
    return transactions.isEmpty() ? QJsonObject() : transactions.first().toObject();
}

// "type:status" of each step the route reports.
QStringList reportedSteps(const QJsonObject &transaction)
{
    QStringList steps;
    for (const QJsonValue &value : transaction.value(QStringLiteral("Steps")).toArray()) {
        const QJsonObject step = value.toObject();
        steps << QStringLiteral("%1:%2").arg(step.value(QStringLiteral("StepType")).toInt()).arg(step.value(QStringLiteral("StepStatus")).toInt());
    }
    return steps;
}

QString field(const QVariantMap &call, const QString &name)
{
    for (const QVariant &pair : call.value(QStringLiteral("fields")).toList()) {
        if (pair.toList().value(0).toString() == name)
            return pair.toList().value(1).toString();
    }
    return QString();
}

// The transaction calls the fake saw for one transaction, each as "action step status", in order.
QStringList callsFor(FakeWeb &fake, int id)
{
    QStringList calls;
    for (const QVariant &entry : fake.requests()) {
        const QVariantMap call = entry.toMap();
        if (!call.contains(QStringLiteral("action")) || field(call, QStringLiteral("transactionID")).toInt() != id)
            continue;
        if (!call.value(QStringLiteral("flags")).toStringList().isEmpty())
            calls << QStringLiteral("fault %1").arg(call.value(QStringLiteral("flags")).toStringList().join(QLatin1Char(',')));
        const QString action = call.value(QStringLiteral("action")).toString();
        if (action == QLatin1String("setStepStatus"))
            calls << QStringLiteral("status %1 %2").arg(field(call, QStringLiteral("stepId")), field(call, QStringLiteral("currentStatus")));
        else if (action == QLatin1String("getNextStep"))
            calls << QStringLiteral("next %1 %2").arg(field(call, QStringLiteral("currentStepID")), field(call, QStringLiteral("currentStepFinalStatus")));
        else
            calls << action;
    }
    return calls;
}

QStringList completedSteps(int count)
{
    QStringList calls{QStringLiteral("getFirstStep")};
    for (int id = 1; id <= count; ++id)
        calls << QStringLiteral("status %1 Processing").arg(id) << QStringLiteral("status %1 Complete").arg(id)
              << QStringLiteral("next %1 Complete").arg(id);
    return calls;
}

// The file parts that reached the fake at this path, as sent.
QList<QByteArray> uploadedFiles(FakeWeb &fake, const QString &path)
{
    QList<QByteArray> files;
    for (const QVariant &entry : fake.requests()) {
        const QVariantMap call = entry.toMap();
        if (call.value(QStringLiteral("target")).toString() != path)
            continue;
        const QByteArray body = call.value(QStringLiteral("body")).toByteArray();
        const int start = body.indexOf("filename=");
        const int content = body.indexOf("\r\n\r\n", start);
        const int end = body.indexOf("\r\n--", content + 4);
        if (start >= 0 && content >= 0 && end >= 0)
            files << body.mid(content + 4, end - content - 4);
    }
    return files;
}

bool startOnTheRoute(int id)
{
    return LoopbackClient::statusLine(LoopbackClient::get(ServerPort, QStringLiteral("/transaction/%1/start").arg(id)))
        == "HTTP/1.1 200 OK";
}
} // namespace

class TestE2ETransactions : public QObject
{
    Q_OBJECT

    QScopedPointer<FakeWeb> m_fake;

    // The program with the handheld listed, found and shown in its device list.
    bool startWithHandheld(Program &program, const ProgramHome &home, HandheldProcess &handheld)
    {
        if (handheld.endPoint().isEmpty() || !listEndPoint(home, handheld.endPoint()))
            return false;
        if (!program.waitForOutput(listeningLine()))
            return false;
        return QTest::qWaitFor([] { return deviceList().contains(HandheldProcess::Esn); }, DiscoveryTimeoutMs);
    }

    static QStringList arguments(const FakeWeb &fake)
    {
        return {QStringLiteral("-s:webServiceHost"), QStringLiteral("127.0.0.1:%1").arg(fake.port())};
    }

    static bool quit(Program &program)
    {
        LoopbackClient::get(ServerPort, QStringLiteral("/application/quit"));
        return program.waitForEnd() && program.process().exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        const QString reason = PrivateNetwork::skipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        m_fake.reset(new FakeWeb);
        QVERIFY2(m_fake->failure().isEmpty(), qPrintable(m_fake->failure()));
    }

    void init()
    {
        m_fake->reset();
        QVERIFY(m_fake->loadScenario(scenario(*m_fake)));
    }

    void cleanupTestCase() { m_fake.reset(); }

    void aRemoteTransactionRunsEveryStepOnTheHandheld()
    {
        QTemporaryDir store;
        HandheldProcess handheld(Rounds, {QStringLiteral("--store"), store.path()});
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(startOnTheRoute(41));
        QJsonObject transaction;
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(41)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs);
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "18:6", "21:6", "37:6", "8:6", "9:6", "10:6", "5:6"}));

        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("course.kp2"))), course());
        QCOMPARE(uploadedFiles(*m_fake, QStringLiteral("/upload")), QList<QByteArray>{QByteArray(Rounds)});
        QCOMPARE(callsFor(*m_fake, 41), completedSteps(7));
        // Cleared on the handheld once uploaded.
        QTRY_VERIFY_WITH_TIMEOUT(deviceList().contains("\"rounds\":\"0\""), DiscoveryTimeoutMs);
        QVERIFY2(program.output().contains("Velotide: transaction 41: finished"), program.output().right(4000).constData());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    void aLocalFileLandsOnTheHandheld()
    {
        QTemporaryDir store;
        QTemporaryDir documents;
        const QString document = documents.filePath(QStringLiteral("course.kp2"));
        QFile file(document);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(course());
        file.close();
        HandheldProcess handheld(Rounds, {QStringLiteral("--store"), store.path()});
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        Program second(home, {QStringLiteral("-file"), document}, QStringLiteral("en_US.UTF-8"), QString(),
                       Program::AsTheDesktopStartsIt);
        QVERIFY(second.waitForEnd());
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(program.waitForOutput("Velotide: transaction 1: finished", TransactionTimeoutMs), program.output().right(4000).constData());
        const QByteArray output = program.output();
        for (const char *line : {"transaction 1: step 1 type 99", "transaction 1: step 2 type 12", "transaction 1: step 3 type 39",
                                 "transaction 1: step 4 type 40", "transaction 1: step 5 type 5"})
            QVERIFY2(output.contains(line), output.right(4000).constData());
        QVERIFY2(!output.contains("transaction 1: finished with"), output.right(4000).constData());
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("course.kp2"))), course());
        // Nothing of a local transaction goes to the web service.
        QCOMPARE(callsFor(*m_fake, 1), QStringList());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    void aLinkCutMidLoadFailsTheStepAndTheNextTransactionRuns()
    {
        QTemporaryDir store;
        HandheldProcess handheld(Rounds, {QStringLiteral("--store"), store.path(), QStringLiteral("--cut-after"), QStringLiteral("20000")});
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(startOnTheRoute(42));
        QJsonObject transaction;
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(42)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs);
        QVERIFY(handheld.output().contains("cut"));
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "18:6", QStringLiteral("21:%1").arg(Failed), "5:6"}));
        QStringList expected = completedSteps(2);
        expected << "status 3 Processing" << "status 3 Failed" << "next 3 Failed";
        QCOMPARE(callsFor(*m_fake, 42), expected);
        // The web service was given the script's code with the failed step.
        for (const QVariant &entry : m_fake->requests()) {
            const QVariantMap call = entry.toMap();
            if (call.value(QStringLiteral("action")) == QLatin1String("getNextStep") && field(call, QStringLiteral("currentStepID")) == QLatin1String("3"))
                QCOMPARE(field(call, QStringLiteral("stepResults")), QStringLiteral(R"([{"Key":"errorCode0","Value":"DTW_007"}])"));
        }
        QVERIFY(!QFile::exists(store.filePath(QStringLiteral("course.kp2"))));
        QVERIFY(QDir(store.path()).entryList(QDir::Files).isEmpty());

        QVERIFY(startOnTheRoute(43));
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(43)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs);
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "18:6", "21:6", "5:6"}));
        QCOMPARE(callsFor(*m_fake, 43), completedSteps(3));
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("course.kp2"))), course());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }
};

FERROW_PRIVATE_NETWORK_TEST_MAIN(TestE2ETransactions)
#include "tst_e2etransactions.moc"
