// Transactions and the handhelds they work on, end to end with the sample package, the
// simulated handheld and the fake web service: a file of any name arrives as named; two
// transactions for one handheld take turns; a transaction lets go of every handheld it held; a
// load after a download for another handheld sends that download; with no handheld a document
// asks to connect one, with two to leave one.
#include "tests/e2e/e2etransactions.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace E2ETransactions;

class TestE2EHandheldTurns : public E2ETransactions::ScenarioTest
{
    Q_OBJECT

private slots:

    // A name with blanks, an accent, quotes, '#' and a leading dash is downloaded, loaded and
    // stored on the handheld under that very name.
    void aFileKeepsItsNameOnTheWayToTheHandheld()
    {
        QTemporaryDir store;
        HandheldProcess handheld(Rounds, {QStringLiteral("--store"), store.path()});
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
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
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(openDocument(home, documents.filePath(QStringLiteral("first.kp2"))));
        QVERIFY2(program.waitForOutput("transaction 1: step 3 type 39", TransactionTimeoutMs),
                 program.output().right(4000).constData());
        QVERIFY(openDocument(home, documents.filePath(QStringLiteral("second.kp2"))));
        QVERIFY2(program.waitForOutput("transaction 2: waiting for handheld E2E0000001, in use by transaction 1",
                                       TransactionTimeoutMs),
                 program.output().right(4000).constData());
        QVERIFY2(program.waitForOutput("Velotide: transaction 2: finished", 2 * TransactionTimeoutMs),
                 program.output().right(4000).constData());
        const QByteArray output = program.output();
        QVERIFY2(!output.contains(": finished with"), output.right(4000).constData());
        QVERIFY(output.indexOf("transaction 1: finished")
                < output.indexOf("transaction 2: handheld E2E0000001 is free"));
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("first.kp2"))), first);
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("second.kp2"))), second);

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // A transaction whose steps name two handhelds lets go of both when it ends: the next
    // transaction on the first one runs at once.
    void aTransactionLetsGoOfEveryHandheldItHeld()
    {
        HandheldProcess handheld(Rounds, {});
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QCOMPARE(reportedSteps(runOnTheRoute(TwoHandhelds)), (QStringList{"3:6", "18:6", "5:6"}));
        QCOMPARE(reportedSteps(runOnTheRoute(StatusOnly)), (QStringList{"3:6", "5:6"}));
        QVERIFY2(!program.output().contains("waiting for handheld"), program.output().right(4000).constData());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // A load after a download for another handheld sends the file that download fetched, and
    // announces that file's size, whatever the handheld's own folder holds under its name.
    void aLoadAfterADownloadForAnotherHandheldSendsThatFile_data()
    {
        QTest::addColumn<bool>("ownCopy");
        QTest::newRow("nothing of that name in the handheld's folder") << false;
        QTest::newRow("another file of that name in the handheld's folder") << true;
    }

    void aLoadAfterADownloadForAnotherHandheldSendsThatFile()
    {
        QFETCH(bool, ownCopy);
        QTemporaryDir store;
        HandheldProcess handheld(Rounds, {QStringLiteral("--store"), store.path()});
        ProgramHome home;
        const QByteArray older = HandheldFiles::pattern(70001, 0x0ddu);
        if (ownCopy)
            QVERIFY(placeInHandheldFolder(home, QStringLiteral("course.kp2"), older));
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        const QJsonObject transaction = runOnTheRoute(LoadAfterOthersDownload);
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "18:6", "21:6", "5:6"}));
        QVERIFY2(handheld.heard("LOAD course.kp2 " + QByteArray::number(course().size())),
                 handheld.output().constData());
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("course.kp2"))), course());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // With no handheld connected a document fails on a code of the error table whose text says
    // to connect one, not on a word of the script's own.
    void aDocumentWithNoHandheldAsksToConnectOne()
    {
        QTemporaryDir documents;
        QVERIFY(writeFile(documents.filePath(QStringLiteral("course.kp2")), course()));
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY(program.waitForOutput(listeningLine()));

        QVERIFY(openDocument(home, documents.filePath(QStringLiteral("course.kp2"))));
        QVERIFY2(program.waitForOutput("Velotide: transaction 1: finished with CTS_022", TransactionTimeoutMs),
                 program.output().right(4000).constData());
        QVERIFY2(program.output().contains("No Tavrin is connected. Connect your Tavrin and try again."),
                 program.output().right(4000).constData());
        // The progress window says it too, beside the code.
        QVERIFY2(
            program.waitForOutput("TransactionObserverController: transaction 1 shows: Tavrin finished working, but "
                                  "| an error has occurred. | CTS_022: No Tavrin is connected. Connect your Tavrin "
                                  "and try again."),
            program.output().right(4000).constData());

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
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY(program.waitForOutput(listeningLine()));
        QVERIFY(
            QTest::qWaitFor([] { return deviceList().contains("E2E0000001") && deviceList().contains("E2E0000002"); },
                            DiscoveryTimeoutMs));

        QVERIFY(openDocument(home, documents.filePath(QStringLiteral("course.kp2"))));
        QVERIFY2(program.waitForOutput("Velotide: transaction 1: finished with CTS_021", TransactionTimeoutMs),
                 program.output().right(4000).constData());
        QVERIFY2(program.output().contains("Leave one Tavrin connected and try again."),
                 program.output().right(4000).constData());
        // The progress window shows the sentence the log has, its values filled in.
        static const QRegularExpression shown(
            QStringLiteral("transaction 1 shows: .* \\| CTS_021: 2 Tavrin devices are connected \\((E2E0000001, "
                           "E2E0000002|E2E0000002, E2E0000001)\\)\\. Leave one Tavrin connected and try again\\."));
        QVERIFY2(QTest::qWaitFor([&] { return shown.match(QString::fromUtf8(program.output())).hasMatch(); },
                                 TransactionTimeoutMs),
                 program.output().right(4000).constData());
        QVERIFY(!one.output().contains("heard LOAD") && !other.output().contains("heard LOAD"));

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }
};

FERROW_PRIVATE_NETWORK_TEST_MAIN(TestE2EHandheldTurns)
#include "tst_e2ehandheldturns.moc"
