// The sample package's interface of a handheld reached over TCP, driven through the program's
// script bindings against the simulated handheld in a process of its own: its status, files
// loaded byte for byte, its rounds read back, and a link cut mid-load that fails the load, keeps
// no partial file and leaves the next load whole; failures that keep the worker's or the
// handheld's own code; a name of any kind arriving as named, with the transfer's progress heard.
#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/servicemanager.h"
#include "interfaces/deviceinterface.h"
#include "records/deviceinfo.h"
#include "scripting/scriptengine.h"
#include "tests/e2e/handheldprocess.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QFile>
#include <QScriptEngine>
#include <QTemporaryDir>

namespace {
// The limit applies to each single operation. The wait in run() ends as soon as the outcome
// arrives, so the full 30 seconds are spent only when no callback comes.
constexpr int TransferTimeoutMs = 30000;
} // namespace

using namespace HandheldFiles;

// Each test starts its own handheld, ties a DeviceInterface to it through a DeviceInfo, and
// publishes the proxy's script object as the global "iface". Operations are then written as script
// text and go through run(), which turns an asynchronous callback into a returned value. Scripts
// and C++ share state through the engine's globals, so a test must set "iface" before its first
// run(). Checks are made on the script result, on the DeviceInfo and on the files left on both
// sides.
class TestE2EHandheldInterface : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    // The registrar in the engine holds a pointer to this manager, so the manager is declared
    // first and destroyed after the engine.
    QScopedPointer<ServiceManager> m_manager;
    QScopedPointer<ScriptEngine> m_engine;
    // One folder serves the whole class, so files written by one test or data row are still there
    // for the next. init() does not empty it.
    QTemporaryDir m_files;

    // Nothing here checks for a script exception: an error comes back as the returned value, and
    // callers have to notice it. Variables declared in the text are globals that last until
    // cleanup() drops the engine.
    QScriptValue evaluate(const QString &text) { return m_engine->scriptEngine()->evaluate(text); }

    // Runs one operation of the interface and waits for its callback; the script form of its result.
    QScriptValue run(const QString &call)
    {
        // Resetting "outcome" in the same script, ahead of the call, keeps an earlier result from
        // being taken for this one and lets even an immediate callback count. DONE is replaced
        // after the call is inserted, so the word must not occur in a path or name within it. A
        // call that throws at once leaves "outcome" null and uses up the whole wait.
        evaluate(QStringLiteral("var outcome = null; iface.%1")
                     .arg(call)
                     .replace(QStringLiteral("DONE"), QStringLiteral("function (result) { outcome = result; }")));
        // A callback that never comes leaves "outcome" null, which every caller checks.
        if (!QTest::qWaitFor([this] { return !evaluate(QStringLiteral("outcome")).isNull(); }, TransferTimeoutMs))
            qWarning() << "no outcome of" << call;
        return evaluate(QStringLiteral("outcome"));
    }

private slots:
    // QtTest runs this before every test function and every data row, so no script global or
    // loaded package carries over between them.
    void init()
    {
        m_manager.reset(new ServiceManager);
        m_engine.reset(new ScriptEngine);
        m_engine->setScriptDebuggerAttached(false);
        auto *registrar = new FerrowRegistrar(m_engine.data());
        registrar->setServiceManager(m_manager.data());
        m_engine->registrars.append(registrar);
        // The package is read from the folder named by FERROW_BUNDLE_DIR. With the variable unset
        // the path would begin at /Resources.
        QVERIFY(m_engine->loadPackage(qEnvironmentVariable("FERROW_BUNDLE_DIR")
                                      + QStringLiteral("/Resources/ScriptManifest.xml.package")));
        QVERIFY(m_engine->typeByName(QStringLiteral("TavrinNetworkInterface")));
    }

    void cleanup()
    {
        // The engine goes first because its registrar still points at the manager.
        m_engine.reset();
        m_manager.reset();
    }

    void filesGoByteForByteAndACutLoadKeepsNothing()
    {
        // Declared before the handheld, so the process is stopped before the folder it stores into
        // is removed.
        QTemporaryDir store;
        const QByteArray course = pattern(20000);
        const QString coursePath = m_files.filePath(QStringLiteral("course.kp2"));
        QFile courseFile(coursePath);
        QVERIFY(courseFile.open(QIODevice::WriteOnly));
        courseFile.write(course);
        courseFile.close();

        // The course of 20000 bytes is well past the 6000 at which the link is cut. The second
        // load has the same size and must succeed, so the test relies on the cut happening just
        // once.
        HandheldProcess handheld(
            "round 1\nround 2\n",
            {QStringLiteral("--store"), store.path(), QStringLiteral("--cut-after"), QStringLiteral("6000")});
        QVERIFY2(!handheld.endPoint().isEmpty(), handheld.output().constData());

        MessageCapture capture;
        // The proxy is given a pointer to this object, so it is declared first and outlives the
        // proxy.
        DeviceInfo info;
        info.setESN(QString::fromLatin1(HandheldProcess::Esn));
        info.setEndPoint(handheld.endPoint());
        DeviceInterface proxy(m_engine->typeByName(QStringLiteral("TavrinNetworkInterface")));
        proxy.setInfo(&info);
        m_engine->scriptEngine()->globalObject().setProperty(QStringLiteral("iface"), proxy.scriptObject());
        // The script object hands the program its proxy back.
        QCOMPARE(qscriptvalue_cast<DeviceInterface *>(proxy.scriptObject()), &proxy);

        QScriptValue outcome = run(QStringLiteral("readStatus(DONE)"));
        QVERIFY2(outcome.property(QStringLiteral("isSuccessful")).toBool(), qPrintable(capture.messages().join('\n')));
        // The two lines handed to the handheld as its rounds give the 2 here.
        QCOMPARE(evaluate(QStringLiteral("iface.lastStatus.rounds + ' ' + iface.lastStatus.status")).toString(),
                 QStringLiteral("2 Ready"));

        // The first load is cut part way: it fails, and the handheld keeps nothing of it.
        outcome = run(QStringLiteral("loadFile('%1', 'course.kp2', %2, DONE)").arg(coursePath).arg(course.size()));
        // A null outcome would also read as not successful, since a property of a non-object
        // converts to false. This check separates a reported failure from a callback that never
        // came.
        QVERIFY(outcome.isObject());
        QCOMPARE(outcome.property(QStringLiteral("isSuccessful")).toBool(), false);
        // Ties the failure to the cut link, not to some other cause such as a refused name.
        QVERIFY(handheld.output().contains("cut"));
        QVERIFY(!QFile::exists(store.filePath(QStringLiteral("course.kp2"))));
        QVERIFY(!info.isBusy());

        outcome = run(QStringLiteral("loadFile('%1', 'course.kp2', %2, DONE)").arg(coursePath).arg(course.size()));
        QVERIFY2(outcome.property(QStringLiteral("isSuccessful")).toBool(), qPrintable(capture.messages().join('\n')));
        QCOMPARE(readFile(store.filePath(QStringLiteral("course.kp2"))), course);

        const QString roundsPath = m_files.filePath(QStringLiteral("rounds.dat"));
        // No load ever stored a rounds.dat: the content that comes back is the text given to the
        // handheld at its start, final newline included.
        outcome = run(QStringLiteral("readFile('rounds.dat', '%1', DONE)").arg(roundsPath));
        QVERIFY2(outcome.property(QStringLiteral("isSuccessful")).toBool(), qPrintable(capture.messages().join('\n')));
        QCOMPARE(readFile(roundsPath), QByteArray("round 1\nround 2\n"));

        outcome = run(QStringLiteral("command('CLEAR ROUNDS', DONE)"));
        QVERIFY(outcome.property(QStringLiteral("isSuccessful")).toBool());
        // The result is not checked here because the next line covers it: a status left over from
        // the first read would still show 2 rounds.
        run(QStringLiteral("readStatus(DONE)"));
        QCOMPARE(evaluate(QStringLiteral("iface.lastStatus.rounds")).toString(), QStringLiteral("0"));
        QCOMPARE(capture.count(QStringLiteral("unhandled script")), 0);
    }

    // A failure on the handheld's side reaches the caller with its own code: the file worker's,
    // the handheld's refusal with its answer, or a stored length other than the one sent; never
    // as a socket error.
    void failuresKeepTheirOwnCodes_data()
    {
        // "call" is script text for run(), "code" must match exactly, and "text" need only occur
        // somewhere in the error string. FILES is a script global that the test sets to the path
        // of m_files before the call is evaluated.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("a file to load that is not there")
            << QStringLiteral("loadFile(FILES + '/absent.kp2', 'absent.kp2', 0, DONE)") << QStringLiteral("DTW_001")
            << QStringLiteral("absent.kp2");
        QTest::newRow("an empty file to load")
            << QStringLiteral("loadFile(FILES + '/empty.kp2', 'empty.kp2', 0, DONE)") << QStringLiteral("DTW_006")
            << QStringLiteral("empty.kp2) to be sent is empty");
        // The folder "absent" is never created, so the local file cannot be opened, although the
        // handheld does have its rounds to send.
        QTest::newRow("a folder that cannot take the file read")
            << QStringLiteral("readFile('rounds.dat', FILES + '/absent/rounds.dat', DONE)") << QStringLiteral("DTW_008")
            << QStringLiteral("Failed to open file");
        // The local file exists and holds 3000 bytes, so only the name ".." can be the cause.
        QTest::newRow("a name the handheld refuses") << QStringLiteral("loadFile(FILES + '/course.kp2', '..', 0, DONE)")
                                                     << QStringLiteral("CCS_016") << QStringLiteral("ERR LOAD .. 0");
        // The file holds 3000 bytes and the call announces 2999, so the two sides differ by a
        // single byte.
        QTest::newRow("a handheld that stored another length than was announced")
            << QStringLiteral("loadFile(FILES + '/course.kp2', 'course.kp2', 2999, DONE)") << QStringLiteral("CCS_018")
            << QStringLiteral("stored course.kp2 as 3000 byte(s) where 2999 byte(s) were sent");
        // The store is new for each row and thus lacks the file, while the local target can be
        // written, which leaves the handheld's answer as the only failure.
        QTest::newRow("a file the handheld lacks")
            << QStringLiteral("readFile('absent.kp2', FILES + '/x', DONE)") << QStringLiteral("CCS_016")
            << QStringLiteral("ERR NOFILE absent.kp2");
    }

    void failuresKeepTheirOwnCodes()
    {
        QFETCH(QString, call);
        QFETCH(QString, code);
        QFETCH(QString, text);
        QTemporaryDir store;
        QFile empty(m_files.filePath(QStringLiteral("empty.kp2")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        // Opening for writing truncates, so the length is 3000 even where the test before left
        // 20000 bytes under the same name.
        QFile course(m_files.filePath(QStringLiteral("course.kp2")));
        QVERIFY(course.open(QIODevice::WriteOnly));
        course.write(pattern(3000));
        course.close();
        HandheldProcess handheld("round 1\n", {QStringLiteral("--store"), store.path()});
        QVERIFY2(!handheld.endPoint().isEmpty(), handheld.output().constData());

        MessageCapture capture;
        DeviceInfo info;
        info.setESN(QString::fromLatin1(HandheldProcess::Esn));
        info.setEndPoint(handheld.endPoint());
        DeviceInterface proxy(m_engine->typeByName(QStringLiteral("TavrinNetworkInterface")));
        proxy.setInfo(&info);
        m_engine->scriptEngine()->globalObject().setProperty(QStringLiteral("iface"), proxy.scriptObject());
        m_engine->scriptEngine()->globalObject().setProperty(QStringLiteral("FILES"), m_files.path());

        const QScriptValue outcome = run(call);
        QVERIFY(outcome.isObject());
        QCOMPARE(outcome.property(QStringLiteral("isSuccessful")).toBool(), false);
        QCOMPARE(outcome.property(QStringLiteral("errorCode")).toString(), code);
        QVERIFY2(outcome.property(QStringLiteral("errorString")).toString().contains(text),
                 qPrintable(outcome.property(QStringLiteral("errorString")).toString()));
        QVERIFY(!info.isBusy());
        // The handheld is free for the next operation.
        QVERIFY(run(QStringLiteral("readStatus(DONE)")).property(QStringLiteral("isSuccessful")).toBool());
        QCOMPARE(capture.count(QStringLiteral("unhandled script")), 0);
    }

    // A serial port that cannot be opened fails the operation with the port's own code and
    // reason, not as a link lost.
    void aPortThatCannotBeOpenedFailsWithItsOwnCode()
    {
        MessageCapture capture;
        DeviceInfo info;
        info.setESN(QString::fromLatin1(HandheldProcess::Esn));
        // No handheld is started: the end point is a device path, and the serial interface type is
        // used in place of the network one.
        info.setEndPoint(QStringLiteral("/dev/ferrow-no-such-port"));
        DeviceInterface proxy(m_engine->typeByName(QStringLiteral("TavrinSerialInterface")));
        proxy.setInfo(&info);
        m_engine->scriptEngine()->globalObject().setProperty(QStringLiteral("iface"), proxy.scriptObject());

        const QScriptValue outcome = run(QStringLiteral("readStatus(DONE)"));
        QVERIFY(outcome.isObject());
        QCOMPARE(outcome.property(QStringLiteral("isSuccessful")).toBool(), false);
        QCOMPARE(outcome.property(QStringLiteral("errorCode")).toString(), QStringLiteral("CCO_009"));
        // Only the start is compared, because the reason after the dash comes from the system and
        // may differ in wording.
        QVERIFY2(outcome.property(QStringLiteral("errorString"))
                     .toString()
                     .startsWith(QStringLiteral("Failed to open serial port /dev/ferrow-no-such-port - ")),
                 qPrintable(outcome.property(QStringLiteral("errorString")).toString()));
        QVERIFY(!info.isBusy());
        QCOMPARE(capture.count(QStringLiteral("unhandled script")), 0);
    }

    // Names travel so that any name the data folder takes arrives as named, and the caller
    // hears the transfer's progress up to the whole file.
    void aNameArrivesAsNamedAndProgressIsHeard()
    {
        QTemporaryDir store;
        // The name joins a leading dash, spaces, both kinds of quote, a letter outside ASCII and a
        // "#". The local file is called odd.kp2, so the stored name can only have come from the
        // argument.
        const QString name = QStringLiteral("-my course \"é\" #1 'x'.kp2");
        const QByteArray content = pattern(12000);
        QFile file(m_files.filePath(QStringLiteral("odd.kp2")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        HandheldProcess handheld("round 1\n", {QStringLiteral("--store"), store.path()});
        QVERIFY2(!handheld.endPoint().isEmpty(), handheld.output().constData());
        MessageCapture capture;
        DeviceInfo info;
        info.setESN(QString::fromLatin1(HandheldProcess::Esn));
        info.setEndPoint(handheld.endPoint());
        DeviceInterface proxy(m_engine->typeByName(QStringLiteral("TavrinNetworkInterface")));
        proxy.setInfo(&info);
        QScriptValue global = m_engine->scriptEngine()->globalObject();
        global.setProperty(QStringLiteral("iface"), proxy.scriptObject());
        // Paths and the name are passed as globals instead of being quoted inside the call, where
        // the single quotes in the name would end the script string early.
        global.setProperty(QStringLiteral("SOURCE"), file.fileName());
        global.setProperty(QStringLiteral("NAME"), name);
        global.setProperty(QStringLiteral("BACK"), m_files.filePath(QStringLiteral("back.kp2")));
        evaluate(QStringLiteral("var heard = []; function hear(value, total) { heard.push(value + '/' + total); }"));

        QScriptValue outcome = run(QStringLiteral("loadFile(SOURCE, NAME, %1, DONE, hear)").arg(content.size()));
        QVERIFY2(outcome.property(QStringLiteral("isSuccessful")).toBool(),
                 qPrintable(outcome.property(QStringLiteral("errorString")).toString()));
        // Comparing the whole listing also shows that no partial or differently named copy lies
        // beside the file.
        QCOMPARE(QDir(store.path()).entryList(QDir::Files), QStringList{name});
        QCOMPARE(readFile(store.filePath(name)), content);
        // One arg() call fills both places. A load's progress counts 12 more than the content, so
        // 12000 bytes must end at "12012/12012", whereas the read further down ends at
        // "12000/12000".
        const QString whole = QStringLiteral("%1/%1").arg(content.size() + 12);
        QCOMPARE(evaluate(QStringLiteral("heard[heard.length - 1]")).toString(), whole);
        // More than one entry means progress was reported along the way, not just once at the end.
        QVERIFY(evaluate(QStringLiteral("heard.length")).toInt32() > 1);

        // hear() looks up "heard" each time it is called, so a new list is enough to leave only
        // the read's progress in it.
        evaluate(QStringLiteral("heard = [];"));
        outcome = run(QStringLiteral("readFile(NAME, BACK, DONE, hear)"));
        QVERIFY(outcome.property(QStringLiteral("isSuccessful")).toBool());
        QCOMPARE(readFile(m_files.filePath(QStringLiteral("back.kp2"))), content);
        QCOMPARE(evaluate(QStringLiteral("heard[heard.length - 1]")).toString(),
                 QStringLiteral("%1/%1").arg(content.size()));
        QCOMPARE(capture.count(QStringLiteral("unhandled script")), 0);
    }
};

FERROW_TEST_MAIN(TestE2EHandheldInterface)
#include "tst_e2ehandheldinterface.moc"
