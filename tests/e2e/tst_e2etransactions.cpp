// Transactions end to end: the real program runs the sample package's transaction controller on
// the simulated handheld, with the fake web service as its web site. A transaction started on
// the loopback route goes through status, download, load, rounds read, uploaded and cleared, and
// Stop, its steps showing their transfers' progress; a local file opened by a second start lands
// on the handheld; a link cut mid-load fails that step with the worker's code, tells the web
// service, keeps nothing, and the next transaction runs whole. Every end, an abort too, leaves
// the transaction finished with its codes; rounds are cleared only once this transaction read
// and uploaded them; no rounds read, upload and clear as nothing; any name arrives as named;
// transactions for one handheld take turns; with two handhelds a document says to leave one.
#include "tests/e2e/e2eprogram.h"
#include "tests/e2e/handheldprocess.h"
#include "tests/support/fakeweb.h"
#include "tests/support/privatenetwork.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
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

// A step as the web service hands it out, with its parameters as (key, value) pairs.
QString step(int id, int type, const QList<QPair<QString, QString>> &parameters)
{
    QJsonArray list;
    for (const auto &pair : parameters)
        list.append(QJsonObject{{QStringLiteral("Key"), pair.first}, {QStringLiteral("Value"), pair.second}});
    QJsonObject step{{QStringLiteral("StepID"), id}, {QStringLiteral("StepType"), type}, {QStringLiteral("StepStatus"), 1}};
    if (!list.isEmpty())
        step.insert(QStringLiteral("StepParameters"), list);
    return QString::fromUtf8(QJsonDocument(step).toJson(QJsonDocument::Compact));
}

QString step(int id, int type, const QString &key = QString(), const QString &value = QString())
{
    if (key.isEmpty())
        return step(id, type, QList<QPair<QString, QString>>());
    return step(id, type, {{key, value}});
}

// A name the data folder takes, with what a line protocol split on blanks would trip over.
QString oddName()
{
    return QStringLiteral("-my course \"\u00e9\" #1 'x'.kp2");
}

constexpr int RoundsOnly = 44;
constexpr int RoundsUploadFails = 45;
constexpr int OddName = 46;
constexpr int NextStepFails = 48;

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
    const auto rounds = [&](const QString &uploadUrl) {
        return QStringList{step(1, 3, QStringLiteral("ActiveESN"), esn), step(2, 8), step(3, 9, QStringLiteral("UploadUrl"), uploadUrl),
                           step(4, 10)}
            .join(QLatin1Char(','));
    };
    const QString odd = QStringList{step(1, 3, QStringLiteral("ActiveESN"), esn),
                                    step(2, 18, {{QStringLiteral("FileUrl"), file}, {QStringLiteral("FileName"), oddName()}}),
                                    step(3, 21, QStringLiteral("FileName"), oddName())}
                            .join(QLatin1Char(','));
    return QStringLiteral("{\"transactions\": ["
                          "{\"TransactionID\": 41, \"TransactionType\": 6, \"steps\": [%1]},"
                          "{\"TransactionID\": 42, \"TransactionType\": 6, \"steps\": [%2]},"
                          "{\"TransactionID\": 43, \"TransactionType\": 6, \"steps\": [%2]},"
                          "{\"TransactionID\": 44, \"TransactionType\": 1, \"steps\": [%4]},"
                          "{\"TransactionID\": 45, \"TransactionType\": 1, \"steps\": [%5]},"
                          "{\"TransactionID\": 46, \"TransactionType\": 6, \"steps\": [%6]},"
                          "{\"TransactionID\": 48, \"TransactionType\": 6, \"steps\": [%7]}],"
                          " \"files\": {\"/files/course.kp2\": {\"base64\": \"%3\"}},"
                          " \"switches\": [{\"action\": \"getNextStep\", \"transaction\": 48, \"do\": \"status\", \"code\": 500}]}")
        .arg(whole, load, QString::fromLatin1(course().toBase64()), rounds(fake.url(QStringLiteral("/upload"))),
             rounds(fake.url(QStringLiteral("/status/500"))), odd, step(1, 3, QStringLiteral("ActiveESN"), esn))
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

// The percent of each step the route reports, by step type, for the types given.
QStringList reportedProgress(const QJsonObject &transaction, const QList<int> &types)
{
    QStringList progress;
    for (const QJsonValue &value : transaction.value(QStringLiteral("Steps")).toArray()) {
        const QJsonObject step = value.toObject();
        if (types.contains(step.value(QStringLiteral("StepType")).toInt()))
            progress << QStringLiteral("%1:%2").arg(step.value(QStringLiteral("StepType")).toInt()).arg(step.value(QStringLiteral("StepProgress")).toInt());
    }
    return progress;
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

// The results the web service was given with the step, as the JSON text it got.
QString resultsOf(FakeWeb &fake, int id, int stepId)
{
    for (const QVariant &entry : fake.requests()) {
        const QVariantMap call = entry.toMap();
        if (call.value(QStringLiteral("action")) == QLatin1String("getNextStep")
            && field(call, QStringLiteral("transactionID")).toInt() == id
            && field(call, QStringLiteral("currentStepID")).toInt() == stepId)
            return field(call, QStringLiteral("stepResults"));
    }
    return QString();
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

    // A document opened by a second start, as the desktop opens it.
    static bool openDocument(const ProgramHome &home, const QString &document)
    {
        Program second(home, {QStringLiteral("-file"), document}, QStringLiteral("en_US.UTF-8"), QString(),
                       Program::AsTheDesktopStartsIt);
        return second.waitForEnd() && second.process().exitCode() == 0;
    }

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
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
        // The download, the load and the read showed their transfers' progress to the end.
        QCOMPARE(reportedProgress(transaction, {18, 21, 8}), (QStringList{"18:100", "21:100", "8:100"}));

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

    // However a remote transaction ends, the route reports it finished, on a Stop step, long
    // before the idle sweep would remove it; its code is the failed request's.
    void anAbortedTransactionEndsFinishedWithItsCode_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("outOfReach");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("the web service out of reach") << 41 << true << QStringList{"5:6"};
        QTest::newRow("the web service failing the next step") << NextStepFails << false << QStringList{"3:6", "5:6"};
    }

    void anAbortedTransactionEndsFinishedWithItsCode()
    {
        QFETCH(int, id);
        QFETCH(bool, outOfReach);
        QFETCH(QStringList, steps);
        QStringList webService = arguments(*m_fake);
        if (outOfReach) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            webService = QStringList{QStringLiteral("-s:webServiceHost"), QStringLiteral("127.0.0.1:%1").arg(closed.serverPort())};
        }
        HandheldProcess handheld(Rounds, {});
        ProgramHome home;
        Program program(home, webService, QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(startOnTheRoute(id));
        QJsonObject transaction;
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(id)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs / 2);
        QCOMPARE(reportedSteps(transaction), steps);
        // Ended on a Stop step of its own with the failed request's code.
        QVERIFY2(program.output().contains(QStringLiteral("Velotide: transaction %1: finished with CGN_007").arg(id).toUtf8()),
                 program.output().right(4000).constData());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // Rounds are cleared only once this transaction read them and uploaded exactly those.
    void roundsNotUploadedStayOnTheHandheld_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("the rounds could not be read") << RoundsOnly << true << QStringList{"3:6", "8:5", "9:5", "10:5", "5:6"};
        QTest::newRow("the upload failed") << RoundsUploadFails << false << QStringList{"3:6", "8:6", "9:5", "10:5", "5:6"};
    }

    void roundsNotUploadedStayOnTheHandheld()
    {
        QFETCH(int, id);
        QFETCH(bool, unreadable);
        QFETCH(QStringList, steps);
        HandheldProcess handheld(Rounds, {});
        ProgramHome home;
        // A folder where the rounds file belongs: the read cannot store them.
        if (unreadable)
            QVERIFY(QDir().mkpath(dataFolder(home) + QLatin1Char('/') + QLatin1String(HandheldProcess::Esn) + QStringLiteral("/rounds.dat")));
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(startOnTheRoute(id));
        QJsonObject transaction;
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(id)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs);
        QCOMPARE(reportedSteps(transaction), steps);
        QCOMPARE(resultsOf(*m_fake, id, 4), QStringLiteral(R"([{"Key":"errorCode0","Value":"CTS_020"}])"));
        QVERIFY(handheld.heard("STATUS?"));
        QVERIFY2(!handheld.heard("CLEAR ROUNDS"), handheld.output().constData());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // A handheld without rounds: read as an empty file, uploaded as nothing, nothing cleared.
    void noRoundsReadUploadAndClearAsNothing()
    {
        HandheldProcess handheld(QByteArray(), {});
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(startOnTheRoute(RoundsOnly));
        QJsonObject transaction;
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(RoundsOnly)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs);
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "8:6", "9:6", "10:6", "5:6"}));
        QCOMPARE(resultsOf(*m_fake, RoundsOnly, 3), QStringLiteral(R"([{"Key":"UploadResult","Value":"NothingSent"}])"));
        QCOMPARE(uploadedFiles(*m_fake, QStringLiteral("/upload")), QList<QByteArray>());
        QVERIFY(handheld.heard("READ rounds.dat"));
        QVERIFY2(!handheld.heard("CLEAR ROUNDS"), handheld.output().constData());
        QCOMPARE(HandheldFiles::readFile(dataFolder(home) + QLatin1Char('/') + QLatin1String(HandheldProcess::Esn) + QStringLiteral("/rounds.dat")),
                 QByteArray());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // A name with blanks, an accent, quotes, '#' and a leading dash is downloaded, loaded and
    // stored on the handheld under that very name.
    void aFileKeepsItsNameOnTheWayToTheHandheld()
    {
        QTemporaryDir store;
        HandheldProcess handheld(Rounds, {QStringLiteral("--store"), store.path()});
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(startOnTheRoute(OddName));
        QJsonObject transaction;
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(OddName)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs);
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "18:6", "21:6", "5:6"}));
        QCOMPARE(QDir(store.path()).entryList(QDir::Files), QStringList{oddName()});
        QCOMPARE(HandheldFiles::readFile(store.filePath(oddName())), course());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // Two documents opened one after the other: the second waits for the first to end, then
    // runs; both land whole.
    void transactionsForOneHandheldTakeTurns()
    {
        QTemporaryDir store;
        QTemporaryDir documents;
        // Long enough to load that the second document comes while the first is loading.
        const QByteArray first = HandheldFiles::pattern(600000, 0x1357u);
        const QByteArray second = HandheldFiles::pattern(30000, 0x2468u);
        QVERIFY(writeFile(documents.filePath(QStringLiteral("first.kp2")), first));
        QVERIFY(writeFile(documents.filePath(QStringLiteral("second.kp2")), second));
        HandheldProcess handheld(Rounds, {QStringLiteral("--store"), store.path()});
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(openDocument(home, documents.filePath(QStringLiteral("first.kp2"))));
        QVERIFY2(program.waitForOutput("transaction 1: step 3 type 39", TransactionTimeoutMs), program.output().right(4000).constData());
        QVERIFY(openDocument(home, documents.filePath(QStringLiteral("second.kp2"))));
        QVERIFY2(program.waitForOutput("transaction 2: waiting for handheld E2E0000001, in use by transaction 1", TransactionTimeoutMs),
                 program.output().right(4000).constData());
        QVERIFY2(program.waitForOutput("Velotide: transaction 2: finished", 2 * TransactionTimeoutMs), program.output().right(4000).constData());
        const QByteArray output = program.output();
        QVERIFY2(!output.contains(": finished with"), output.right(4000).constData());
        QVERIFY(output.indexOf("transaction 1: finished") < output.indexOf("transaction 2: handheld E2E0000001 is free"));
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("first.kp2"))), first);
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("second.kp2"))), second);

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // With two handhelds connected a document cannot choose; it fails saying to leave one.
    void aDocumentWithTwoHandheldsAsksToLeaveOne()
    {
        QTemporaryDir documents;
        QVERIFY(writeFile(documents.filePath(QStringLiteral("course.kp2")), course()));
        HandheldProcess one(Rounds, {});
        HandheldProcess other(Rounds, {}, "E2E0000002");
        ProgramHome home;
        QVERIFY(!one.endPoint().isEmpty() && !other.endPoint().isEmpty());
        QVERIFY(listEndPoints(home, {one.endPoint(), other.endPoint()}));
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY(program.waitForOutput(listeningLine()));
        QVERIFY(QTest::qWaitFor([] { return deviceList().contains("E2E0000001") && deviceList().contains("E2E0000002"); },
                                DiscoveryTimeoutMs));

        QVERIFY(openDocument(home, documents.filePath(QStringLiteral("course.kp2"))));
        QVERIFY2(program.waitForOutput("Velotide: transaction 1: finished with CTS_021", TransactionTimeoutMs),
                 program.output().right(4000).constData());
        QVERIFY2(program.output().contains("Leave one Tavrin connected and try again."), program.output().right(4000).constData());
        QVERIFY(!one.heard("LOAD course.kp2 0") && !other.heard("LOAD course.kp2 0"));

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }
};

FERROW_PRIVATE_NETWORK_TEST_MAIN(TestE2ETransactions)
#include "tst_e2etransactions.moc"
