/*
 * Checks how script types and C++ objects become known to a script engine and how they are found
 * again. Script code calls registrar.registerType, and the tests then fetch the type by name or
 * interface and inspect or construct it. In the other direction, a HostRegistrar appended to the
 * engine's registrars publishes objects and a constructor when preLoad runs, and evaluated script
 * reads them back. Each test starts with a new engine on which preLoad has already run once.
 */
#include "scripting/scriptcppregistrar.h"
#include "scripting/scriptengine.h"
#include "scripting/scriptregistrar.h"
#include "scripting/scripttype.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QScriptContext>
#include <QScriptEngine>

namespace {

class Singleton : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
public:
    QString label() const { return QStringLiteral("singleton"); }
};

// Called for "new DeviceFileWorker(...)". It returns an object of its own, which becomes the
// result of the new expression. With no arguments, given would be undefined and count 0.
QScriptValue makeWorker(QScriptContext *context, QScriptEngine *engine)
{
    QScriptValue made = engine->newObject();
    made.setProperty(QStringLiteral("given"), context->argument(0));
    made.setProperty(QStringLiteral("count"), context->argumentCount());
    return made;
}

// Publishes what the program's registrar publishes: singletons with aliases, a constructor,
// a variant map.
class HostRegistrar : public ScriptCppRegistrar
{
    Q_OBJECT
public:
    using ScriptCppRegistrar::ScriptCppRegistrar;
    void handleRegistration() override
    {
        // Counted so that a test can tell a refused second registration from a repeated one.
        ++registrations;
        registerSingletonInstance(&singleton, QStringLiteral("ferrowInterface"),
                                  {QStringLiteral("window"), QStringLiteral("host")});
        registerSingletonInstance(QVariantMap{{"answer", 42}}, QStringLiteral("settingsMap"));
        registerCustomConstructor(QStringLiteral("DeviceFileWorker"), makeWorker, 1);
    }
    // Exposes the inherited engine pointer, which is null until the registrar has been registered
    // with an engine.
    QScriptEngine *boundEngine() const { return engine; }
    Singleton singleton;
    int registrations = 0;
};

} // namespace

class TestScriptTypes : public QObject
{
    Q_OBJECT

    QScopedPointer<ScriptEngine> m_engine;

    // A script error comes back as the returned value and is not reported here.
    QScriptValue evaluate(const QString &program)
    {
        return m_engine->scriptEngine()->evaluate(program, QStringLiteral("types.js"));
    }

private slots:
    void init()
    {
        m_engine.reset(new ScriptEngine());
        m_engine->setScriptDebuggerAttached(false);
        m_engine->preLoad();
    }

    void cleanup() { m_engine.reset(); }

    void typesAreFoundByNameAndInterface()
    {
        // Controller is registered between the two agents, so the lookup by interface has to skip
        // it and still keep the order of registration.
        evaluate(QStringLiteral("function AgentA() {}\nfunction AgentB() {}\nfunction Controller() {}\n"
                                "registrar.registerType('discoveryAgent', 'AgentA');\n"
                                "registrar.registerType('TransactionController', 'Controller');\n"
                                "registrar.registerType('discoveryAgent', 'AgentB');\n"));
        const QList<ScriptType *> agents = m_engine->typesByInterface(QStringLiteral("discoveryAgent"));
        QCOMPARE(agents.size(), 2);
        QCOMPARE(agents.at(0)->name(), QStringLiteral("AgentA"));
        QCOMPARE(agents.at(1)->name(), QStringLiteral("AgentB"));
        ScriptType *controller = m_engine->typeByName(QStringLiteral("Controller"));
        QVERIFY(controller);
        QCOMPARE(controller->interfaceType(), QStringLiteral("TransactionController"));
        QVERIFY(controller->hasConstructor());
        QCOMPARE(controller->engine(), m_engine->scriptEngine());
        // The registrar is the QObject parent, so it deletes its types when it goes.
        QCOMPARE(controller->parent(), m_engine->scriptRegistrar());
        // Two agents and one controller: preLoad itself has added no types.
        QCOMPARE(m_engine->scriptTypes().size(), 3);
    }

    void lookupsAreExactAndWarnWhenEmpty()
    {
        evaluate(QStringLiteral("function Agent() {}\nregistrar.registerType('discoveryAgent', 'Agent');"));
        MessageCapture capture;
        // Both lookups differ from the registered names only in the case of the first letter. Each
        // one fails and logs one warning, which makes the 2 below.
        QVERIFY(!m_engine->typeByName(QStringLiteral("agent")));
        QVERIFY(capture.contains(QStringLiteral("ScriptRegistrar::typeByName: no type \"agent\" could be found")));
        QVERIFY(m_engine->typesByInterface(QStringLiteral("DiscoveryAgent")).isEmpty());
        QVERIFY(capture.contains(QStringLiteral(
            "ScriptRegistrar::typesByInterface: found no script types for interface: \"DiscoveryAgent\"")));
        QCOMPARE(capture.countOfType(QtWarningMsg), 2);
    }

    void sameNameTwiceKeepsBothAndFindsTheFirst()
    {
        // The global is replaced between the two registrations. Each type keeps the function that
        // was current when it was registered, so the first builds objects with v = 1 and the
        // second with v = 2.
        evaluate(QStringLiteral("function TransactionController() { this.v = 1; }\n"
                                "registrar.registerType('TransactionController', 'TransactionController');\n"
                                "TransactionController = function () { this.v = 2; };\n"
                                "registrar.registerType('TransactionController', 'TransactionController');\n"));
        const QList<ScriptType *> both = m_engine->typesByInterface(QStringLiteral("TransactionController"));
        QCOMPARE(both.size(), 2);
        // With equal names the earlier registration wins the lookup by name. The later one is
        // reached through its interface.
        QCOMPARE(m_engine->typeByName(QStringLiteral("TransactionController")), both.first());
        QCOMPARE(both.first()->construct({}).property(QStringLiteral("v")).toInt32(), 1);
        QCOMPARE(both.last()->construct({}).property(QStringLiteral("v")).toInt32(), 2);
    }

    void registeringAnUndefinedGlobalRecordsATypeWithoutConstructor()
    {
        MessageCapture capture;
        evaluate(QStringLiteral("registrar.registerType('discoveryAgent', 'Misspelled');"));
        QVERIFY(capture.contains(
            QStringLiteral("ScriptRegistrar:registerType: \"Misspelled\" with interface: \"discoveryAgent\"")));
        // The type is recorded even though its global is undefined, so finding a type does not
        // mean it can be constructed. Callers need hasConstructor, since engine is null here and
        // construct gives an invalid value.
        ScriptType *type = m_engine->typeByName(QStringLiteral("Misspelled"));
        QVERIFY(type);
        QVERIFY(!type->hasConstructor());
        QVERIFY(!type->engine());
        QVERIFY(!type->construct({}).isValid());
        QVERIFY(capture.contains(QStringLiteral("ScriptType::construct: no constructor function \"Misspelled\"")));
    }

    void constructorValueIsTheOneAtRegistration()
    {
        // Here the global is defined but holds 5. A value that is not a function counts as no
        // constructor.
        evaluate(QStringLiteral("var NotAFunction = 5; registrar.registerType('x', 'NotAFunction');"));
        ScriptType *type = m_engine->typeByName(QStringLiteral("NotAFunction"));
        QVERIFY(type);
        QVERIFY2(!type->hasConstructor(), "a number is no constructor");
        QVERIFY(!type->construct({}).isValid());
    }

    void hasMethodLooksAtPrototypeThenConstructor()
    {
        // start sits on the prototype and helper on the constructor function itself. hasMethod
        // finds both, while abort is in neither place.
        evaluate(QStringLiteral("function T() {}\nT.prototype.start = function () {};\nT.helper = function () {};\n"
                                "registrar.registerType('i', 'T');"));
        ScriptType *type = m_engine->typeByName(QStringLiteral("T"));
        QVERIFY(type->hasMethod(QStringLiteral("start")));
        QVERIFY(type->hasMethod(QStringLiteral("helper")));
        QVERIFY(!type->hasMethod(QStringLiteral("abort")));
    }

    void hostRegistrarPublishesOnceWithAliases()
    {
        HostRegistrar host;
        QVERIFY(!host.boundEngine());
        m_engine->registrars.append(&host);
        // The preLoad in init ran before the host was in the list, so a second one is needed to
        // reach it.
        m_engine->preLoad();
        QCOMPARE(host.registrations, 1);
        QCOMPARE(host.boundEngine(), m_engine->scriptEngine());

        // Strict equality shows that the name and both aliases lead to one script object, not to
        // three wrappers.
        QScriptValue result = evaluate(QStringLiteral("ferrowInterface === window && window === host"));
        QVERIFY(result.toBool());
        QCOMPARE(evaluate(QStringLiteral("host.label")).toString(), QStringLiteral("singleton"));
        QCOMPARE(evaluate(QStringLiteral("settingsMap")).toVariant().toMap().value(QStringLiteral("answer")).toInt(),
                 42);
        QScriptValue worker = evaluate(QStringLiteral("new DeviceFileWorker('device')"));
        QCOMPARE(worker.property(QStringLiteral("given")).toString(), QStringLiteral("device"));

        MessageCapture capture;
        QScriptEngine other;
        // A registrar serves one engine. The second registration is refused with a warning: the
        // count stays 1, the bound engine stays the same and the other engine gets no host global.
        host.registerTypes(&other);
        QVERIFY(capture.contains(QStringLiteral("ScriptCppRegistrar::registerTypes: types are already registered")));
        QCOMPARE(host.registrations, 1);
        QCOMPARE(host.boundEngine(), m_engine->scriptEngine());
        QVERIFY(!other.globalObject().property(QStringLiteral("host")).isValid());
        // The list holds a pointer to a local object, so it is emptied before host goes out of
        // scope.
        m_engine->registrars.clear();
    }

    void registrarUsedBeforeBindingWarnsInsteadOfCrashing()
    {
        HostRegistrar host;
        MessageCapture capture;
        // Nothing has bound the registrar yet, so each of these two calls logs one "no engine yet"
        // line and publishes nothing.
        host.registerSingletonInstance(&host.singleton, QStringLiteral("early"));
        host.registerCustomConstructor(QStringLiteral("Early"), makeWorker, 1);
        QCOMPARE(capture.count(QStringLiteral("no engine yet")), 2);
    }
};

FERROW_TEST_MAIN(TestScriptTypes)
#include "tst_scripttypes.moc"
