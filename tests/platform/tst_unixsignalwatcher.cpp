/*
 * Checks that Unix signals turn into Qt signals sent from the event loop, that only one watcher
 * can be valid at a time, and that ignoring SIGPIPE turns a write to a closed pipe into an
 * ordinary error.
 */
#include "platform/unixsignalwatcher.h"
#include "tests/support/testmain.h"

#include <csignal>
#include <unistd.h>

class TestUnixSignalWatcher : public QObject
{
    Q_OBJECT

private slots:
    void watchedSignalsArriveFromTheEventLoop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM, as at logout") << int(SIGTERM);
        QTest::newRow("SIGINT, from a terminal") << int(SIGINT);
        QTest::newRow("SIGHUP, when the terminal goes") << int(SIGHUP);
    }

    void watchedSignalsArriveFromTheEventLoop()
    {
        QFETCH(int, signalNumber);
        UnixSignalWatcher watcher;
        QVERIFY(watcher.isValid());
        QVERIFY(watcher.watch(signalNumber));
        QSignalSpy spy(&watcher, &UnixSignalWatcher::signalReceived);
        ::raise(signalNumber);
        ::raise(signalNumber);
        // Nothing is delivered inside the handler itself.
        QCOMPARE(spy.count(), 0);
        // Waits while running the event loop. Two raises must give two emissions, so equal signals
        // may not be merged.
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toInt(), signalNumber);
    }

    void aSecondWatcherIsRefusedWhileTheFirstLives()
    {
        UnixSignalWatcher first;
        // Construction order decides which watcher wins, so this one must come second.
        UnixSignalWatcher second;
        QVERIFY(first.isValid());
        QVERIFY(!second.isValid());
        QVERIFY(!second.watch(SIGTERM));
    }

    void anIgnoredSigpipeLetsAWriteToAClosedPipeFail()
    {
        // SIGPIPE's default action would end the test process at the write below. The setting is
        // process-wide.
        UnixSignalWatcher::ignoreSignal(SIGPIPE);
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        ::close(fds[0]);
        const char byte = 'x';
        QCOMPARE(::write(fds[1], &byte, 1), ssize_t(-1));
        QCOMPARE(errno, EPIPE);
        ::close(fds[1]);
    }
};

FERROW_TEST_MAIN(TestUnixSignalWatcher)
#include "tst_unixsignalwatcher.moc"
