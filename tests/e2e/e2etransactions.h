#pragma once

// What the end-to-end transaction tests share: the fake web service's scenario of the sample
// transactions, the program's status route and the fake's record read back, and the program
// started with the simulated handheld found.

#include "tests/e2e/e2eprogram.h"
#include "tests/e2e/handheldprocess.h"
#include "tests/support/fakeweb.h"
#include "tests/support/privatenetwork.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QScopedPointer>
#include <QTest>

namespace E2ETransactions {
using namespace E2EProgram;

constexpr int TransactionTimeoutMs = 60000;
constexpr int Complete = 6;
constexpr int Failed = 5;
constexpr char Rounds[] = "round 1: 72\nround 2: 69\nround 3: 81\n";

inline QByteArray course()
{
    return HandheldFiles::pattern(50000, 0x2468aceu);
}

// A step as the web service hands it out, with its parameters as (key, value) pairs.
inline QString step(int id, int type, const QList<QPair<QString, QString>> &parameters)
{
    QJsonArray list;
    for (const auto &pair : parameters)
        list.append(QJsonObject{{QStringLiteral("Key"), pair.first}, {QStringLiteral("Value"), pair.second}});
    QJsonObject step{
        {QStringLiteral("StepID"), id}, {QStringLiteral("StepType"), type}, {QStringLiteral("StepStatus"), 1}};
    if (!list.isEmpty())
        step.insert(QStringLiteral("StepParameters"), list);
    return QString::fromUtf8(QJsonDocument(step).toJson(QJsonDocument::Compact));
}

inline QString step(int id, int type, const QString &key = QString(), const QString &value = QString())
{
    if (key.isEmpty())
        return step(id, type, QList<QPair<QString, QString>>());
    return step(id, type, {{key, value}});
}

// A name the data folder takes, with what a line protocol split on blanks would trip over.
inline QString oddName()
{
    return QStringLiteral("-my course \"\u00e9\" #1 'x'.kp2");
}

constexpr int RoundsOnly = 44;
constexpr int RoundsUploadFails = 45;
constexpr int OddName = 46;
constexpr int NextStepFails = 48;
// A status step on the handheld, then a download for another handheld.
constexpr int TwoHandhelds = 49;
constexpr int StatusOnly = 50;
// A load of a file already in the handheld's folder, downloaded by no step of the transaction.
constexpr int LoadByName = 51;
// A download the service sends compressed, then its load.
constexpr int CompressedLoad = 52;
// A status step on the handheld, a download for another handheld, then a load onto the first.
constexpr int LoadAfterOthersDownload = 53;
// A transaction whose first step the service holds back for a minute.
constexpr int FirstStepHeldBack = 54;
constexpr char OtherEsn[] = "OTHER001";

// A file already in the handheld's folder: a size no whole number of XMODEM blocks.
inline QString springPackName()
{
    return QStringLiteral("Spring Pack.kp2");
}

inline QByteArray springPack()
{
    return HandheldFiles::pattern(70001, 0x5151u);
}

// Bytes that do not compress: the compressed stream on the wire is longer than the file.
inline QByteArray packed()
{
    return HandheldFiles::pattern(300000, 0x5eed1u);
}

// Every step type of the sample transactions, the way the web service hands them out.
inline QByteArray scenario(const FakeWeb &fake)
{
    const QString file = fake.url(QStringLiteral("/files/course.kp2"));
    const QString esn = QString::fromLatin1(HandheldProcess::Esn);
    const QString whole = QStringList{step(1, 3, QStringLiteral("ActiveESN"), esn),
                                      step(2, 18, QStringLiteral("FileUrl"), file),
                                      step(3, 21, QStringLiteral("FileName"), QStringLiteral("course.kp2")),
                                      step(4, 37),
                                      step(5, 8),
                                      step(6, 9, QStringLiteral("UploadUrl"), fake.url(QStringLiteral("/upload"))),
                                      step(7, 10)}
                              .join(QLatin1Char(','));
    const QString load =
        QStringList{step(1, 3, QStringLiteral("ActiveESN"), esn), step(2, 18, QStringLiteral("FileUrl"), file),
                    step(3, 21, QStringLiteral("FileName"), QStringLiteral("course.kp2"))}
            .join(QLatin1Char(','));
    const auto rounds = [&](const QString &uploadUrl) {
        return QStringList{step(1, 3, QStringLiteral("ActiveESN"), esn), step(2, 8),
                           step(3, 9, QStringLiteral("UploadUrl"), uploadUrl), step(4, 10)}
            .join(QLatin1Char(','));
    };
    const QString odd =
        QStringList{step(1, 3, QStringLiteral("ActiveESN"), esn),
                    step(2, 18, {{QStringLiteral("FileUrl"), file}, {QStringLiteral("FileName"), oddName()}}),
                    step(3, 21, QStringLiteral("FileName"), oddName())}
            .join(QLatin1Char(','));
    const auto transaction = [](int id, const QStringList &steps) {
        return QStringLiteral("{\"TransactionID\": %1, \"TransactionType\": 6, \"steps\": [%2]}")
            .arg(id)
            .arg(steps.join(QLatin1Char(',')));
    };
    const QString more =
        QStringList{transaction(TwoHandhelds,
                                {step(1, 3, QStringLiteral("ActiveESN"), esn),
                                 step(2, 18,
                                      {{QStringLiteral("ActiveESN"), QString::fromLatin1(OtherEsn)},
                                       {QStringLiteral("FileUrl"), file}})}),
                    transaction(StatusOnly, {step(1, 3, QStringLiteral("ActiveESN"), esn)}),
                    transaction(LoadByName,
                                {step(1, 3, QStringLiteral("ActiveESN"), esn),
                                 step(2, 21, QStringLiteral("FileName"), springPackName())}),
                    transaction(CompressedLoad,
                                {step(1, 3, QStringLiteral("ActiveESN"), esn),
                                 step(2, 18, QStringLiteral("FileUrl"), fake.url(QStringLiteral("/files/packed.kp2"))),
                                 step(3, 21, QStringLiteral("FileName"), QStringLiteral("packed.kp2"))}),
                    transaction(LoadAfterOthersDownload,
                                {step(1, 3, QStringLiteral("ActiveESN"), esn),
                                 step(2, 18,
                                      {{QStringLiteral("ActiveESN"), QString::fromLatin1(OtherEsn)},
                                       {QStringLiteral("FileUrl"), file}}),
                                 step(3, 21, QStringLiteral("ActiveESN"), esn)}),
                    transaction(FirstStepHeldBack, {step(1, 3, QStringLiteral("ActiveESN"), esn)})}
            .join(QLatin1Char(','));
    return QStringLiteral("{\"transactions\": ["
                          "{\"TransactionID\": 41, \"TransactionType\": 6, \"steps\": [%1]},"
                          "{\"TransactionID\": 42, \"TransactionType\": 6, \"steps\": [%2]},"
                          "{\"TransactionID\": 43, \"TransactionType\": 6, \"steps\": [%2]},"
                          "{\"TransactionID\": 44, \"TransactionType\": 1, \"steps\": [%4]},"
                          "{\"TransactionID\": 45, \"TransactionType\": 1, \"steps\": [%5]},"
                          "{\"TransactionID\": 46, \"TransactionType\": 6, \"steps\": [%6]},"
                          "{\"TransactionID\": 48, \"TransactionType\": 6, \"steps\": [%7]}, %8],"
                          " \"files\": {\"/files/course.kp2\": {\"base64\": \"%3\"},"
                          " \"/files/packed.kp2\": {\"base64\": \"%9\", \"compressed\": true}},"
                          " \"switches\": [{\"action\": \"getNextStep\", \"transaction\": 48, \"do\": \"status\", "
                          "\"code\": 500},"
                          " {\"action\": \"getFirstStep\", \"transaction\": 54, \"do\": \"stall\", \"seconds\": 60}]}")
        .arg(whole, load, QString::fromLatin1(course().toBase64()), rounds(fake.url(QStringLiteral("/upload"))),
             rounds(fake.url(QStringLiteral("/status/500"))), odd, step(1, 3, QStringLiteral("ActiveESN"), esn), more,
             QString::fromLatin1(packed().toBase64()))
        .toUtf8();
}

// The transaction as the program's status route reports it; empty while it has none.
inline QJsonObject reported(int id)
{
    const QByteArray reply =
        LoopbackClient::body(LoopbackClient::get(ServerPort, QStringLiteral("/transaction/%1/status").arg(id)));
    const QJsonArray transactions =
        QJsonDocument::fromJson(reply).object().value(QStringLiteral("Transactions")).toArray();
    return transactions.isEmpty() ? QJsonObject() : transactions.first().toObject();
}

// "type:status" of each step the route reports.
inline QStringList reportedSteps(const QJsonObject &transaction)
{
    QStringList steps;
    for (const QJsonValue &value : transaction.value(QStringLiteral("Steps")).toArray()) {
        const QJsonObject step = value.toObject();
        steps << QStringLiteral("%1:%2")
                     .arg(step.value(QStringLiteral("StepType")).toInt())
                     .arg(step.value(QStringLiteral("StepStatus")).toInt());
    }
    return steps;
}

// The percent of each step the route reports, by step type, for the types given.
inline QStringList reportedProgress(const QJsonObject &transaction, const QList<int> &types)
{
    QStringList progress;
    for (const QJsonValue &value : transaction.value(QStringLiteral("Steps")).toArray()) {
        const QJsonObject step = value.toObject();
        if (types.contains(step.value(QStringLiteral("StepType")).toInt()))
            progress << QStringLiteral("%1:%2")
                            .arg(step.value(QStringLiteral("StepType")).toInt())
                            .arg(step.value(QStringLiteral("StepProgress")).toInt());
    }
    return progress;
}

inline QString field(const QVariantMap &call, const QString &name)
{
    for (const QVariant &pair : call.value(QStringLiteral("fields")).toList()) {
        if (pair.toList().value(0).toString() == name)
            return pair.toList().value(1).toString();
    }
    return QString();
}

// The transaction calls the fake saw for one transaction, each as "action step status", in order.
inline QStringList callsFor(FakeWeb &fake, int id)
{
    QStringList calls;
    for (const QVariant &entry : fake.requests()) {
        const QVariantMap call = entry.toMap();
        if (!call.contains(QStringLiteral("action")) || field(call, QStringLiteral("transactionID")).toInt() != id)
            continue;
        if (!call.value(QStringLiteral("flags")).toStringList().isEmpty())
            calls << QStringLiteral("fault %1")
                         .arg(call.value(QStringLiteral("flags")).toStringList().join(QLatin1Char(',')));
        const QString action = call.value(QStringLiteral("action")).toString();
        if (action == QLatin1String("setStepStatus"))
            calls << QStringLiteral("status %1 %2")
                         .arg(field(call, QStringLiteral("stepId")), field(call, QStringLiteral("currentStatus")));
        else if (action == QLatin1String("getNextStep"))
            calls << QStringLiteral("next %1 %2")
                         .arg(field(call, QStringLiteral("currentStepID")),
                              field(call, QStringLiteral("currentStepFinalStatus")));
        else
            calls << action;
    }
    return calls;
}

inline QStringList completedSteps(int count)
{
    QStringList calls{QStringLiteral("getFirstStep")};
    for (int id = 1; id <= count; ++id)
        calls << QStringLiteral("status %1 Processing").arg(id) << QStringLiteral("status %1 Complete").arg(id)
              << QStringLiteral("next %1 Complete").arg(id);
    return calls;
}

// The results the web service was given with the step, as the JSON text it got.
inline QString resultsOf(FakeWeb &fake, int id, int stepId)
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
inline QList<QByteArray> uploadedFiles(FakeWeb &fake, const QString &path)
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

inline bool startOnTheRoute(int id)
{
    return LoopbackClient::statusLine(LoopbackClient::get(ServerPort, QStringLiteral("/transaction/%1/start").arg(id)))
        == "HTTP/1.1 200 OK";
}

// Starts the transaction on the route and waits for the route to report it finished; the
// transaction as reported then, empty when it did not finish.
inline QJsonObject runOnTheRoute(int id)
{
    if (!startOnTheRoute(id))
        return QJsonObject();
    QJsonObject transaction;
    const bool finished = QTest::qWaitFor(
        [&] { return (transaction = reported(id)).value(QStringLiteral("finished")).toBool(); }, TransactionTimeoutMs);
    return finished ? transaction : QJsonObject();
}

// Puts a file in the program's folder of the handheld, as an earlier transaction would have left it.
inline bool placeInHandheldFolder(const ProgramHome &home, const QString &name, const QByteArray &content)
{
    const QString folder = dataFolder(home) + QLatin1Char('/') + QLatin1String(HandheldProcess::Esn);
    QFile file(folder + QLatin1Char('/') + name);
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The program with the handheld listed, found and shown in its device list.
inline bool startWithHandheld(Program &program, const ProgramHome &home, HandheldProcess &handheld)
{
    if (handheld.endPoint().isEmpty() || !listEndPoint(home, handheld.endPoint()))
        return false;
    if (!program.waitForOutput(listeningLine()))
        return false;
    return QTest::qWaitFor([] { return deviceList().contains(HandheldProcess::Esn); }, DiscoveryTimeoutMs);
}

// A document opened by a second start, as the desktop opens it.
inline bool openDocument(const ProgramHome &home, const QString &document)
{
    Program second(home, {QStringLiteral("-file"), document}, QStringLiteral("en_US.UTF-8"), QString(),
                   Program::AsTheDesktopStartsIt);
    return second.waitForEnd() && second.process().exitCode() == 0;
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QStringList arguments(const FakeWeb &fake)
{
    return {QStringLiteral("-s:webServiceHost"), QStringLiteral("127.0.0.1:%1").arg(fake.port())};
}

inline bool quit(Program &program)
{
    LoopbackClient::get(ServerPort, QStringLiteral("/application/quit"));
    return program.waitForEnd() && program.process().exitCode() == 0;
}

// The fixture every transaction test program shares: inside a private network, one fake web
// service for the program, the scenario loaded afresh before each test.
class ScenarioTest : public QObject
{
    Q_OBJECT

protected:
    QScopedPointer<FakeWeb> m_fake;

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
};

} // namespace E2ETransactions
