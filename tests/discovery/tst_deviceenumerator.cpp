// The port enumerator template on a test system list: what one refresh announces, in which order
// and built from which record; what it remembers; a failed system query; stop and start.
#include "core/errorprovider.h"
#include "records/deviceport.h"
#include "tests/discovery/portannouncements.h"
#include "tests/discovery/testenumerator.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QPointer>

namespace {

using Announcements = PortAnnouncements;

bool refresh(TestEnumerator *enumerator)
{
    return refreshEnumerator(enumerator);
}

} // namespace

// The tests edit the live list and mostly run a refresh by hand, so what is announced can be
// checked without waiting for the timer. Each test builds its own enumerator, and no list is
// carried from one to the next.
class TestDeviceEnumerator : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;

private slots:
    // Each row gives the list at start, the list at the refresh, and the announcements expected
    // from that one refresh.
    void aRefreshAnnouncesWhatDiffers_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("fresh");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing differs: nothing is announced")
            << QStringList{"a=1", "b=2"} << QStringList{"a=1", "b=2"} << QStringList{};
        QTest::newRow("a new port is added")
            << QStringList{"a=1"} << QStringList{"a=1", "b=2"} << QStringList{"added b@2"};
        QTest::newRow("a vanished port is removed, as it was stored")
            << QStringList{"a=1", "b=2"} << QStringList{"b=2"} << QStringList{"removed a@1"};
        // hasChanges is asked with the stored b=2. The live list holds the id b only with address
        // 9, so the port counts as changed, and the announced port carries the fresh address.
        QTest::newRow("a port that only changed is announced, with its new address")
            << QStringList{"a=1", "b=2"} << QStringList{"a=1", "b=9"} << QStringList{"changed b@9"};
        // Stored a and b have no fresh partner, so they go first. Fresh d and e have no stored
        // partner and keep their fresh order, although c stands between them. Stored c=3 matches
        // c=7 by id and comes last as a change.
        QTest::newRow("removals come before additions, additions before changes")
            << QStringList{"a=1", "b=2", "c=3"} << QStringList{"d=4", "c=7", "e=5"}
            << QStringList{"removed a@1", "removed b@2", "added d@4", "added e@5", "changed c@7"};
        QTest::newRow("an empty list removes every port in stored order")
            << QStringList{"b=2", "a=1"} << QStringList{} << QStringList{"removed b@2", "removed a@1"};
        // Both fresh records match stored a=1 by id, but a stored record can be paired only once.
        // The first takes it, and a=2 is left over as an addition.
        QTest::newRow("two fresh records of one stored port: the second is new")
            << QStringList{"a=1"} << QStringList{"a=1", "a=2"} << QStringList{"added a@2"};
        // The same rule the other way round: a=1 is paired with the first stored record, so a=3 is
        // left without a partner and is removed rather than changed.
        QTest::newRow("two stored records matched by one fresh record: the second is gone")
            << QStringList{"a=1", "a=3"} << QStringList{"a=1"} << QStringList{"removed a@3"};
    }

    void aRefreshAnnouncesWhatDiffers()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, fresh);
        QFETCH(QStringList, expected);
        TestEnumerator enumerator;
        enumerator.live = stored;
        QVERIFY(enumerator.start().isSuccessful());
        // Attached after the start, so the additions announced by the start itself are not in the
        // list.
        Announcements announced(&enumerator);
        enumerator.live = fresh;
        // Drops the questions asked during the start, so that only the pairs of the coming refresh
        // are checked.
        enumerator.equalityQuestions.clear();
        QVERIFY(refresh(&enumerator));
        QCOMPARE(announced.seen, expected);
        // The fresh list is what the next refresh compares with, so a change is announced once.
        QCOMPARE(TestEnumerator::texts(enumerator.currentInner()), fresh);
        QVERIFY(enumerator.isRefreshPending());
        // The id comparison gives the same answer with its arguments swapped, so the announcements
        // alone would not show a mix-up. The recorded texts do: the first must be a fresh record
        // and the second a stored one.
        for (const auto &question : std::as_const(enumerator.equalityQuestions)) {
            QVERIFY2(fresh.contains(question.first), qPrintable(question.first));
            QVERIFY2(stored.contains(question.second), qPrintable(question.second));
        }
        // The live list is the same as before, so a second refresh must add nothing to what was
        // announced.
        QVERIFY(refresh(&enumerator));
        QCOMPARE(announced.seen, expected);
        // Every announced port is the enumerator's own.
        for (const QPointer<DevicePort> &port : std::as_const(announced.ports))
            QCOMPARE(port->parent(), &enumerator);
    }

    void startAnnouncesThePresentPortsAndWaitsForItsFirstPoll()
    {
        TestEnumerator enumerator;
        QCOMPARE(enumerator.refreshInterval(), 15000);
        enumerator.live = QStringList{"a=1", "b=2"};
        Announcements announced(&enumerator);
        QVERIFY(enumerator.start().isSuccessful());
        QCOMPARE(announced.seen, (QStringList{"added a@1", "added b@2"}));
        QCOMPARE(enumerator.queries, 1);
        QVERIFY(enumerator.isRefreshPending());

        // The poll comes from the timer, and the next one is armed again after it.
        enumerator.setRefreshInterval(20);
        // This refresh arms the timer again with the short interval, so the test need not wait for
        // the 15 seconds that applied at the start.
        QVERIFY(refresh(&enumerator));
        enumerator.live << "c=3";
        // No refresh is called by hand here. The wait gives up after five seconds by default, so
        // it passes only if the timer uses the new interval.
        QTRY_COMPARE(announced.seen.size(), 3);
        QCOMPARE(announced.seen.last(), QStringLiteral("added c@3"));
        QVERIFY(enumerator.isRefreshPending());
    }

    void aRefreshWhileStoppedChangesNothing()
    {
        TestEnumerator enumerator;
        enumerator.live = QStringList{"a=1"};
        QVERIFY(enumerator.start().isSuccessful());
        QVERIFY(enumerator.stop().isSuccessful());
        QVERIFY(!enumerator.isRefreshPending());
        Announcements announced(&enumerator);
        enumerator.live = QStringList{"b=2"};
        // The call itself succeeds even on a stopped enumerator; the checks below show that it had
        // no effect.
        QVERIFY(refresh(&enumerator));
        QVERIFY(announced.seen.isEmpty());
        // The list from before the stop is kept, and the new live list has not replaced it.
        QCOMPARE(TestEnumerator::texts(enumerator.currentInner()), QStringList{"a=1"});
        QVERIFY(!enumerator.isRefreshPending());

        // Started again, it announces what is there now; what vanished meanwhile is not removed.
        QVERIFY(enumerator.start().isSuccessful());
        QCOMPARE(announced.seen, QStringList{"added b@2"});
    }

    void listingGivesNewPortsForTheLiveListWithoutAnnouncing()
    {
        TestEnumerator enumerator;
        enumerator.live = QStringList{"a=1", "b=2"};
        Announcements announced(&enumerator);
        const QList<DevicePort *> first = enumerator.getAllDevices();
        const QList<DevicePort *> second = enumerator.getAllDevices();
        QCOMPARE(first.size(), 2);
        QCOMPARE(first.at(1)->portId(), QStringLiteral("b"));
        // Every listing builds its own port objects, so a caller cannot compare ports of two
        // listings by pointer.
        QVERIFY(first.at(0) != second.at(0));
        QVERIFY(announced.seen.isEmpty());
        // A listing must not count as a refresh: if it filled the remembered list, its ports would
        // later be taken for known ones.
        QVERIFY(enumerator.currentInner().isEmpty());
    }

    // A system list that cannot be read is no empty system: devices in the middle of a transfer
    // must not be reported gone.
    void aFailedQueryAnnouncesNothingAndKeepsThePortsItKnows()
    {
        TestEnumerator enumerator;
        enumerator.live = QStringList{"a=1", "b=2"};
        QVERIFY(enumerator.start().isSuccessful());
        Announcements announced(&enumerator);
        MessageCapture capture;

        enumerator.failQuery = true;
        QVERIFY(refresh(&enumerator));
        // The second failure in a row is there for the message count below: the failure is
        // reported once, not at every poll.
        QVERIFY(refresh(&enumerator));
        QVERIFY(announced.seen.isEmpty());
        QCOMPARE(TestEnumerator::texts(enumerator.currentInner()), (QStringList{"a=1", "b=2"}));
        QVERIFY(enumerator.isRefreshPending());
        QCOMPARE(capture.count(QStringLiteral("could not read the system's device list")), 1);
        // A listing has no remembered ports to fall back on and gives an empty list while the
        // query fails.
        QVERIFY(enumerator.getAllDevices().isEmpty());

        // Once the system answers again, the differences since the last good list are announced.
        enumerator.failQuery = false;
        // Compared with the remembered a=1 and b=2, a is gone, c is new and b is unchanged.
        enumerator.live = QStringList{"b=2", "c=3"};
        QVERIFY(refresh(&enumerator));
        QCOMPARE(announced.seen, (QStringList{"removed a@1", "added c@3"}));
    }

    void aFailedQueryAtStartIsCaughtUpByTheFirstGoodPoll()
    {
        TestEnumerator enumerator;
        enumerator.live = QStringList{"a=1"};
        enumerator.failQuery = true;
        Announcements announced(&enumerator);
        MessageCapture capture;
        // A failed first query does not make the start fail. The enumerator runs with nothing
        // remembered, so the first good poll sees a as new.
        QVERIFY(enumerator.start().isSuccessful());
        QVERIFY(announced.seen.isEmpty());
        QCOMPARE(capture.count(QStringLiteral("could not read the system's device list")), 1);
        enumerator.failQuery = false;
        QVERIFY(refresh(&enumerator));
        QCOMPARE(announced.seen, QStringList{"added a@1"});
    }

    void aReceiverThatStopsTheEnumeratorLeavesItStopped()
    {
        TestEnumerator enumerator;
        QVERIFY(enumerator.start().isSuccessful());
        // The stop happens in the middle of a refresh, while its announcements are still going
        // out.
        connect(&enumerator, &DeviceEnumeratorBase::deviceAdded, this, [&enumerator] { enumerator.stop(); });
        enumerator.live = QStringList{"a=1"};
        QVERIFY(refresh(&enumerator));
        QVERIFY(!enumerator.isRunning());
        // The refresh that was interrupted must not arm the timer again on its way out.
        QVERIFY(!enumerator.isRefreshPending());
        // The fresh list is still remembered, although the receiver stopped the enumerator while
        // it was being announced.
        QCOMPARE(TestEnumerator::texts(enumerator.currentInner()), QStringList{"a=1"});
    }

    void aRefreshAskedForInsideARefreshRunsAfterIt()
    {
        TestEnumerator enumerator;
        QVERIFY(enumerator.start().isSuccessful());
        Announcements announced(&enumerator);
        int queriesSeenInside = -1;
        connect(&enumerator, &DeviceEnumeratorBase::deviceAdded, this, [&] {
            // The later refresh announces b and calls this receiver again; without the guard it
            // would ask for yet another refresh.
            if (queriesSeenInside >= 0)
                return;
            enumerator.live = QStringList{"a=1", "b=2"};
            QVERIFY(refresh(&enumerator));
            queriesSeenInside = enumerator.queries;
        });
        const int before = enumerator.queries;
        enumerator.live = QStringList{"a=1"};
        QVERIFY(refresh(&enumerator));
        // The count taken inside is one higher, from the outer refresh alone, so the nested call
        // returned without querying.
        QCOMPARE(queriesSeenInside, before + 1);
        // The postponed refresh has already run when the outer call returns. It compares a=1 with
        // a=1 and b=2, so only b is added.
        QCOMPARE(enumerator.queries, before + 2);
        QCOMPARE(announced.seen, (QStringList{"added a@1", "added b@2"}));
    }
};

FERROW_TEST_MAIN(TestDeviceEnumerator)
#include "tst_deviceenumerator.moc"
