/*
 * Tests the base class of the transfers through ProbeWorker, which opens its protected operations
 * so that a test can set a direction, open a file, move bytes and finish by hand. The order
 * matters: the direction comes before openFile(), and the signal spies are attached before any
 * step that may finish the worker. A finish is usually reported within the call that causes it, a
 * device error a turn later, and the worker then deletes itself. Tests whose worker has not
 * finished delete it themselves.
 */
#include "core/errorprovider.h"
#include "devices/transfers/devicetransferworker.h"
#include "tools/simulators/memorydevice.h"
#include "tests/support/devices/transferfolder.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>

#include <sys/stat.h>

// The base with its protected operations opened up, and a count of how often it is handed data.
class ProbeWorker : public DeviceTransferWorker
{
    Q_OBJECT
public:
    // The worker works on the device without being handed a file or direction, so a test can also
    // check what happens when those steps are left out.
    explicit ProbeWorker(Device *device) : DeviceTransferWorker(device) { }

    using DeviceTransferWorker::fileDevice;
    using DeviceTransferWorker::finishWithFailure;
    using DeviceTransferWorker::finishWithSuccess;
    using DeviceTransferWorker::openFile;
    using DeviceTransferWorker::readFromDevice;
    using DeviceTransferWorker::setDirection;
    using DeviceTransferWorker::setTotalSize;
    using DeviceTransferWorker::setTransferred;
    using DeviceTransferWorker::writeToDevice;
    using DeviceTransferWorker::writeToFile;

    // Both counters are read right after a step or once the event loop has run, to tell exactly
    // one callback from none or several.
    int dataCalls = 0;
    int writesFinished = 0;
    // Bytes left unread on each call, as a worker waiting for a whole packet leaves them.
    int consumePerCall = 0;

protected:
    // By default this counts the call and leaves the bytes in the buffer, which is the state the
    // dispatch tests need. With consumePerCall set it takes at most that many bytes, and no more
    // than are available.
    void deviceHasData(int available) override
    {
        ++dataCalls;
        // Stops a runaway loop of calls so the test reports it instead of hanging.
        if (dataCalls > 1000) {
            readFromDevice(-1);
            return;
        }
        if (consumePerCall > 0)
            readFromDevice(qMin(available, consumePerCall));
    }
    // Its arguments are ignored; the tests care how often a write is reported complete, not about
    // the byte counts.
    void deviceFinishedWriting(int, int) override { ++writesFinished; }
};

class TestDeviceTransferWorker : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    // One folder serves the whole class. Names such as "target" and "send" come back in many
    // tests, so a test that depends on earlier content sets it up itself.
    TransferFolder m_files;

private slots:
    // The timeout is static, and the silent-device test cuts it to 100 ms. Without this reset that
    // value would carry over into whatever test runs next.
    void init() { DeviceTransferWorker::setDefaultIdleTimeout(DeviceTransferWorker::DefaultIdleTimeoutMs); }

    // A missing direction is an error of the caller, not of the transfer: it comes back in the
    // result, no finish is emitted, and the worker stays usable until it is deleted here.
    void openingWithoutADirectionKeepsTheWorkerRunning()
    {
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        QSignalSpy finished(worker, &DeviceTransferWorker::finished);
        const StatusResult result = worker->openFile(m_files.path("none"));
        QCOMPARE(result.errorCode(), QStringLiteral("DTW_005"));
        QVERIFY(!worker->isFinished());
        QCOMPARE(finished.count(), 0);
        delete worker;
    }

    void filesThatCannotBeSentFinishTheWorker_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("code");
        QTest::newRow("a missing file") << QByteArray() << false << "DTW_001";
        QTest::newRow("an empty file") << QByteArray() << true << "DTW_006";
    }

    void filesThatCannotBeSentFinishTheWorker()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(QString, code);
        // The missing-file row must remove the file, since an earlier row or test may have left
        // one under this name.
        if (exists)
            m_files.writeFile("send", content);
        else
            QFile::remove(m_files.path("send"));
        MemoryDevice device;
        QPointer<ProbeWorker> worker = new ProbeWorker(&device);
        QSignalSpy finished(worker.data(), &DeviceTransferWorker::finished);
        QSignalSpy errors(worker.data(), &DeviceTransferWorker::errorOccurred);
        worker->setDirection(FileTransfer::Send);
        QCOMPARE(worker->openFile(m_files.path("send")).errorCode(), code);
        // openFile() has already emitted both signals when it returns, and the same code is in its
        // result. The deletion alone is deferred, so the test waits for that at the end.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).value<StatusResult>().errorCode(), code);
        QTRY_VERIFY(worker.isNull());
    }

    void aReadOnlyFileCanBeSent()
    {
        m_files.writeFile("readonly", "data");
        // Leaves the owner read access alone, so an open for reading and writing would be refused
        // for an ordinary user.
        QFile::setPermissions(m_files.path("readonly"), QFile::ReadOwner);
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        worker->setDirection(FileTransfer::Send);
        QVERIFY(worker->openFile(m_files.path("readonly")).isSuccessful());
        QVERIFY(!worker->isFinished());
        delete worker;
    }

    void aFailedReceiveKeepsTheEarlierFileAndLeavesNoPartOne()
    {
        m_files.writeFile("target", "earlier");
        MemoryDevice device;
        QPointer<ProbeWorker> worker = new ProbeWorker(&device);
        worker->setDirection(FileTransfer::Receive);
        QVERIFY(worker->openFile(m_files.path("target")).isSuccessful());
        // Opening for receive must leave the target as it is; new data goes to a partial file
        // beside it until the transfer succeeds.
        QCOMPARE(m_files.readFile("target"), QByteArray("earlier"));
        worker->writeToFile("partial new data");
        worker->cancel(QStringLiteral("test"));
        // cancel() has dropped the partial file by the time it returns, so these checks need no
        // wait.
        QCOMPARE(m_files.readFile("target"), QByteArray("earlier"));
        QCOMPARE(m_files.partialFiles(), QStringList());
        QTRY_VERIFY(worker.isNull());
    }

    void aSuccessfulReceiveReplacesTheEarlierFile()
    {
        // The earlier content is longer than the new one on purpose. Writing over it in place
        // would leave its tail behind "new".
        m_files.writeFile("target", "earlier content that is longer");
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        QSignalSpy finished(worker, &DeviceTransferWorker::finished);
        worker->setDirection(FileTransfer::Receive);
        QVERIFY(worker->openFile(m_files.path("target")).isSuccessful());
        worker->writeToFile("new");
        worker->finishWithSuccess(-1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(m_files.readFile("target"), QByteArray("new"));
        QCOMPARE(m_files.partialFiles(), QStringList());
    }

    void aReceiveThatCannotReplaceItsTargetFails()
    {
        // A directory that is not empty stands where the file should go, so neither a rename over
        // it nor a plain removal can make room.
        QVERIFY(QDir(m_files.folder()).mkpath("adirectory/inside"));
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
        worker->setDirection(FileTransfer::Receive);
        // Opening succeeds because it touches the partial file and not the target. The conflict
        // shows up at the final replacement, which reports DTW_003 and still removes the partial
        // file.
        QVERIFY(worker->openFile(m_files.path("adirectory")).isSuccessful());
        worker->writeToFile("data");
        worker->finishWithSuccess(-1);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).value<StatusResult>().errorCode(), QStringLiteral("DTW_003"));
        QCOMPARE(m_files.partialFiles(), QStringList());
    }

    void cancelWithoutAReasonSaysNoneSpecified()
    {
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
        worker->cancel();
        QCOMPARE(errors.count(), 1);
        const StatusResult result = errors.at(0).at(0).value<StatusResult>();
        QCOMPARE(result.errorCode(), QStringLiteral("DTW_004"));
        // The end of the text is compared, so the reason given for an empty argument stays visible
        // to the user whatever precedes it.
        QVERIFY(result.errorString().endsWith(QStringLiteral("with reason: 'None specified'")));
    }

    // Device error, cancel, a protocol failure and late data all arrive: one finish only.
    void aWorkerFinishesExactlyOnce()
    {
        MemoryDevice device;
        QPointer<ProbeWorker> worker = new ProbeWorker(&device);
        QSignalSpy finished(worker.data(), &DeviceTransferWorker::finished);
        QSignalSpy errors(worker.data(), &DeviceTransferWorker::errorOccurred);
        // The device error is the first cause but is delivered on a later turn, while the calls
        // below run at once. The result must still be DTW_007 and not the DTW_004 of a cancel, so
        // the first cause wins.
        device.failLink(ErrorProvider::Helper().Warning(QStringLiteral("CCO_014"), QStringLiteral("test"),
                                                        {1, QStringLiteral("gone")}));
        worker->cancel(QStringLiteral("user"));
        worker->finishWithFailure(ErrorProvider::Helper().Warning(QStringLiteral("DMW_001"), QStringLiteral("t")), -1);
        worker->finishWithSuccess(0);
        // Remembered so that the late data can be shown to cause no further call. By the time of
        // the check the worker may already be deleted, which is just as good.
        const int callsBefore = worker->dataCalls;
        device.feed("late data");
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).value<StatusResult>().errorCode(), QStringLiteral("DTW_007"));
        QVERIFY(worker.isNull() || worker->dataCalls == callsBefore);
        QTRY_VERIFY(worker.isNull());
    }

    void aDeviceErrorFinishesOnTheNextTurn()
    {
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        QSignalSpy finished(worker, &DeviceTransferWorker::finished);
        QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
        const StatusResult cause = ErrorProvider::Helper().Warning(QStringLiteral("CCO_014"), QStringLiteral("test"));
        device.failLink(cause);
        // Nothing is emitted inside failLink(), so code that is in the middle of using the worker
        // when the link fails does not have it finish underneath.
        QCOMPARE(finished.count(), 0);
        QTRY_COMPARE(finished.count(), 1);
        const StatusResult result = errors.at(0).at(0).value<StatusResult>();
        QCOMPARE(result.errorCode(), QStringLiteral("DTW_007"));
        // The transfer wraps the cause in its own code and keeps the original as the inner result,
        // so the reason for the failure is not lost.
        QCOMPARE(result.innerResult().errorCode(), QStringLiteral("CCO_014"));
    }

    // A worker waiting for a whole packet leaves bytes in the buffer: it is asked again only
    // when something new happens, never in a loop.
    void waitingBytesAreDispatchedOncePerPush()
    {
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        device.feed("abc");
        QTRY_COMPARE(worker->dataCalls, 1);
        // The three bytes are still unread. A worker that was called again just because the buffer
        // is not empty would count further calls during this wait.
        QTest::qWait(20);
        QCOMPARE(worker->dataCalls, 1);
        device.feed("d");
        QTRY_COMPARE(worker->dataCalls, 2);
        // Nothing was consumed, so "abc" and "d" are both still there: 3 + 1 = 4 bytes.
        QCOMPARE(device.bytesInBuffer(), qint64(4));
        delete worker;
    }

    void dataArrivingDuringAWriteIsHandedOverWhenTheWriteCompletes()
    {
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        worker->setDirection(FileTransfer::Send);
        QCOMPARE(worker->writeToDevice("packet"), 6);
        // One write may be outstanding at a time. The second is refused with 0 and does not reach
        // the device, so the caller has to offer it again after the completion.
        QCOMPARE(worker->writeToDevice("second"), 0);
        QCOMPARE(device.written(), QByteArray("packet"));
        // The answer overtakes the write's completion, as a fast device's does.
        device.link()->feed("\x06");
        QTRY_COMPARE(worker->writesFinished, 1);
        // The answer that came in during the write is handed over when the write completes, once
        // and not a second time.
        QCOMPARE(worker->dataCalls, 1);
        delete worker;
    }

    void aDeviceThatReportsMoreThanWrittenStillCompletesTheWrite()
    {
        MessageCapture capture;
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        worker->setDirection(FileTransfer::Send);
        worker->writeToDevice("ab");
        QTRY_COMPARE(worker->writesFinished, 1);
        // No write is outstanding now, so this stray byte must not count as a completion. The
        // total of 2 below shows that it did not.
        QMetaObject::invokeMethod(worker, "deviceWrote", Q_ARG(int, 1));
        worker->writeToDevice("xy");
        // Two bytes were sent and five are reported. The surplus is logged and the write still
        // counts as complete; waiting for an exact match would leave the worker stuck. The call is
        // direct because both sides are on one thread.
        QMetaObject::invokeMethod(worker, "deviceWrote", Q_ARG(int, 5));
        QCOMPARE(worker->writesFinished, 2);
        QVERIFY(capture.contains(QStringLiteral("device wrote more data than expected")));
        delete worker;
    }

    void progressCountsOnlyPositiveIncrements()
    {
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        QSignalSpy progress(worker, &DeviceTransferWorker::transferProgress);
        worker->setTotalSize(100);
        // The argument is an amount to add, not a new total. Zero and negative amounts change
        // nothing and emit no progress, so the 40 added next gives exactly 40.
        worker->setTransferred(0);
        worker->setTransferred(-5);
        QCOMPARE(progress.count(), 0);
        worker->setTransferred(40);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toInt(), 40);
        QCOMPARE(progress.at(0).at(1).toInt(), 100);
        QCOMPARE(progress.at(0).at(2).toDouble(), 0.0); // within the first second
        QCOMPARE(worker->transferred(), qint64(40));
        delete worker;
    }

    void theRateIsBytesOverTheTimeSinceTheFirstBytes()
    {
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        QElapsedTimer clock;
        // The first bytes start the worker's rate clock. The test's own clock starts just after
        // it, so the two run almost in step.
        worker->setTransferred(1000);
        clock.start();
        QTest::qWait(1500);
        worker->setTransferred(2000);
        const double seconds = clock.nsecsElapsed() / 1e9;
        // Not 3000 bytes over one whole second: the half second counts.
        QVERIFY2(worker->transferRate() <= 3000 / 1.5 + 1, qPrintable(QString::number(worker->transferRate())));
        // The lower bound uses the time really measured, so a slow machine that waits longer than
        // 1.5 seconds does not fail the test. The extra 0.1 second covers the gap between the two
        // clocks.
        QVERIFY2(worker->transferRate() >= 3000 / (seconds + 0.1), qPrintable(QString::number(worker->transferRate())));
        delete worker;
    }

    void aReceivedFileGetsTheModeOfAPlainWrite_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("earlierMode");
        QTest::addColumn<int>("mode");
        // A plain write creates files with 0666 less the umask: 0666 without 022 is 0644, and
        // without 027 it is 0640. An earlier mode of -1 means that no file exists beforehand.
        QTest::newRow("a new file under umask 022 is readable by all") << 022 << -1 << 0644;
        QTest::newRow("a new file under umask 027 is readable by the group") << 027 << -1 << 0640;
        // A new file under this umask would get 0644, so 0604 can only come from the file being
        // replaced.
        QTest::newRow("a replaced file keeps its mode") << 022 << 0604 << 0604;
    }

    void aReceivedFileGetsTheModeOfAPlainWrite()
    {
        QFETCH(int, umask);
        QFETCH(int, earlierMode);
        QFETCH(int, mode);
        // The umask belongs to the whole process, so the old value is kept and put back once the
        // receive is done.
        const mode_t saved = ::umask(mode_t(umask));
        QFile::remove(m_files.path("target"));
        if (earlierMode >= 0) {
            m_files.writeFile("target", "earlier");
            // Set with chmod because the mode given at creation is cut down by the umask, whereas
            // chmod applies it as it stands.
            QCOMPARE(::chmod(QFile::encodeName(m_files.path("target")).constData(), mode_t(earlierMode)), 0);
        }
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        worker->setDirection(FileTransfer::Receive);
        // Kept in a variable and checked after the umask is restored: a failing QVERIFY returns at
        // once and would leave the changed umask to later tests.
        const bool opened = worker->openFile(m_files.path("target")).isSuccessful();
        worker->writeToFile("new");
        worker->finishWithSuccess(-1);
        ::umask(saved);
        QVERIFY(opened);
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(m_files.path("target")).constData(), &info), 0);
        // The mask drops the file type bits, leaving the permission and special bits to compare.
        QCOMPARE(int(info.st_mode & 07777), mode);
    }

    void partialFilesLeftByACrashAreRemovedAtTheNextReceiveOfTheirTarget()
    {
        // Three names that differ in one respect each: a leftover of this target, a leftover of
        // another target, and a file that starts alike but lacks the .part ending. The first alone
        // may be removed.
        m_files.writeFile(".target.Ab12Cd.part", "left by a crash");
        m_files.writeFile(".other.Ab12Cd.part", "another target's");
        m_files.writeFile(".target.notours", "not a partial file");
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        worker->setDirection(FileTransfer::Receive);
        QVERIFY(worker->openFile(m_files.path("target")).isSuccessful());
        worker->writeToFile("new");
        worker->finishWithSuccess(-1);
        QCOMPARE(m_files.readFile("target"), QByteArray("new"));
        QCOMPARE(m_files.partialFiles(), QStringList{".other.Ab12Cd.part"});
        QCOMPARE(m_files.readFile(".target.notours"), QByteArray("not a partial file"));
        // Other tests expect the shared folder to hold no partial files, so the one kept on
        // purpose is removed here.
        QFile::remove(m_files.path(".other.Ab12Cd.part"));
    }

    void aFileWriteThatFailsEndsTheReceive()
    {
        m_files.writeFile("target", "earlier");
        MemoryDevice device;
        QPointer<ProbeWorker> worker = new ProbeWorker(&device);
        QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
        worker->setDirection(FileTransfer::Receive);
        QVERIFY(worker->openFile(m_files.path("target")).isSuccessful());
        worker->writeToFile("first");
        // Closing the file behind the worker's back makes the next write fail, much as a full disk
        // would, without needing one.
        worker->fileDevice()->close();
        // The failed write returns 0 and has already finished the worker: the error is recorded
        // and the partial file is gone before the next line runs.
        QCOMPARE(worker->writeToFile("second"), qint64(0));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).value<StatusResult>().errorCode(), QStringLiteral("CGN_010"));
        QCOMPARE(m_files.readFile("target"), QByteArray("earlier"));
        QCOMPARE(m_files.partialFiles(), QStringList());
        QTRY_VERIFY(worker.isNull());
    }

    void aSuccessWithTheWrongCountOnlyLogs()
    {
        MessageCapture capture;
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        QSignalSpy finished(worker, &DeviceTransferWorker::finished);
        worker->setTotalSize(10);
        worker->setTransferred(4);
        // Four of ten bytes are accounted for, yet the caller's word is taken: the transfer counts
        // as a success and the mismatch goes to the log. The expected message is matched letter
        // for letter.
        worker->finishWithSuccess(-1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QVERIFY(capture.contains(QStringLiteral("file transfer ended successfuly with invalid progress: 4 / 10")));
    }

    void aSilentDeviceEndsTheTransfer()
    {
        m_files.writeFile("target", "earlier");
        // Set before the worker is made. No data is fed at all, so the timeout has to run from the
        // start of the transfer and not from a first byte.
        DeviceTransferWorker::setDefaultIdleTimeout(100);
        MemoryDevice device;
        auto *worker = new ProbeWorker(&device);
        QSignalSpy errors(worker, &DeviceTransferWorker::errorOccurred);
        worker->setDirection(FileTransfer::Receive);
        QVERIFY(worker->openFile(m_files.path("target")).isSuccessful());
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).value<StatusResult>().errorCode(), QStringLiteral("CCS_001"));
        QCOMPARE(m_files.readFile("target"), QByteArray("earlier"));
        QCOMPARE(m_files.partialFiles(), QStringList());
    }
};

FERROW_TEST_MAIN(TestDeviceTransferWorker)
#include "tst_devicetransferworker.moc"
