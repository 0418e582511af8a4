// The sample package's interface of a handheld reached over TCP, driven through the program's
// script bindings against the simulated handheld in a process of its own: its status, files
// loaded byte for byte, its rounds read back, and a link cut mid-load that fails the load, keeps
// no partial file and leaves the next load whole.
#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/servicemanager.h"
#include "interfaces/deviceinterface.h"
#include "records/deviceinfo.h"
#include "scripting/scriptengine.h"
#include "tests/e2e/handheldprocess.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QFile>
#include <QScriptEngine>
#include <QTemporaryDir>

namespace {
constexpr int TransferTimeoutMs = 30000;
} // namespace

using namespace HandheldFiles;

class TestE2EHandheldInterface : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    QScopedPointer<ServiceManager> m_manager;
    QScopedPointer<ScriptEngine> m_engine;
    QTemporaryDir m_files;

    QScriptValue evaluate(const QString &text) { return m_engine->scriptEngine()->evaluate(text); }

    // Runs one operation of the interface and waits for its callback; the script form of its result.
    QScriptValue run(const QString &call)
    {
        evaluate(QStringLiteral("var outcome = null; iface.%1").arg(call).replace(QStringLiteral("DONE"),
                 QStringLiteral("function (result) { outcome = result; }")));
        // A callback that never comes leaves "outcome" null, which every caller checks.
        if (!QTest::qWaitFor([this] { return !evaluate(QStringLiteral("outcome")).isNull(); }, TransferTimeoutMs))
            qWarning() << "no outcome of" << call;
        return evaluate(QStringLiteral("outcome"));
    }

private slots:
    void init()
    {
        m_manager.reset(new ServiceManager);
        m_engine.reset(new ScriptEngine);
        m_engine->setScriptDebuggerAttached(false);
        auto *registrar = new FerrowRegistrar(m_engine.data());
        registrar->setServiceManager(m_manager.data());
        m_engine->registrars.append(registrar);
        QVERIFY(m_engine->loadPackage(qEnvironmentVariable("FERROW_BUNDLE_DIR")
                                      + QStringLiteral("/Resources/ScriptManifest.xml.package")));
        QVERIFY(m_engine->typeByName(QStringLiteral("TavrinNetworkInterface")));
    }

    void cleanup()
    {
        m_engine.reset();
        m_manager.reset();
    }

    void filesGoByteForByteAndACutLoadKeepsNothing()
    {
        QTemporaryDir store;
        const QByteArray course = pattern(20000);
        const QString coursePath = m_files.filePath(QStringLiteral("course.kp2"));
        QFile courseFile(coursePath);
        QVERIFY(courseFile.open(QIODevice::WriteOnly));
        courseFile.write(course);
        courseFile.close();

        HandheldProcess handheld("round 1\nround 2\n", {QStringLiteral("--store"), store.path(), QStringLiteral("--cut-after"),
                                                          QStringLiteral("6000")});
        QVERIFY2(!handheld.endPoint().isEmpty(), handheld.output().constData());

        MessageCapture capture;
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
        QCOMPARE(evaluate(QStringLiteral("iface.lastStatus.rounds + ' ' + iface.lastStatus.status")).toString(),
                 QStringLiteral("2 Ready"));

        // The first load is cut part way: it fails, and the handheld keeps nothing of it.
        outcome = run(QStringLiteral("loadFile('%1', 'course.kp2', %2, DONE)").arg(coursePath).arg(course.size()));
        QVERIFY(outcome.isObject());
        QCOMPARE(outcome.property(QStringLiteral("isSuccessful")).toBool(), false);
        QVERIFY(handheld.output().contains("cut"));
        QVERIFY(!QFile::exists(store.filePath(QStringLiteral("course.kp2"))));
        QVERIFY(!info.isBusy());

        outcome = run(QStringLiteral("loadFile('%1', 'course.kp2', %2, DONE)").arg(coursePath).arg(course.size()));
        QVERIFY2(outcome.property(QStringLiteral("isSuccessful")).toBool(), qPrintable(capture.messages().join('\n')));
        QCOMPARE(readFile(store.filePath(QStringLiteral("course.kp2"))), course);

        const QString roundsPath = m_files.filePath(QStringLiteral("rounds.dat"));
        outcome = run(QStringLiteral("readFile('rounds.dat', '%1', DONE)").arg(roundsPath));
        QVERIFY2(outcome.property(QStringLiteral("isSuccessful")).toBool(), qPrintable(capture.messages().join('\n')));
        QCOMPARE(readFile(roundsPath), QByteArray("round 1\nround 2\n"));

        outcome = run(QStringLiteral("command('CLEAR ROUNDS', DONE)"));
        QVERIFY(outcome.property(QStringLiteral("isSuccessful")).toBool());
        run(QStringLiteral("readStatus(DONE)"));
        QCOMPARE(evaluate(QStringLiteral("iface.lastStatus.rounds")).toString(), QStringLiteral("0"));
        QCOMPARE(capture.count(QStringLiteral("unhandled script")), 0);
    }
};

FERROW_TEST_MAIN(TestE2EHandheldInterface)
#include "tst_e2ehandheldinterface.moc"
