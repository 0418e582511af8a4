/*
 * Checks that DescriptorLimit::raiseToHard lifts the soft RLIMIT_NOFILE of this process to the
 * hard limit and returns the value reached.
 */
#include "platform/descriptorlimit.h"
#include "tests/support/testmain.h"

#include <sys/resource.h>

class TestDescriptorLimit : public QObject
{
    Q_OBJECT

    static rlimit current()
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        return limit;
    }

private slots:
    void theSoftLimitIsRaisedToTheHardOne_data()
    {
        QTest::addColumn<bool>("lowerFirst");
        QTest::newRow("a soft limit below the hard one") << true;
        // Limits last for the whole process, so this row starts from what the row before it
        // raised.
        QTest::newRow("a soft limit already at the hard one") << false;
    }

    void theSoftLimitIsRaisedToTheHardOne()
    {
        QFETCH(bool, lowerFirst);
        rlimit limit = current();
        if (lowerFirst) {
            if (limit.rlim_max <= 64)
                QSKIP("the hard limit leaves nothing to raise");
            limit.rlim_cur = 64;
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        const long raised = DescriptorLimit::raiseToHard();
        QCOMPARE(current().rlim_cur, limit.rlim_max);
        // An unlimited hard limit has no meaningful long to compare, so the return value is left
        // unchecked then.
        if (limit.rlim_max != RLIM_INFINITY)
            QCOMPARE(raised, long(limit.rlim_max));
    }
};

FERROW_TEST_MAIN(TestDescriptorLimit)
#include "tst_descriptorlimit.moc"
