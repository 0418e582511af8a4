/*
 * Checks a watcher that logs when watched objects are created and destroyed, and how long they
 * lived. Objects reach it through watch() or through the static watchObject(), which uses the
 * current instance. The tests need one another's watchers gone, because the first live watcher is
 * the instance and its destruction resets that to null.
 */
#include "core/zombiewatcher.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

class TestZombieWatcher : public QObject
{
    Q_OBJECT

private slots:
    void nullSafeWithoutInstance()
    {
        QCOMPARE(ZombieWatcher::Instance(), nullptr);
        QObject object;
        ZombieWatcher::watchObject(&object); // no watcher: nothing happens
    }

    void inactiveWatchesNothing()
    {
        MessageCapture capture;
        ZombieWatcher watcher;
        auto *object = new QObject;
        watcher.watch(object);
        delete object;
        QVERIFY(watcher.entries().isEmpty());
        QVERIFY(!capture.contains(QStringLiteral("ZombieWatcher")));
    }

    void activeReportsLifetime()
    {
        MessageCapture capture;
        ZombieWatcher watcher;
        QCOMPARE(ZombieWatcher::Instance(), &watcher);
        watcher.setActive(true);
        auto *timer = new QTimer;
        ZombieWatcher::watchObject(timer);
        QCOMPARE(watcher.entries().size(), 1);
        QVERIFY(capture.contains(QStringLiteral("ZombieWatcher: watching: \"QTimer\"")));
        QTest::qWait(150);
        delete timer;
        QVERIFY(watcher.entries().isEmpty());
        const LogItem line = capture.find(QStringLiteral("ZombieWatcher: destroyed: \"QTimer\""));
        QVERIFY(line.message().contains(QStringLiteral("was alive for:")));
        QVERIFY(line.message().endsWith(QStringLiteral("ms")));
        // Takes the text behind the marker and then its first word, so "152 ms" gives 152. The
        // lower bound sits a little under the 150 ms wait to allow for timer tolerance, the upper
        // one leaves room for a slow machine.
        const int ms = line.message().section(QStringLiteral("was alive for: "), 1).section(' ', 0, 0).toInt();
        QVERIFY(ms >= 140 && ms < 5000);
    }

    void secondWatcherWarns()
    {
        MessageCapture capture;
        ZombieWatcher first;
        ZombieWatcher second;
        // The later watcher only causes a warning; the first one stays the instance.
        QCOMPARE(ZombieWatcher::Instance(), &first);
        QVERIFY(capture.contains(QStringLiteral("ZombieWatcher::setInstance: already set")));
    }

    void destroyedWatcherListsSurvivors()
    {
        MessageCapture capture;
        // Declared outside the inner block so that it outlives the watcher.
        QObject survivor;
        {
            ZombieWatcher watcher;
            watcher.setActive(true);
            watcher.watch(&survivor);
            // Drops what was logged when watching began, so the "since:" line can only come from
            // the watcher's destruction.
            capture.clear();
        }
        QVERIFY(capture.contains(QStringLiteral("since:")));
        QCOMPARE(ZombieWatcher::Instance(), nullptr);
    }

    void otherIds()
    {
        QMap<QString, QVariant> ids;
        ids.insert(QStringLiteral("b"), 2);
        ids.insert(QStringLiteral("a"), QStringLiteral("x"));
        // QMap iterates in key order, so a comes before b although it was inserted later.
        QCOMPARE(ZombieWatcher::otherIdsString(ids), QStringLiteral("{ a: x, b: 2 }"));
        QCOMPARE(ZombieWatcher::otherIdsString({}), QStringLiteral("{  }"));
    }
};

FERROW_TEST_MAIN(TestZombieWatcher)
#include "tst_zombiewatcher.moc"
