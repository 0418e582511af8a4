// What one source may write to the log: its budget of lines, one line with the count of the
// rest, sources kept apart up to a number, and a period after which each starts afresh.
#include "core/logbudget.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QElapsedTimer>

namespace {
// Sends the lines of each source in turn ("a" three times, then "b" once: "aaab") and returns
// how many each was allowed, in the same order as the sources first appear.
QString allowedBySource(LogBudget *budget, const QString &lines)
{
    QMap<QString, int> allowed;
    for (const QChar source : lines)
        allowed[QString(source)] += budget->allows(QString(source)) ? 1 : 0;
    QStringList out;
    for (auto it = allowed.cbegin(); it != allowed.cend(); ++it)
        out << it.key() + QLatin1Char('=') + QString::number(it.value());
    return out.join(QLatin1Char(' '));
}
} // namespace

class TestLogBudget : public QObject
{
    Q_OBJECT

private slots:
    void eachSourceWritesItsBudgetAndTheRestIsCounted_data()
    {
        QTest::addColumn<int>("maximumSources");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QStringList>("summary");
        QTest::newRow("a source within its budget writes every line") << 4 << "aaa"
                                                                      << "a=3" << QStringList();
        QTest::newRow("lines past the budget are counted, not written")
            << 4 << "aaaaaaa"
            << "a=3" << QStringList{"Test: 4 more lines from a were not logged"};
        QTest::newRow("another source has a budget of its own")
            << 4 << "aaaaab"
            << "a=3 b=1" << QStringList{"Test: 2 more lines from a were not logged"};
        QTest::newRow("a new source past the maximum takes the place of the one seen least recently")
            << 2 << "aaaaabbbbbcd"
            << "a=3 b=3 c=1 d=1"
            << QStringList{"Test: 4 more lines from 2 more sources, seen before the last 2 were not logged"};
        QTest::newRow("all sources together write as much as one more than the maximum")
            << 2 << "aaabbbcccdddeee"
            << "a=3 b=3 c=3 d=0 e=0"
            << QStringList{"Test: 3 more lines from d were not logged", "Test: 3 more lines from e were not logged"};
    }
    void eachSourceWritesItsBudgetAndTheRestIsCounted()
    {
        QFETCH(int, maximumSources);
        QFETCH(QString, lines);
        QFETCH(QString, allowed);
        QFETCH(QStringList, summary);
        LogBudget budget(QStringLiteral("Test"), 3, 0, maximumSources);
        MessageCapture capture;
        QCOMPARE(allowedBySource(&budget, lines), allowed);
        // Without a period nothing is said until the owner is done.
        QCOMPARE(capture.items().size(), 0);
        budget.summarise();
        QCOMPARE(capture.messages(), summary);
        // Summarised, every source starts afresh.
        capture.clear();
        QVERIFY(budget.allows(QStringLiteral("a")));
        budget.summarise();
        QCOMPARE(capture.items().size(), 0);
    }

    void withAPeriodTheHoldingIsSaidAtOnceAndTheCountWhenItEnds()
    {
        LogBudget budget(QStringLiteral("Server"), 2, 60000);
        MessageCapture capture;
        for (int i = 0; i < 50; ++i)
            budget.allows(QStringLiteral("http://page.example"));
        QCOMPARE(capture.messages(),
                 QStringList{"Server: lines from http://page.example past 2 are counted, not logged, for up to 60 s"});

        // The first line after the period brings the count, and is itself written.
        capture.clear();
        budget.setPeriodMs(1);
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY(clock.elapsed() > 1);
        QVERIFY(budget.allows(QStringLiteral("http://other.example")));
        QCOMPARE(capture.messages(), QStringList{"Server: 48 more lines from http://page.example were not logged"});
    }

    // A budget that counts whole transactions says so in its lines.
    void aBudgetNamesWhatItCounts()
    {
        LogBudget budget(QStringLiteral("Service"), 1, 60000, LogBudget::DefaultMaximumSources,
                         QStringLiteral("transactions"));
        MessageCapture capture;
        for (int i = 0; i < 3; ++i)
            budget.allows(QStringLiteral("http://page.example"));
        budget.summarise();
        QCOMPARE(capture.messages(),
                 (QStringList{"Service: transactions from http://page.example past 1 are counted, not logged, for up "
                              "to 60 s",
                              "Service: 2 more transactions from http://page.example were not logged"}));
    }

    // Work logged as it runs takes its place ahead and keeps it only when it was used (a
    // transaction that failed); work held back counts with its lines.
    void placesTakenAheadCountOnlyWhenUsed()
    {
        LogBudget budget(QStringLiteral("Service"), 2, 60000, LogBudget::DefaultMaximumSources,
                         QStringLiteral("transactions"));
        MessageCapture capture;
        QVERIFY(budget.reserve(QStringLiteral("p")));
        QVERIFY(budget.reserve(QStringLiteral("p")));
        // Both places are taken while the two run.
        QVERIFY(!budget.reserve(QStringLiteral("p")));
        QVERIFY(!budget.allows(QStringLiteral("p"), 7));
        budget.settle(QStringLiteral("p"), false);
        QVERIFY(budget.allows(QStringLiteral("p")));
        budget.settle(QStringLiteral("p"), true);
        QVERIFY(!budget.reserve(QStringLiteral("p")));
        budget.holdBack(QStringLiteral("p"), 5);
        // Settling what was never taken changes nothing.
        budget.settle(QStringLiteral("q"), true);
        QVERIFY(budget.reserve(QStringLiteral("q")));
        budget.summarise();
        QCOMPARE(capture.messages(),
                 (QStringList{"Service: transactions from p past 2 are counted, not logged, for up to 60 s",
                              "Service: 2 more transactions (12 lines) from p were not logged"}));
    }

    // Sources are named from outside and can be made up: past what all together may write in a
    // period, every source is counted, and the line says so once.
    void thePeriodsWholeBudgetHoldsHoweverManySourcesThereAre()
    {
        LogBudget budget(QStringLiteral("Server"), 1, 60000, 4);
        MessageCapture capture;
        int allowed = 0;
        for (int i = 0; i < 1000; ++i)
            allowed += budget.allows(QStringLiteral("http://%1.example").arg(i)) ? 1 : 0;
        QCOMPARE(allowed, budget.linesPerPeriod());
        QCOMPARE(budget.linesPerPeriod(), 5);
        QCOMPARE(capture.messages(),
                 QStringList{"Server: lines from every source past 5 are counted, not logged, for up to 60 s"});
        budget.summarise();
        QCOMPARE(capture.messages().last(),
                 QStringLiteral("Server: 991 more lines from 991 more sources, seen before the last 4 were not "
                                "logged"));
        QCOMPARE(capture.count(QStringLiteral(" more lines from ")), 4 + 1);
    }

    void aLongSourceNameIsQuotedCut()
    {
        LogBudget budget(QStringLiteral("Test"), 0);
        MessageCapture capture;
        budget.allows(QString(5000, QLatin1Char('x')));
        budget.summarise();
        QCOMPARE(capture.items().size(), 1);
        QVERIFY(capture.messages().first().endsWith(QStringLiteral("... (5000 characters) were not logged")));
        QVERIFY(capture.messages().first().size() < 300);
        QCOMPARE(LogBudget::clipped(QStringLiteral("abc"), 3), QStringLiteral("abc"));
        QCOMPARE(LogBudget::clipped(QStringLiteral("abcd"), 3), QStringLiteral("abc... (4 characters)"));
    }
};

FERROW_TEST_MAIN(TestLogBudget)
#include "tst_logbudget.moc"
