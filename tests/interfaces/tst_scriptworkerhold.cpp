/*
 * Checks how long a transfer worker made by a script lives while the script engine collects
 * garbage. Each test builds a fixture with its own engine and an open memory device, runs script
 * text that creates a worker, and then finds that worker from C++ as a child of the device. A
 * started worker has to survive collection until it finishes, an idle one is let go once its
 * device closes, and either ends with its device. Collection and deferred deletion are forced by
 * hand, since no event loop runs between the steps.
 */
#include "core/errorprovider.h"
#include "devices/transfers/devicetransferworker.h"
#include "interfaces/scriptworkerhold.h"
#include "tools/simulators/memorydevice.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QFile>
#include <QPointer>
#include <QScriptEngine>
#include <QSignalSpy>
#include <QTemporaryDir>

// A worker a script can start and the test can finish, standing in for the protocol workers.
class HeldWorker : public DeviceTransferWorker
{
    Q_OBJECT
public:
    // The worker has to end up as a child of this device, because Fixture::worker() looks for it
    // there.
    explicit HeldWorker(Device *device) : DeviceTransferWorker(device) { }

    // Q_INVOKABLE makes the method callable from script text. It returns false when the file
    // cannot be opened.
    Q_INVOKABLE bool beginSend(const QString &fileName)
    {
        setDirection(FileTransfer::Send);
        return openFile(fileName).isSuccessful();
    }
    // Neither a slot nor invokable, so scripts cannot call it and the C++ test decides when the
    // transfer ends.
    void succeed() { finishWithSuccess(-1); }
};

namespace {
QScriptValue heldWorkerConstructor(QScriptContext *context, QScriptEngine *engine)
{
    // The constructor test compares this text literally with the captured warning, so both must
    // change together.
    return constructScriptTransferWorker<Device, HeldWorker>(
        context, engine, "Script cosntructor for HeldWorker expects a device to be passed to it.");
}

// Collects until the object is gone. The collector may keep an object for a round when a stale
// reference is still on the stack, so it is asked repeatedly.
template<typename T> bool collectedWithin(QScriptEngine &engine, const QPointer<T> &object, int timeoutMs = 10000)
{
    // An object that is already gone returns true at once. Otherwise the rounds go on until it is
    // deleted or the time is up.
    QElapsedTimer timer;
    timer.start();
    while (!object.isNull() && timer.elapsed() < timeoutMs) {
        engine.collectGarbage();
        // deleteLater only posts an event, and processEvents called outside a running loop may
        // leave it waiting, so deferred deletions are delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return object.isNull();
}
} // namespace

class TestScriptWorkerHold : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    QTemporaryDir m_dir;
    QString m_sendFile;

    // A script engine with the worker constructor and a device that only the script refers to.
    struct Fixture
    {
        QScriptEngine engine;
        // Observes without owning: it turns null when the engine, or a test, deletes the device.
        QPointer<MemoryDevice> device;

        Fixture()
        {
            engine.globalObject().setProperty(QStringLiteral("HeldWorker"),
                                              engine.newFunction(heldWorkerConstructor, 1));
            auto *created = new MemoryDevice;
            device = created;
            QVERIFY(created->open(QStringLiteral("memory")).isSuccessful());
            // Under AutoOwnership an object without a parent is deleted when its wrapper is
            // collected. This global property is the one script reference at the start, so setting
            // it to null leaves the device to the collector.
            engine.globalObject().setProperty(QStringLiteral("device"),
                                              engine.newQObject(created, QScriptEngine::AutoOwnership));
        }
        // A script error is logged and its value returned, but the test does not fail by itself;
        // callers have to check the result they expected.
        QScriptValue run(const QString &code)
        {
            const QScriptValue value = engine.evaluate(code);
            if (engine.hasUncaughtException())
                qWarning() << "script failed:" << value.toString();
            return value;
        }
        // Gives null once the device is gone. Each test creates at most one worker, so the first
        // child found is the right one.
        HeldWorker *worker() const { return device ? device->findChild<HeldWorker *>() : nullptr; }
    };

private slots:
    void initTestCase()
    {
        m_sendFile = m_dir.filePath(QStringLiteral("send.bin"));
        QFile file(m_sendFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when this function returns, before a test opens it for
        // sending.
        file.write(QByteArray(64, 'x'));
    }

    void aRunningWorkerTheScriptDroppedKeepsRunningUntilItFinishes()
    {
        Fixture fixture;
        // The variable lives inside a function that has ended, and the device's global is set to
        // null, so the script keeps no reference to either object.
        fixture.run(QStringLiteral("(function() { var w = new HeldWorker(device); w.beginSend('%1'); })();"
                                   "device = null;")
                        .arg(m_sendFile));
        QPointer<HeldWorker> worker = fixture.worker();
        QVERIFY(worker);
        QVERIFY(worker->direction() == FileTransfer::Send);

        // Neither the worker nor the device under it may go while the transfer runs.
        for (int round = 0; round < 5; ++round) {
            // These are the steps with which collectedWithin gets rid of an object. Here five
            // rounds of them must change nothing.
            fixture.engine.collectGarbage();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        QVERIFY(worker);
        QVERIFY(fixture.device);

        QSignalSpy finished(worker.data(), &DeviceTransferWorker::finished);
        worker->succeed();
        // The signal arrives within succeed() itself, while the worker's own deletion may come
        // later and is waited for below.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QTRY_VERIFY(worker.isNull());
        // Finished, the device is the script engine's again, and nothing refers to it any more.
        QVERIFY(collectedWithin(fixture.engine, fixture.device));
    }

    // Scripts see a worker's direction as a plain number: 0 before it starts, 1 sending.
    void scriptsReadAWorkersDirectionAsANumber()
    {
        Fixture fixture;
        const QString probe = QStringLiteral("typeof w.direction + ':' + w.direction");
        // Declared at the top level, w becomes a global and can still be read by the evaluations
        // that follow.
        fixture.run(QStringLiteral("var w = new HeldWorker(device);"));
        // The typeof part matters: an enum passed on as an opaque object would fail here, even if
        // its text looked like a number.
        QCOMPARE(fixture.run(probe).toString(), QStringLiteral("number:0"));
        fixture.run(QStringLiteral("w.beginSend('%1');").arg(m_sendFile));
        QCOMPARE(fixture.run(probe).toString(), QStringLiteral("number:1"));
        QVERIFY(fixture.worker());
        // Ends the transfer so that no running worker is left when the fixture is destroyed.
        fixture.worker()->succeed();
    }

    void aWorkerThatNeverStartedIsLetGoWhenItsDeviceCloses()
    {
        Fixture fixture;
        fixture.run(QStringLiteral("(function() { new HeldWorker(device); })();"));
        QPointer<HeldWorker> worker = fixture.worker();
        QVERIFY(worker);
        // Closing is what releases this worker. It was never started, so no finish would come to
        // do it.
        QVERIFY(fixture.device->close().isSuccessful());
        QVERIFY(collectedWithin(fixture.engine, worker));
        // The script's global still refers to the device, so the same collections must leave it
        // alone.
        QVERIFY(fixture.device);
    }

    void aHeldWorkerStillEndsWithItsDevice()
    {
        Fixture fixture;
        fixture.run(QStringLiteral("var w = new HeldWorker(device); w.beginSend('%1');").arg(m_sendFile));
        QPointer<HeldWorker> worker = fixture.worker();
        QVERIFY(worker);
        // Deleted from C++ while the script still refers to both objects. The worker is a child of
        // the device and goes in the same call, so the next check needs no waiting.
        delete fixture.device.data();
        QVERIFY(worker.isNull());
        // The script's wrapper now wraps nothing; collecting it deletes nothing twice.
        fixture.run(QStringLiteral("w = null;"));
        fixture.engine.collectGarbage();
    }

    void constructorsWithoutADeviceMakeNoWorker_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("warning");
        const QString expects =
            QStringLiteral("Script cosntructor for HeldWorker expects a device to be passed to it.");
        // An empty argument turns the script text into "HeldWorker()", a call with nothing passed.
        QTest::newRow("no argument") << QString() << expects;
        QTest::newRow("a number") << QStringLiteral("5") << expects;
        QTest::newRow("a text") << QStringLiteral("'/dev/ttyS0'") << expects;
        // An object of the wrong kind gets a different warning from a missing or plain value.
        QTest::newRow("an object that is not a device")
            << QStringLiteral("worker_host")
            << QStringLiteral("Script cosntructor received an object, but it was not a device.");
    }

    void constructorsWithoutADeviceMakeNoWorker()
    {
        QFETCH(QString, argument);
        QFETCH(QString, warning);
        Fixture fixture;
        // Lives on the stack and is wrapped with the default Qt ownership, so the engine does not
        // try to delete it.
        QObject notADevice;
        fixture.engine.globalObject().setProperty(QStringLiteral("worker_host"),
                                                  fixture.engine.newQObject(&notADevice));
        MessageCapture capture;
        // Called without "new", so the result is whatever the constructor function returns, and a
        // refusal shows as a value that is no QObject.
        const QScriptValue made = fixture.run(QStringLiteral("HeldWorker(%1)").arg(argument));
        QVERIFY(!made.isQObject());
        QVERIFY(!fixture.worker());
        QCOMPARE(capture.count(warning), 1);
    }
};

FERROW_TEST_MAIN(TestScriptWorkerHold)
#include "tst_scriptworkerhold.moc"
