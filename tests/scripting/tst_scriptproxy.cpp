/*
 * Drives a ScriptProxy subclass against constructors written in JavaScript and checks what passes
 * between C++ and script in both directions. Before each test a fresh engine evaluates one program
 * that registers two types: Controller, which has all the expected methods, and Partial, which
 * lacks some. A test takes a type by name, wraps it in a TestProxy, usually calls construct, then
 * compares script values and captured log lines. The tests share the engine pointer, and a proxy
 * loses its type and script object once that pointer is reset.
 */
#include "scripting/scriptengine.h"
#include "scripting/scriptproxy.h"
#include "scripting/scripttype.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QScriptEngine>

namespace {

// Lets each test choose which methods validation asks for and whether construct has a private
// proxy to hand over. The label property and callBack give script code something to read and to
// call on the C++ side.
class TestProxy : public ScriptProxy
{
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
public:
    TestProxy(ScriptType *type, const QStringList &expected, QObject *parent = nullptr)
        : ScriptProxy(type, parent), m_expected(expected)
    {
    }
    QStringList expectedScriptMethods() const override { return m_expected; }
    QScriptValue createPrivateProxy(QScriptEngine *engine) override
    {
        // Tests that want the private proxy set the flag before construct. With the base result,
        // hasPrivateProxy stays false.
        if (!withPrivateProxy)
            return ScriptProxy::createPrivateProxy(engine);
        QScriptValue made = engine->newObject();
        made.setProperty(QStringLiteral("secret"), 7);
        return made;
    }
    QString label() const { return QStringLiteral("from the program"); }
    Q_INVOKABLE int callBack(int value) { return value * 2; }
    bool withPrivateProxy = false;

private:
    QStringList m_expected;
};

// The test on Partial expects the missing names joined in the order they have here.
const QStringList ControllerMethods{"isActive", "needsObserver", "start", "setNeedsObserver", "abort"};

} // namespace

class TestScriptProxy : public QObject
{
    Q_OBJECT

    QScopedPointer<ScriptEngine> m_engine;

    // Runs a program in the current engine and returns the type registered under the name. An
    // uncaught script exception is only printed as a warning, so callers must check the pointer
    // themselves.
    ScriptType *define(const QString &program, const QString &name)
    {
        m_engine->scriptEngine()->evaluate(program, QStringLiteral("proxy.js"));
        if (m_engine->scriptEngine()->hasUncaughtException())
            qWarning() << m_engine->scriptEngine()->uncaughtException().toString();
        return m_engine->typeByName(name);
    }

private slots:
    void init()
    {
        m_engine.reset(new ScriptEngine());
        m_engine->setScriptDebuggerAttached(false);
        m_engine->preLoad();
        m_engine->scriptEngine()->evaluate(
            QStringLiteral(
                "function Controller(transaction, publicProxy) {\n"
                "  this.transaction = transaction; this.received = arguments.length;\n"
                "  this.lastArgument = arguments[arguments.length - 1]; this.active = false;\n"
                "}\n"
                "Controller.prototype.isActive = function () { return this.active; };\n"
                "Controller.prototype.needsObserver = function () { return false; };\n"
                "Controller.prototype.start = function (step) { this.active = true; return 'started ' + step; };\n"
                "Controller.prototype.setNeedsObserver = function () {};\n"
                "Controller.prototype.abort = function () { throw new Error('cannot abort'); };\n"
                "Controller.prototype.nothing = null;\n"
                "Controller.prototype.double = function (v) { return this.__publicProxy.callBack(v); };\n"
                "registrar.registerType('TransactionController', 'Controller');\n"
                "function Partial() {}\n"
                "Partial.prototype.start = function () {}; Partial.prototype.abort = function () {};\n"
                "Partial.prototype.isActive = function () {};\n"
                "registrar.registerType('TransactionController', 'Partial');\n"),
            QStringLiteral("proxy.js"));
    }

    // Runs after the test function has returned, so proxies on its stack are destroyed before
    // their engine, unless the test resets the engine itself.
    void cleanup() { m_engine.reset(); }

    void constructionPassesArgumentsThenThePublicProxy()
    {
        TestProxy proxy(m_engine->typeByName(QStringLiteral("Controller")), ControllerMethods);
        QVERIFY(!proxy.isConstructed());
        proxy.construct({QScriptValue(QStringLiteral("transaction-1"))});
        QVERIFY(proxy.isConstructed());
        QVERIFY(proxy.isValid());
        QVERIFY(!proxy.hasPrivateProxy());
        const QScriptValue object = proxy.scriptObject();
        // One argument was given and two arrive: the transaction, then the public proxy added by
        // construct.
        QCOMPARE(object.property(QStringLiteral("received")).toInt32(), 2);
        QCOMPARE(object.property(QStringLiteral("transaction")).toString(), QStringLiteral("transaction-1"));
        // toQObject unwraps the script value, which shows that the script holds this very C++
        // object and not a copy.
        QCOMPARE(object.property(QStringLiteral("lastArgument")).toQObject(), &proxy);
        QVERIFY(object.property(QStringLiteral("__publicProxy"))
                    .strictlyEquals(object.property(QStringLiteral("lastArgument"))));
        QCOMPARE(object.property(QStringLiteral("__publicProxy")).property(QStringLiteral("label")).toString(),
                 QStringLiteral("from the program"));
        QVERIFY(!object.property(QStringLiteral("cppProxy")).isValid());
        QCOMPARE(proxy.engine(), m_engine->scriptEngine());
    }

    void privateProxyFollowsThePublicOne()
    {
        TestProxy proxy(m_engine->typeByName(QStringLiteral("Controller")), ControllerMethods);
        proxy.withPrivateProxy = true;
        proxy.construct({QScriptValue(1)});
        QVERIFY(proxy.hasPrivateProxy());
        const QScriptValue object = proxy.scriptObject();
        // The given 1, the public proxy and the private proxy make three. The private one comes
        // last and is recognised by its secret of 7.
        QCOMPARE(object.property(QStringLiteral("received")).toInt32(), 3);
        QCOMPARE(object.property(QStringLiteral("lastArgument")).property(QStringLiteral("secret")).toInt32(), 7);
        // The private proxy object in turn carries a property that leads back to the C++ proxy.
        QCOMPARE(proxy.privateProxy().property(QStringLiteral("privateProxy")).toQObject(), &proxy);
    }

    void missingMethodsAreNamedTogether()
    {
        // Starts before construct so that lines logged there are counted as well as those from
        // isValid.
        MessageCapture capture;
        // Partial defines start, abort and isActive, which leaves two of the five expected names
        // for the message.
        TestProxy proxy(m_engine->typeByName(QStringLiteral("Partial")), ControllerMethods);
        proxy.construct();
        QVERIFY(!proxy.isValid());
        QCOMPARE(capture.count(QStringLiteral("is missing the following methods:")), 1);
        // (The log store drops the outer quotes of a line that begins and ends with one.)
        QVERIFY(capture.contains(QStringLiteral("Partial\" : \"TransactionController\" is missing the following "
                                                "methods: \"needsObserver,setNeedsObserver")));
        // Positions in the captured list give the order: the missing names are logged before the
        // line that calls the object not valid.
        const int missing = capture.messages().indexOf(capture.find(QStringLiteral("is missing")).message());
        const int invalid = capture.messages().indexOf(capture.find(QStringLiteral("that is not valid")).message());
        QVERIFY(invalid > missing);
        QVERIFY(capture.contains(QStringLiteral(
            "ScriptProxy constructed object  \"Partial\" : \"TransactionController\" that is not valid")));
        // Validation ran once; asking again does not repeat it.
        QVERIFY(!proxy.isValid());
        QCOMPARE(capture.count(QStringLiteral("is missing the following methods:")), 1);
        // An invalid proxy stays usable for what the object has.
        QVERIFY(proxy.call(QStringLiteral("start")).isUndefined());
    }

    void callsReachTheScriptAndComeBack()
    {
        TestProxy proxy(m_engine->typeByName(QStringLiteral("Controller")), ControllerMethods);
        proxy.construct({QScriptValue(1)});
        // Nothing is cached between calls: start sets active on the script object, and the next
        // isActive reads the changed state.
        QCOMPARE(proxy.call(QStringLiteral("isActive")).toBool(), false);
        QCOMPARE(proxy.call(QStringLiteral("start"), QScriptValue(3)).toString(), QStringLiteral("started 3"));
        QCOMPARE(proxy.call(QStringLiteral("isActive")).toBool(), true);
        // A full round trip: 21 goes into the script's double, which calls callBack through
        // __publicProxy, and 21 * 2 = 42 comes back.
        QCOMPARE(proxy.callWithResult(QStringLiteral("double"), QList<QScriptValue>{QScriptValue(21)}).toInt32(), 42);
        // With two arguments value writes the property, with one it reads it. The isActive call
        // afterwards shows that the script sees the same property.
        proxy.value(QStringLiteral("active"), QScriptValue(false));
        QCOMPARE(proxy.value(QStringLiteral("active")).toBool(), false);
        QCOMPARE(proxy.call(QStringLiteral("isActive")).toBool(), false);
    }

    void aMethodThatThrowsReturnsTheErrorAndIsLogged()
    {
        TestProxy proxy(m_engine->typeByName(QStringLiteral("Controller")), ControllerMethods);
        proxy.construct({QScriptValue(1)});
        MessageCapture capture;
        // The exception does not stay pending in the engine. It becomes the return value, an error
        // object whose message can be read.
        const QScriptValue result = proxy.call(QStringLiteral("abort"));
        QVERIFY(result.isError());
        QCOMPARE(result.property(QStringLiteral("message")).toString(), QStringLiteral("cannot abort"));
        QVERIFY(capture.contains(
            QStringLiteral("script error occurred in 'proxy.js'' on line 9 with message 'cannot abort'")));
        // The next call runs normally.
        QCOMPARE(proxy.call(QStringLiteral("start"), QScriptValue(4)).toString(), QStringLiteral("started 4"));
    }

    void missingAndNullMembers()
    {
        TestProxy proxy(m_engine->typeByName(QStringLiteral("Controller")), ControllerMethods);
        proxy.construct({QScriptValue(1)});
        MessageCapture capture;
        // Controller has no resume, so the result is an invalid QScriptValue, which is different
        // from the undefined that an existing method without a return statement gives.
        QVERIFY(!proxy.call(QStringLiteral("resume")).isValid());
        QCOMPARE(
            capture.count(QStringLiteral("ScriptProxy attempted to get a method ( \"resume\" ) from  \"Controller\" : "
                                         "\"TransactionController\" that does not exist")),
            1);
        // A plain call logs only the failed lookup. The extra "method not found" line belongs to
        // callWithResult, which logs both, so the lookup count rises from 1 to 2 below.
        QCOMPARE(capture.count(QStringLiteral("method not found")), 0);
        QVERIFY(!proxy.callWithResult(QStringLiteral("resume")).isValid());
        QCOMPARE(capture.count(QStringLiteral("that does not exist")), 2);
        QVERIFY(capture.contains(QStringLiteral("ScriptProxy::callWithResult: method not found: \"resume\"")));

        // null is a value the object has, but no method to get.
        QVERIFY(proxy.hasValue(QStringLiteral("nothing")));
        // Reading a null member gives an invalid value, just as for a failed lookup, so only
        // hasValue tells here that the member exists.
        QVERIFY(!proxy.value(QStringLiteral("nothing")).isValid());
        QVERIFY(!proxy.getValue(QStringLiteral("nothing")).isValid());
        QVERIFY(!proxy.hasValue(QStringLiteral("resume")));
    }

    void beforeConstructionNothingIsReached()
    {
        TestProxy proxy(m_engine->typeByName(QStringLiteral("Controller")), ControllerMethods);
        MessageCapture capture;
        QVERIFY(!proxy.call(QStringLiteral("start")).isValid());
        QVERIFY(
            capture.contains(QStringLiteral("ScriptProxy attempted to get a method from  \"Controller\" : "
                                            "\"TransactionController\" but the object has not been constructed yet")));
        // This is the writing form of value. Without an object it stores nothing and logs a line
        // of its own about setting.
        proxy.value(QStringLiteral("x"), QScriptValue(1));
        QVERIFY(capture.contains(QStringLiteral("ScriptProxy attempted to set a value from  \"Controller\"")));
        QVERIFY(!proxy.hasValue(QStringLiteral("start")));
        QVERIFY(!proxy.isValid());
        // With an empty list no method can be missing, so validity does not depend on construct
        // having run.
        TestProxy empty(m_engine->typeByName(QStringLiteral("Controller")), {});
        QVERIFY2(empty.isValid(), "a proxy that needs no methods is valid before construction");
    }

    // QtTest runs this first and then calls the function of the same name without _data once per
    // row. The column names must match those in QFETCH.
    void constructingATypeWithoutConstructorIsRefused_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a misspelled constructor name")
            << "registrar.registerType('TransactionController', 'Controler');" << ControllerMethods;
        // No method can be missing here, so the invalid result comes from the missing constructor
        // and not from the method check.
        QTest::newRow("a misspelled name on a proxy that needs no methods")
            << "registrar.registerType('TransactionController', 'Controler');" << QStringList();
        // The global exists, but a plain object cannot be called as a constructor, so it is
        // refused like an undefined name.
        QTest::newRow("a global that is not a function")
            << "var Controler = {}; registrar.registerType('TransactionController', 'Controler');" << ControllerMethods;
    }

    void constructingATypeWithoutConstructorIsRefused()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, expected);
        // Registration still records a type when the constructor is unusable. The refusal comes
        // only later, from construct.
        ScriptType *type = define(program, QStringLiteral("Controler"));
        QVERIFY(type);
        MessageCapture capture;
        TestProxy proxy(type, expected);
        proxy.construct({QScriptValue(1)});
        QVERIFY(!proxy.isConstructed());
        QVERIFY(!proxy.isValid());
        QVERIFY(capture.contains(QStringLiteral("ScriptProxy::construct: refused for \"Controler\"")));
        QVERIFY(!proxy.call(QStringLiteral("start")).isValid());
        QVERIFY(!proxy.callWithResult(QStringLiteral("start")).isValid());
    }

    void constructingWithoutTypeIsRefused()
    {
        MessageCapture capture;
        // Even with no methods expected, a proxy without a type has no engine and is not valid
        // after construct.
        TestProxy proxy(nullptr, {});
        QVERIFY(!proxy.engine());
        proxy.construct();
        QVERIFY(!proxy.isValid());
        QVERIFY(capture.contains(QStringLiteral("because no script type is assigned")));
        // A type can still be assigned after the refused construct.
        proxy.assignType(m_engine->typeByName(QStringLiteral("Controller")));
        QCOMPARE(proxy.scriptType(), m_engine->typeByName(QStringLiteral("Controller")));
    }

    void aProxyOutlivingTheEngineReachesNothingFreed()
    {
        TestProxy proxy(m_engine->typeByName(QStringLiteral("Controller")), ControllerMethods);
        proxy.construct({QScriptValue(1)});
        QVERIFY(proxy.isConstructed());
        // Destroys the types and the script object while the proxy is still on the stack. The
        // proxy then answers as if never constructed, so call takes the same logged path as before
        // construction.
        m_engine.reset();
        QVERIFY(!proxy.scriptType());
        QVERIFY(!proxy.engine());
        QVERIFY(!proxy.isConstructed());
        MessageCapture capture;
        QVERIFY(!proxy.call(QStringLiteral("abort")).isValid());
        QVERIFY(capture.contains(QStringLiteral("but the object has not been constructed yet")));
    }

    void aProxyOutlivesItsScriptObjectOwnership()
    {
        // QPointer becomes null when its object is deleted, so it shows whether garbage collection
        // destroyed the proxy. The proxy has no parent, so the test deletes it itself.
        QPointer<TestProxy> proxy =
            new TestProxy(m_engine->typeByName(QStringLiteral("Controller")), ControllerMethods);
        proxy->construct({QScriptValue(1)});
        m_engine->scriptEngine()->collectGarbage();
        QVERIFY2(!proxy.isNull(), "the script engine never deletes a proxy");
        delete proxy.data();
    }
};

FERROW_TEST_MAIN(TestScriptProxy)
#include "tst_scriptproxy.moc"
