/*
 * Checks the built script package against what the program expects of it: that it loads without
 * errors, holds the same types as its sources, offers the required methods and reports known error
 * codes. Each test gets a new engine from init(), loads the package into it and, where behaviour
 * is tested, wraps a script type in a proxy that must be constructed before it is called. The
 * agent and selector tests also publish the port types before calling into the scripts. Two
 * environment variables give the bundle and source folders, so both must be set for the run.
 */
#include "bindings/scriptenumconverter.h"
#include "core/errorprovider.h"
#include "records/deviceport.h"
#include "scripting/scriptengine.h"
#include "scripting/scriptproxy.h"
#include "scripting/scripttype.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScriptEngine>
#include <QSignalSpy>

namespace {

// Proxies with the method lists the program's own proxies require.
class SampleProxy : public ScriptProxy
{
    Q_OBJECT
public:
    // The method list is passed in, which lets one class stand in for the agent, the selector and
    // the controller. It is in place before construct() is called.
    SampleProxy(ScriptType *type, const QStringList &expected) : ScriptProxy(type), m_expected(expected) { }
    QStringList expectedScriptMethods() const override { return m_expected; }

signals:
    // Script code raises these signals through its proxy, and the tests observe them with
    // QSignalSpy. The signatures matter, since the tests read the arguments by position.
    void foundDevice(QObject *info);
    void removedDevice(const QString &esn);
    void ensuredDevice(const QString &esn, bool success);
    void needsObserverChanged(bool needsObserver);

private:
    QStringList m_expected;
};

const QStringList AgentMethods{"scan",          "addPort",           "removePort", "ensureKnownPorts",
                               "catchBootMode", "clearCatchBootMode"};
const QStringList ControllerMethods{"start", "abort", "isActive", "needsObserver", "setNeedsObserver"};
const QStringList SelectorMethods{"populateInfo"};

QString packagePath()
{
    return qEnvironmentVariable("FERROW_BUNDLE_DIR") + QStringLiteral("/Resources/ScriptManifest.xml.package");
}

} // namespace

class TestSamplePackage : public QObject
{
    Q_OBJECT

    QScopedPointer<ScriptEngine> m_engine;

    // Builds a plain script object with two fields rather than a DevicePort. It belongs to the
    // current engine and is of no use after cleanup().
    QScriptValue port(const QString &portId, const QString &vendorId)
    {
        QScriptValue made = m_engine->scriptEngine()->newObject();
        made.setProperty(QStringLiteral("portId"), portId);
        made.setProperty(QStringLiteral("vendorId"), vendorId);
        return made;
    }

    // The agent and the selector read the port types the program publishes when they are called,
    // so a package loaded into an engine without them still loads.
    void publishPortTypes()
    {
        defineScriptEnumObject(m_engine->scriptEngine(), DevicePort::staticMetaObject, QStringLiteral("PortType"));
    }

private slots:
    void init()
    {
        // A new engine for each test keeps globals and registered types from leaking into the next
        // one. The debugger is detached because it would stop at an uncaught exception and wait.
        m_engine.reset(new ScriptEngine());
        m_engine->setScriptDebuggerAttached(false);
    }

    // The proxies are local to the test functions, so they are gone before the engine with their
    // types is deleted.
    void cleanup() { m_engine.reset(); }

    void theBuiltPackageLoadsCleanly()
    {
        QVERIFY2(QFile::exists(packagePath()), qPrintable(packagePath()));
        MessageCapture capture;
        QVERIFY(m_engine->loadPackage(packagePath()));
        // A true result from loadPackage() is not enough, because loading goes on past a throwing
        // script and still succeeds. The log has to be free of errors too.
        QCOMPARE(capture.countOfType(QtCriticalMsg), 0);
        QCOMPARE(capture.count(QStringLiteral("error occurred in")), 0);
        // One such line is logged for each script, so this number has to change when a script is
        // added to the package or taken out.
        QCOMPARE(capture.count(QStringLiteral("ScriptEngine: loaded")), 6);
        QVERIFY(m_engine->typeByName(QStringLiteral("TransactionController")));
        QCOMPARE(m_engine->typesByInterface(QStringLiteral("discoveryAgent")).size(), 1);
        QCOMPARE(m_engine->typesByInterface(QStringLiteral("deviceInterfaceSelector")).size(), 1);
    }

    void thePackageMatchesItsSources()
    {
        QVERIFY(m_engine->load(qEnvironmentVariable("FERROW_SOURCE_DIR")
                               + QStringLiteral("/resources/scripts/ScriptManifest.xml")));
        // The package goes into a second engine, because loading both into one would mix the two
        // lists of types.
        ScriptEngine fromPackage;
        fromPackage.setScriptDebuggerAttached(false);
        QVERIFY(fromPackage.loadPackage(packagePath()));
        QStringList fromSources;
        QStringList packaged;
        for (const ScriptType *type : m_engine->scriptTypes())
            fromSources << type->interfaceType() + QLatin1Char(':') + type->name();
        for (const ScriptType *type : fromPackage.scriptTypes())
            packaged << type->interfaceType() + QLatin1Char(':') + type->name();
        // The lists are compared in order, so the types must also be registered in the same
        // sequence. The text of the scripts is not compared.
        QCOMPARE(packaged, fromSources);
    }

    void everyTypeHasWhatTheProgramCalls()
    {
        QVERIFY(m_engine->loadPackage(packagePath()));
        // value(0) gives a null pointer when no type has this interface, where at(0) would read
        // past the end of the list.
        SampleProxy agent(m_engine->typesByInterface(QStringLiteral("discoveryAgent")).value(0), AgentMethods);
        agent.construct();
        QVERIFY(agent.isValid());
        SampleProxy selector(m_engine->typesByInterface(QStringLiteral("deviceInterfaceSelector")).value(0),
                             SelectorMethods);
        selector.construct();
        QVERIFY(selector.isValid());
        SampleProxy controller(m_engine->typeByName(QStringLiteral("TransactionController")), ControllerMethods);
        // The controller takes an argument, and an empty object is enough for it to be
        // constructed.
        controller.construct({m_engine->scriptEngine()->newObject()});
        QVERIFY(controller.isValid());
    }

    // Every failure the package's scripts name by a text of their own carries a code of the
    // program's error table, whose text tells the user what went wrong; a script's word
    // ("NoDevice") is no code of the table and comes with no text at all. Codes handed on in
    // variables are the callers' literals, checked where they stand.
    void everyCodeThePackageReportsIsInTheErrorTable()
    {
        const QStringList table = ErrorProvider::Instance()->errorCodes();
        // The code argument of cResult.Warning(source, code, ...), cResult.Critical(...) and
        // TransactionController.failure(code, ...) where it is a text literal.
        const QRegularExpression call(
            QStringLiteral("(?:cResult\\.(?:Warning|Critical)\\(\\s*\"[^\"]*\"\\s*,|\\.failure\\()\\s*(\"[^\"]*\")"));
        const QRegularExpression code(QStringLiteral("^[A-Z]+_[0-9]{3}$"));
        QStringList named;
        QStringList notInTheTable;
        QDirIterator files(qEnvironmentVariable("FERROW_SOURCE_DIR") + QStringLiteral("/resources/scripts"),
                           {QStringLiteral("*.js")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            QRegularExpressionMatchIterator calls = call.globalMatch(text);
            while (calls.hasNext()) {
                // mid(1) and chopped(1) strip the opening and the closing quote from the captured
                // literal.
                const QString literal = calls.next().captured(1).mid(1).chopped(1);
                named << literal;
                // A literal has to pass both tests: "NoDevice" already fails the pattern, and a
                // well-formed code fails if the table does not list it.
                if (!code.match(literal).hasMatch() || !table.contains(literal))
                    notInTheTable << QFileInfo(file).fileName() + QStringLiteral(": ") + literal;
            }
        }
        // Guards against an empty search. If the folder or the pattern matched nothing, the list
        // of bad codes would be empty as well and the next check would pass.
        QVERIFY(named.contains(QStringLiteral("CTS_021")));
        QCOMPARE(notInTheTable, QStringList());
    }

    // The program reads "needsObserver" as a value; the runs themselves are proved end to end.
    void controllerAsksForAProgressWindowByValue()
    {
        QVERIFY(m_engine->loadPackage(packagePath()));
        SampleProxy controller(m_engine->typeByName(QStringLiteral("TransactionController")), ControllerMethods);
        controller.construct({m_engine->scriptEngine()->newObject()});
        QSignalSpy observerChanged(&controller, &SampleProxy::needsObserverChanged);
        // The kind of value is checked first, since toBool() would also turn a function into true.
        QVERIFY(controller.value(QStringLiteral("needsObserver")).isBool());
        QCOMPARE(controller.value(QStringLiteral("needsObserver")).toBool(), false);
        controller.call(QStringLiteral("setNeedsObserver"), QScriptValue(true));
        QCOMPARE(controller.value(QStringLiteral("needsObserver")).toBool(), true);
        // Setting the same value again must stay silent: two calls, but one signal.
        controller.call(QStringLiteral("setNeedsObserver"), QScriptValue(true));
        QCOMPARE(observerChanged.count(), 1);
        QVERIFY(!controller.call(QStringLiteral("isActive")).toBool());
        QVERIFY2(!controller.call(QStringLiteral("abort")).toBool(), "nothing runs, so nothing is aborted");
        QVERIFY2(!controller.call(QStringLiteral("start")).toBool(), "without the program's bus nothing can start");
        // The refused start must not leave the controller marked as active.
        QVERIFY(!controller.call(QStringLiteral("isActive")).toBool());
    }

    void agentKeepsHandheldPortsAndReportsDevicesThatGo()
    {
        QVERIFY(m_engine->loadPackage(packagePath()));
        publishPortTypes();
        SampleProxy agent(m_engine->typesByInterface(QStringLiteral("discoveryAgent")).value(0), AgentMethods);
        agent.construct();
        QSignalSpy removed(&agent, &SampleProxy::removedDevice);
        QSignalSpy ensured(&agent, &SampleProxy::ensuredDevice);

        QVERIFY(
            agent.call(QStringLiteral("addPort"), port(QStringLiteral("4::8636"), QStringLiteral("8636"))).toBool());
        // A port of vendor 1 is turned down, while the one of vendor 8636 above is kept.
        QVERIFY(!agent.call(QStringLiteral("addPort"), port(QStringLiteral("1::1"), QStringLiteral("1"))).toBool());
        // This ties ESN1 to the port added above. The call is not in AgentMethods, so the validity
        // check of the proxy does not cover it.
        agent.call(QStringLiteral("deviceIdentified"),
                   QList<QScriptValue>{QScriptValue(QStringLiteral("ESN1")), QScriptValue(QStringLiteral("4::8636")),
                                       m_engine->scriptEngine()->newObject()});
        agent.call(QStringLiteral("ensureKnownPorts"));
        // Two ports were offered and one was kept, so one answer is due. Argument 1 of the signal
        // is the success flag.
        QCOMPARE(ensured.count(), 1);
        QCOMPARE(ensured.first().at(1).toBool(), true);

        // This is a new object with the same fields as the added one, so the agent has to
        // recognise the port by its content and not by object identity.
        agent.call(QStringLiteral("removePort"), port(QStringLiteral("4::8636"), QStringLiteral("8636")));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().first().toString(), QStringLiteral("ESN1"));
    }

    void selectorChoosesTheInterfaceByPortType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("interfaceClass");
        QTest::newRow("serial") << int(DevicePort::Serial) << true << "TavrinSerialInterface";
        QTest::newRow("TCP") << int(DevicePort::IP) << true << "TavrinNetworkInterface";
        // The package holds no interface for the HID and vendor USB links.
        QTest::newRow("HID") << int(DevicePort::HID) << false << "";
        QTest::newRow("vendor USB") << int(DevicePort::USB) << false << "";
        QTest::newRow("an unknown port type") << int(DevicePort::Unknown) << false << "";
    }

    void selectorChoosesTheInterfaceByPortType()
    {
        QFETCH(int, type);
        QVERIFY(m_engine->loadPackage(packagePath()));
        publishPortTypes();
        SampleProxy selector(m_engine->typesByInterface(QStringLiteral("deviceInterfaceSelector")).value(0),
                             SelectorMethods);
        selector.construct();
        // Script objects are shared by reference, so what populateInfo writes into this object is
        // visible here after the call.
        QScriptValue info = m_engine->scriptEngine()->newObject();
        info.setProperty(QStringLiteral("esn"), QStringLiteral("ESN1"));
        info.setProperty(QStringLiteral("type"), type);
        QTEST(selector.call(QStringLiteral("populateInfo"), info).toBool(), "known");
        // A property that was never set reads as an invalid value, whose text is empty. The rows
        // without an interface therefore pass when the script leaves the field alone.
        QTEST(info.property(QStringLiteral("interfaceClass")).toString(), "interfaceClass");
    }
};

FERROW_TEST_MAIN(TestSamplePackage)
#include "tst_samplepackage.moc"
