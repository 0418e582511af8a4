// Transactions end to end: the real program runs the sample package's transaction controller on
// the simulated handheld, with the fake web service as its web site. A transaction started on
// the loopback route goes through status, download, load, rounds read, uploaded and cleared, and
// Stop, its steps showing their transfers' progress; a local file opened by a second start lands
// on the handheld; a link cut mid-load fails that step with the worker's code, tells the web
// service, keeps nothing, and the next transaction runs whole.
#include "tests/e2e/e2etransactions.h"

#include <QDir>
#include <QTemporaryDir>

using namespace E2ETransactions;

class TestE2ETransactions : public E2ETransactions::ScenarioTest
{
    Q_OBJECT

private slots:

    void aRemoteTransactionRunsEveryStepOnTheHandheld()
    {
        QTemporaryDir store;
        HandheldProcess handheld(Rounds, {QStringLiteral("--store"), store.path()});
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(startOnTheRoute(41));
        QJsonObject transaction;
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(41)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs);
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "18:6", "21:6", "37:6", "8:6", "9:6", "10:6", "5:6"}));
        QCOMPARE(transaction.value(QStringLiteral("succeeded")), QJsonValue(true));
        QCOMPARE(transaction.value(QStringLiteral("errorCodes")), QJsonValue(QJsonArray()));
        // The download, the load and the read showed their transfers' progress to the end.
        QCOMPARE(reportedProgress(transaction, {18, 21, 8}), (QStringList{"18:100", "21:100", "8:100"}));

        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("course.kp2"))), course());
        QCOMPARE(uploadedFiles(*m_fake, QStringLiteral("/upload")), QList<QByteArray>{QByteArray(Rounds)});
        QCOMPARE(callsFor(*m_fake, 41), completedSteps(7));
        // Cleared on the handheld once uploaded.
        QTRY_VERIFY_WITH_TIMEOUT(deviceList().contains("\"rounds\":\"0\""), DiscoveryTimeoutMs);
        QVERIFY2(program.output().contains("Velotide: transaction 41: finished"),
                 program.output().right(4000).constData());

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
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        Program second(home, {QStringLiteral("-file"), document}, QStringLiteral("en_US.UTF-8"), QString(),
                       Program::AsTheDesktopStartsIt);
        QVERIFY(second.waitForEnd());
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(program.waitForOutput("Velotide: transaction 1: finished", TransactionTimeoutMs),
                 program.output().right(4000).constData());
        const QByteArray output = program.output();
        for (const char *line :
             {"transaction 1: step 1 type 99", "transaction 1: step 2 type 12", "transaction 1: step 3 type 39",
              "transaction 1: step 4 type 40", "transaction 1: step 5 type 5"})
            QVERIFY2(output.contains(line), output.right(4000).constData());
        QVERIFY2(!output.contains("transaction 1: finished with"), output.right(4000).constData());
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("course.kp2"))), course());
        // Nothing of a local transaction goes to the web service.
        QCOMPARE(callsFor(*m_fake, 1), QStringList());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // The handheld is told each file's stored size: a file already in its folder, which the
    // transaction did not download, and a download the service sent compressed, whose length on
    // the wire is not the file's.
    void filesAreAnnouncedAtTheirStoredSize()
    {
        QTemporaryDir store;
        HandheldProcess handheld(Rounds, {QStringLiteral("--store"), store.path()});
        ProgramHome home;
        QVERIFY(placeInHandheldFolder(home, springPackName(), springPack()));
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QCOMPARE(reportedSteps(runOnTheRoute(LoadByName)), (QStringList{"3:6", "21:6", "5:6"}));
        QVERIFY2(handheld.heard(QByteArray("LOAD Spring%20Pack.kp2 ") + QByteArray::number(springPack().size())),
                 handheld.output().constData());
        QCOMPARE(HandheldFiles::readFile(store.filePath(springPackName())), springPack());

        QCOMPARE(reportedSteps(runOnTheRoute(CompressedLoad)), (QStringList{"3:6", "18:6", "21:6", "5:6"}));
        QVERIFY2(handheld.heard("LOAD packed.kp2 " + QByteArray::number(packed().size())),
                 handheld.output().constData());
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("packed.kp2"))), packed());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // In diagnostic mode, where the script debugger is attached, the lines the sample package
    // logs still reach the terminal and Log.txt.
    void aTransactionInDiagnosticModeLogsItsLines()
    {
        HandheldProcess handheld(Rounds, {});
        ProgramHome home;
        Program program(home,
                        arguments(*m_fake) + QStringList{QStringLiteral("-s:inDiagnosticMode"), QStringLiteral("true")},
                        QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QCOMPARE(reportedSteps(runOnTheRoute(StatusOnly)), (QStringList{"3:6", "5:6"}));
        QVERIFY2(program.waitForOutput("Velotide: transaction 50: finished", TransactionTimeoutMs),
                 program.output().right(4000).constData());

        QVERIFY(quit(program));
        QVERIFY2(HandheldFiles::readFile(home.logPath()).contains("Velotide: transaction 50: finished"),
                 program.output().right(4000).constData());
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    void aLinkCutMidLoadFailsTheStepAndTheNextTransactionRuns()
    {
        QTemporaryDir store;
        HandheldProcess handheld(
            Rounds, {QStringLiteral("--store"), store.path(), QStringLiteral("--cut-after"), QStringLiteral("20000")});
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(startOnTheRoute(42));
        QJsonObject transaction;
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(42)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs);
        QVERIFY(handheld.output().contains("cut"));
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "18:6", QStringLiteral("21:%1").arg(Failed), "5:6"}));
        QStringList expected = completedSteps(2);
        expected << "status 3 Processing"
                 << "status 3 Failed"
                 << "next 3 Failed";
        QCOMPARE(callsFor(*m_fake, 42), expected);
        // The web service was given the script's code with the failed step.
        for (const QVariant &entry : m_fake->requests()) {
            const QVariantMap call = entry.toMap();
            if (call.value(QStringLiteral("action")) == QLatin1String("getNextStep")
                && field(call, QStringLiteral("currentStepID")) == QLatin1String("3"))
                QCOMPARE(field(call, QStringLiteral("stepResults")),
                         QStringLiteral(R"([{"Key":"errorCode0","Value":"DTW_007"}])"));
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
