/*
 * Checks the worker that polls a port, emits what it read and writes queued chunks. Most tests use
 * Fixture, whose very long delay leaves poll() as the one source of polls, so the calls and
 * signals of a single poll can be counted exactly. The others start the worker with its real timer
 * to check failure handling, thread affinity and deletion. The link is the worker's parent, so a
 * heap-allocated worker goes with its link unless it is deleted earlier.
 */
#include "devices/links/deviceioworker.h"
#include "tools/simulators/memorydevice.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QPointer>
#include <QSignalSpy>

namespace {
// Long enough that no timed poll comes due while a test drives the polls by hand.
constexpr int ManualPolls = 600000;

// A spy stores one argument list per emission. This keeps the first argument of each, so byte
// counts can be compared as a list in order of emission. The spy is not cleared, so a second call
// also returns the earlier values.
QList<qint64> counts(const QSignalSpy &spy)
{
    QList<qint64> values;
    for (const QList<QVariant> &call : spy)
        values << call.at(0).toLongLong();
    return values;
}
}

class TestDeviceIOWorker : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        MemoryLink link;
        DeviceIOWorker *worker;
        // The worker becomes a child of the link and is deleted by it, so the fixture has no
        // destructor of its own.
        Fixture() : worker(new DeviceIOWorker(&link))
        {
            // Unbuffered mode keeps QIODevice from reading ahead into its own buffer, which would
            // blur the link's count of read calls.
            link.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
            worker->setWorkDelay(ManualPolls);
        }
        // Runs one poll inside the call, so its results can be checked on the next line. The slot
        // is looked up by name at run time: after a rename this would still compile but do nothing
        // except print a warning.
        void poll() { QMetaObject::invokeMethod(worker, "maybeWork", Qt::DirectConnection); }
    };

private slots:
    void defaults()
    {
        MemoryLink link;
        // The worker is declared after its parent and is therefore destroyed first, taking itself
        // off the parent's child list. In the opposite order the parent would delete an object on
        // the stack.
        DeviceIOWorker worker(&link);
        QCOMPARE(worker.parent(), &link);
        QCOMPARE(worker.workDelay(), 20);
        QCOMPARE(worker.forceReadAttempt(), false);
        QCOMPARE(worker.forceReadSize(), 65);
        // The property is read and set as an integer here, 0 and 1, while the getter returns a
        // bool. Both views must agree for code that sets it by name.
        QCOMPARE(worker.property("forceReadAttempt").toInt(), 0);
        QVERIFY(worker.setProperty("forceReadAttempt", 1));
        QCOMPARE(worker.forceReadAttempt(), true);
        QVERIFY(!worker.isRunning());
    }

    void readsWhatThePortHolds()
    {
        Fixture f;
        QSignalSpy read(f.worker, &DeviceIOWorker::dataRead);
        f.poll();
        QCOMPARE(read.count(), 0); // nothing available: no read at all
        QCOMPARE(f.link.readCalls(), 0);

        f.link.feed("abcdef");
        f.poll();
        QCOMPARE(counts(read), QList<qint64>{6});
        // The poll has moved the bytes into the worker, and read() takes them from there: four,
        // then the remaining two.
        QCOMPARE(f.worker->bytesAvailable(), qint64(6));
        QCOMPARE(f.worker->read(4), QByteArray("abcd"));
        QCOMPARE(f.worker->read(10), QByteArray("ef")); // fewer than asked: what there is
        QCOMPARE(f.worker->bytesAvailable(), qint64(0));
    }

    void forcedReadsWithNothingWaitingEmitNothing()
    {
        Fixture f;
        f.worker->setForceReadAttempt(true);
        QSignalSpy read(f.worker, &DeviceIOWorker::dataRead);
        f.poll();
        f.poll();
        // Forcing makes every poll read, even with nothing waiting, so two polls give two read
        // calls but no signal.
        QCOMPARE(f.link.readCalls(), 2);
        QCOMPARE(read.count(), 0);
        f.link.feed(QByteArray(100, 'x'));
        f.poll();
        // A forced read asks for forceReadSize() bytes, 65 by default, so one poll reports 65 of
        // the 100 bytes fed.
        QCOMPARE(counts(read), QList<qint64>{65});
    }

    void wholeChunksAreAllWrittenInOnePollInOrder()
    {
        Fixture f;
        QSignalSpy wrote(f.worker, &DeviceIOWorker::dataWrote);
        f.worker->queueWrite("one");
        f.worker->queueWrite("three");
        f.worker->queueWrite("seven..");
        QCOMPARE(f.worker->pendingWriteBytes(), qint64(15));
        f.poll();
        QCOMPARE(f.link.writes(), (QList<QByteArray>{"one", "three", "seven.."}));
        // Every chunk keeps its own write and its own signal; the three are not merged into one
        // write of 15 bytes.
        QCOMPARE(counts(wrote), (QList<qint64>{3, 5, 7}));
        QCOMPARE(f.worker->pendingWriteBytes(), qint64(0));
    }

    void shortWriteRequeuesTheRestAheadOfLaterChunks()
    {
        MessageCapture log;
        Fixture f;
        QSignalSpy wrote(f.worker, &DeviceIOWorker::dataWrote);
        const QByteArray report = QByteArray(65, 'r');
        f.worker->queueWrite(report);
        f.worker->queueWrite("later");
        // The limit makes the link accept 10 of the 65 bytes. The poll must stop there: going on
        // to "later" would put it in the middle of the report.
        f.link.setWriteLimit(10);
        f.poll();
        QCOMPARE(counts(wrote), QList<qint64>{10});
        QVERIFY(log.contains("device reported 10 written, but 65 was expected. Will requeue remaining data."));
        // 65 - 10 = 55 bytes of the report are back in the queue, ahead of the 5 bytes of "later".
        QCOMPARE(f.worker->pendingWriteBytes(), qint64(55 + 5));

        // Zero lifts the limit, so the next poll writes the remaining 55 bytes in one piece and
        // then the later chunk.
        f.link.setWriteLimit(0);
        f.poll();
        QCOMPARE(f.link.writes(), (QList<QByteArray>{report.left(10), report.mid(10), "later"}));
        QCOMPARE(counts(wrote), (QList<qint64>{10, 55, 5}));
    }

    void readComesBeforeWriteInOnePoll()
    {
        Fixture f;
        QList<QString> order;
        connect(f.worker, &DeviceIOWorker::dataRead, [&]() { order << "read"; });
        connect(f.worker, &DeviceIOWorker::dataWrote, [&]() { order << "wrote"; });
        f.worker->queueWrite("ping");
        f.link.feed("pong");
        f.poll();
        QCOMPARE(order, (QList<QString>{"read", "wrote"}));
    }

    void failedWriteIsReportedOnceAndPollingStops()
    {
        // A port that refuses every write used to be retried each poll for ever, one pair of
        // warnings per poll and nothing telling the device.
        MessageCapture log;
        MemoryLink link;
        link.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        link.setWriteFailure(QStringLiteral("Input/output error"));
        auto *worker = new DeviceIOWorker(&link);
        // This test needs the real timer, since it checks that polling stops by itself. A delay of
        // 1 gives a retry plenty of chances during the wait below.
        worker->setWorkDelay(1);
        QSignalSpy wrote(worker, &DeviceIOWorker::dataWrote);
        QSignalSpy failed(worker, &DeviceIOWorker::ioFailed);
        worker->queueWrite("chunk");
        // A second chunk shows that the failure ends the poll: it is neither tried nor lost, and
        // its 4 bytes are part of the 9 still pending.
        worker->queueWrite("next");
        worker->start();
        QVERIFY(failed.wait(2000));
        QTest::qWait(50); // fifty polls' worth
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Input/output error"));
        QCOMPARE(log.count("DeviceIOWorker:error: \"Input/output error\""), 1);
        QCOMPARE(log.count("device reported -1 written, but 5 was expected."), 1);
        QCOMPARE(wrote.count(), 0);
        QVERIFY(!worker->isPolling());
        QCOMPARE(worker->pendingWriteBytes(), qint64(9)); // the whole chunk is back at the head
    }

    void failedReadIsReportedOnceAndPollingStops()
    {
        Fixture f;
        // Nothing is waiting on the link, so without forcing the poll would skip the read and the
        // failure would not show.
        f.worker->setForceReadAttempt(true);
        f.link.setReadFailure(QStringLiteral("Input/output error"));
        QSignalSpy failed(f.worker, &DeviceIOWorker::ioFailed);
        QSignalSpy read(f.worker, &DeviceIOWorker::dataRead);
        f.poll();
        f.poll();
        QCOMPARE(failed.count(), 1);
        // The second poll did not touch the port again, so the stop also holds for a poll that is
        // invoked directly.
        QCOMPARE(f.link.readCalls(), 1);
        QCOMPARE(read.count(), 0);
    }

    void pollsRunOnTheOwningThreadAndGoOnAfterQuit()
    {
        MemoryLink link;
        link.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        auto *worker = new DeviceIOWorker(&link);
        worker->setWorkDelay(1);
        QThread *pollThread = nullptr;
        // A direct connection runs the lambda on whichever thread emits the signal, which is what
        // the test wants to learn. A queued one would run it on the worker's own thread and hide
        // the difference.
        connect(
            worker, &DeviceIOWorker::dataRead, worker, [&]() { pollThread = QThread::currentThread(); },
            Qt::DirectConnection);
        worker->start();
        link.feed("x");
        QTRY_VERIFY(pollThread != nullptr);
        QCOMPARE(pollThread, QThread::currentThread());

        worker->quit();
        QVERIFY(worker->wait(2000));
        // The thread has ended but the polls belong to this thread: they go on until deletion.
        pollThread = nullptr;
        link.feed("y");
        QTRY_VERIFY(pollThread != nullptr);
        // Deleted by hand so that no further poll can write to pollThread, a local the lambda
        // refers to, while the test unwinds.
        delete worker;
    }

    void deletingARunningWorkerEndsItsThreadFirst()
    {
        // A device deleted while open takes its port and the worker with it; a QThread destroyed
        // while running aborts the whole program.
        auto *link = new MemoryLink;
        link->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        QPointer<DeviceIOWorker> worker = new DeviceIOWorker(link);
        worker->start();
        QTRY_VERIFY(worker->isRunning());
        delete link;
        // Checked without waiting: deleting the parent deletes the worker within the same call.
        QVERIFY(worker.isNull());
    }

    void finishedThreadDeletesTheWorker()
    {
        MemoryLink link;
        link.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        QPointer<DeviceIOWorker> worker = new DeviceIOWorker(&link);
        // The deferred deletion needs a turn of the event loop on the thread that owns the worker,
        // so the last check has to wait. Deleting it early also removes it from the link's
        // children, so it is not deleted twice.
        connect(worker.data(), &QThread::finished, worker.data(), &QObject::deleteLater);
        worker->start();
        QTRY_VERIFY(worker->isRunning());
        worker->quit();
        QTRY_VERIFY(worker.isNull());
    }
};

FERROW_TEST_MAIN(TestDeviceIOWorker)
#include "tst_deviceioworker.moc"
