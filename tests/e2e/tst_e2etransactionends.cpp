// How transactions end, end to end with the sample package, the simulated handheld and the fake
// web service: every end, an abort too, leaves the transaction finished with its code; rounds
// are cleared only once this transaction read and uploaded exactly those; a handheld without
// rounds reads, uploads and clears them as nothing; one running at quit ends before the program.
#include "tests/e2e/e2etransactions.h"

#include <QDir>
#include <QRegularExpression>
#include <QTcpServer>

using namespace E2ETransactions;

class TestE2ETransactionEnds : public E2ETransactions::ScenarioTest
{
    Q_OBJECT

private slots:

    // However a remote transaction ends, the route reports it finished, on a Stop step, long
    // before the idle sweep would remove it, and failed with the failed request's code: the
    // Stop step of the abort reads as failed.
    void anAbortedTransactionEndsFinishedWithItsCode_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("outOfReach");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("the web service out of reach") << 41 << true << QStringList{"5:5"};
        QTest::newRow("the web service failing the next step") << NextStepFails << false << QStringList{"3:6", "5:5"};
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
            webService = QStringList{QStringLiteral("-s:webServiceHost"),
                                     QStringLiteral("127.0.0.1:%1").arg(closed.serverPort())};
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
        QCOMPARE(transaction.value(QStringLiteral("succeeded")), QJsonValue(false));
        QCOMPARE(transaction.value(QStringLiteral("errorCodes")), QJsonValue(QJsonArray{QStringLiteral("CGN_007")}));
        // Ended on a Stop step of its own with the failed request's code.
        QVERIFY2(program.output().contains(
                     QStringLiteral("Velotide: transaction %1: finished with CGN_007").arg(id).toUtf8()),
                 program.output().right(4000).constData());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // A transaction still running when the program quits is ended first, while the program is
    // whole, with the code of the program closing it; the program then goes cleanly.
    void aTransactionRunningAtQuitEndsFirst()
    {
        HandheldProcess handheld(Rounds, {});
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(startOnTheRoute(FirstStepHeldBack));
        QVERIFY(QTest::qWaitFor([this] { return callsFor(*m_fake, FirstStepHeldBack).contains("getFirstStep"); },
                                TransactionTimeoutMs));
        QVERIFY2(quit(program), program.output().right(4000).constData());
        const QByteArray output = program.output();
        QVERIFY2(
            output.contains(
                QStringLiteral("Velotide: transaction %1: aborted: ControllerClosed").arg(FirstStepHeldBack).toUtf8()),
            output.right(4000).constData());
        QVERIFY2(output.contains(
                     QStringLiteral("Velotide: transaction %1: finished with CTX_012").arg(FirstStepHeldBack).toUtf8()),
                 output.right(4000).constData());
        QVERIFY2(!output.contains("ERROR: AddressSanitizer"), output.right(4000).constData());
        QVERIFY2(!unhandledScriptException(program, home), output.right(4000).constData());
    }

    // Rounds are cleared only once this transaction read them and uploaded exactly those.
    void roundsNotUploadedStayOnTheHandheld_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("the rounds could not be read")
            << RoundsOnly << true << QStringList{"3:6", "8:5", "9:5", "10:5", "5:6"};
        QTest::newRow("the upload failed")
            << RoundsUploadFails << false << QStringList{"3:6", "8:6", "9:5", "10:5", "5:6"};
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
            QVERIFY(QDir().mkpath(dataFolder(home) + QLatin1Char('/') + QLatin1String(HandheldProcess::Esn)
                                  + QStringLiteral("/rounds.dat")));
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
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
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(startWithHandheld(program, home, handheld), program.output().right(4000).constData());

        QVERIFY(startOnTheRoute(RoundsOnly));
        QJsonObject transaction;
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(RoundsOnly)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs);
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "8:6", "9:6", "10:6", "5:6"}));
        QCOMPARE(resultsOf(*m_fake, RoundsOnly, 3),
                 QStringLiteral(R"([{"Key":"UploadResult","Value":"NothingSent"}])"));
        QCOMPARE(uploadedFiles(*m_fake, QStringLiteral("/upload")), QList<QByteArray>());
        QVERIFY(handheld.heard("READ rounds.dat"));
        QVERIFY2(!handheld.heard("CLEAR ROUNDS"), handheld.output().constData());
        QCOMPARE(HandheldFiles::readFile(dataFolder(home) + QLatin1Char('/') + QLatin1String(HandheldProcess::Esn)
                                         + QStringLiteral("/rounds.dat")),
                 QByteArray());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // A page starting thousands of transactions that all fail at once, the web service out of
    // reach, or thousands of starts each from an origin made up for it, leave the log's history
    // in place: the first failed transactions are logged whole, with what tells why they failed,
    // and the rest are counted, so the start-up lines are still in the kept files afterwards.
    void aFloodOfFailingTransactionsKeepsTheLogsHistory_data()
    {
        QTest::addColumn<int>("starts");
        QTest::addColumn<bool>("newOrigins");
        QTest::addColumn<QString>("countedLine");
        // More than the kept files hold when each failing transaction is logged whole.
        QTest::newRow("from one page") << 2000 << false
                                       << "TransactionService: transactions from http://flood.example past";
        QTest::newRow("each from an origin of its own")
            << 3000 << true << "TransactionService: transactions from every source past";
    }

    void aFloodOfFailingTransactionsKeepsTheLogsHistory()
    {
        QFETCH(int, starts);
        QFETCH(bool, newOrigins);
        QFETCH(QString, countedLine);
        constexpr int FirstId = 60000;
        // A port free in the test's own network: each call is refused at once.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 closedPort = closed.serverPort();
        closed.close();
        ProgramHome home;
        Program program(home, {QStringLiteral("-s:webServiceHost"), QStringLiteral("127.0.0.1:%1").arg(closedPort)},
                        QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(program.waitForOutput(listeningLine()), program.output().right(4000).constData());

        const auto startFromPage = [&](int id) {
            const QByteArray page =
                newOrigins ? "http://flood" + QByteArray::number(id) + ".example" : QByteArray("http://flood.example");
            const QByteArray request = "GET /transaction/" + QByteArray::number(id)
                + "/start HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(ServerPort) + "\r\nOrigin: " + page
                + "\r\nConnection: close\r\n\r\n";
            return LoopbackClient::statusLine(LoopbackClient::exchange(ServerPort, request)) == "HTTP/1.1 200 OK";
        };
        const auto finished = [](int id) { return reported(id).value(QStringLiteral("finished")).toBool(); };
        for (int id = FirstId; id < FirstId + starts; ++id) {
            // Refused before the scripts are loaded, or while too many still run on a loaded
            // machine: taken once they have ended.
            QVERIFY2(startFromPage(id) || QTest::qWaitFor([&] { return startFromPage(id); }, TransactionTimeoutMs),
                     qPrintable(QStringLiteral("start %1 never taken").arg(id)));
        }
        QVERIFY2(QTest::qWaitFor([&] { return finished(FirstId + starts - 1); }, TransactionTimeoutMs),
                 program.output().right(4000).constData());
        QVERIFY2(quit(program), program.output().right(4000).constData());

        QByteArray kept;
        const QDir folder(home.logFolder());
        for (const QString &name : folder.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            kept += file.readAll();
        }
        QVERIFY2(kept.contains("PlainTextLoggingWriter: starting up"), "the start-up lines were rolled away");
        QVERIFY2(kept.contains(QStringLiteral("Velotide: transaction %1: finished with CGN_007").arg(FirstId).toUtf8()),
                 kept.right(4000).constData());
        QVERIFY2(kept.contains("Connection refused"), kept.right(4000).constData());
        QVERIFY2(kept.contains(countedLine.toUtf8()), kept.right(4000).constData());
        // The count of what was not written names how many and from how many pages.
        QVERIFY2(QRegularExpression(QStringLiteral("TransactionService: \\d+ more transactions \\(\\d+ lines\\) from "))
                     .match(QString::fromUtf8(kept))
                     .hasMatch(),
                 kept.right(4000).constData());
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }
};

FERROW_PRIVATE_NETWORK_TEST_MAIN(TestE2ETransactionEnds)
#include "tst_e2etransactionends.moc"
