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
        QTest::newRow("sources past the maximum share one budget")
            << 2 << "abcdefg"
            << "a=1 b=1 c=1 d=1 e=1 f=0 g=0" << QStringList{"Test: 2 more lines from other sources were not logged"};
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
