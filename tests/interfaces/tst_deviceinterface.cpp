/*
 * Runs selectors, interfaces and the interface factory against script types that a fixture script
 * registers. One script engine is loaded at the start and shared by the tests, while each test
 * builds its own selectors, interfaces or factories. A record goes in through populateInfo,
 * setInfo or getInterface, and the tests read the outcome back from the C++ object and from
 * functions and properties of its script object. Lifetimes are watched through QPointer, which
 * turns null on deletion, and through captured log lines, so the order in which records,
 * interfaces and captures are created and deleted matters.
 */
#include "core/errorprovider.h"
#include "interfaces/deviceinterface.h"
#include "interfaces/deviceinterfacefactory.h"
#include "discovery/deviceinterfaceselector.h"
#include "records/deviceinfo.h"
#include "scripting/scriptengine.h"
#include "scripting/scripttype.h"
#include "tests/support/fixturescript.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QFile>
#include <QPointer>
#include <QScriptEngine>
#include <QSignalSpy>

namespace {
// Without a parent the record belongs to the caller, so the tests either wrap it in a
// QScopedPointer or delete it by hand through a QPointer.
DeviceInfo *newRecord(const QString &esn, const QString &interfaceClass, QObject *parent = nullptr)
{
    auto *record = new DeviceInfo(parent);
    record->setESN(esn);
    record->setInterfaceClass(interfaceClass);
    return record;
}
} // namespace

// Members are destroyed in reverse order, so m_application takes the engine with it while m_errors
// still exists.
class TestDeviceInterface : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    // Stands for the application object: the factory finds the engine among its children.
    QObject m_application;
    // Owned by m_application as its child, so nothing here deletes it. It is null until
    // initTestCase has run, and type() must not be called before that.
    ScriptEngine *m_engine = nullptr;

    ScriptType *type(const QString &name) const { return m_engine->typeByName(name); }

private slots:
    void initTestCase()
    {
        m_engine = new ScriptEngine(&m_application);
        m_engine->setScriptDebuggerAttached(false);
        // The later tests look their types up in this engine, so each loading step is verified
        // here. When initTestCase fails, Qt Test runs none of the test functions.
        QVERIFY(m_engine->preLoad());
        QVERIFY(m_engine->loadFile(FixtureScript::fileName(QStringLiteral("tests/interfaces/scripts/demodevices.js"))));
        QVERIFY(type(QStringLiteral("DemoInterface")));
    }

    void aSelectorReceivesOnlyItsProxyAndFillsTheRecordsItKnows()
    {
        DeviceInterfaceSelector selector(type(QStringLiteral("DemoSelector")));
        QVERIFY(selector.isValid());
        QCOMPARE(selector.scriptTypeName(), QStringLiteral("DemoSelector"));
        // The script object reports through its own properties what its constructor was handed:
        // one argument, and that one the proxy.
        QCOMPARE(selector.value(QStringLiteral("argumentCount")).toInt32(), 1);
        QVERIFY(selector.value(QStringLiteral("lastArgumentIsProxy")).toBool());

        // The record starts with an empty class, so the DemoInterface found later can have come
        // from the selector alone. A QPointer is used because the last part of the test must
        // notice whether the collector deleted the record.
        QPointer<DeviceInfo> known = newRecord(QStringLiteral("ESN1"), QString());
        known->setPortId(QStringLiteral("demo-port"));
        // The spy is attached after newRecord has set the class, so the single signal counted
        // below belongs to populateInfo.
        QSignalSpy classChanged(known.data(), &DeviceInfo::interfaceClassChanged);
        QVERIFY(selector.populateInfo(known));
        QCOMPARE(known->interfaceClass(), QStringLiteral("DemoInterface"));
        QCOMPARE(known->description(), QStringLiteral("Demo handheld"));
        QCOMPARE(classChanged.count(), 1);

        DeviceInfo unknown;
        unknown.setPortId(QStringLiteral("other-port"));
        // A port the script does not know gives false and leaves the record's class empty, so a
        // caller can offer the same record to the next selector.
        QVERIFY(!selector.populateInfo(&unknown));
        QVERIFY(unknown.interfaceClass().isEmpty());

        // The record went to the script with Qt ownership: collecting never deletes it.
        m_engine->typeByName(QStringLiteral("DemoSelector"))->engine()->collectGarbage();
        // The pointer would be null had the collector deleted the record. It has no parent, so the
        // test deletes it itself afterwards.
        QVERIFY(known);
        delete known.data();
    }

    void aSelectorWithoutPopulateInfoIsInvalidAndSelectsNothing()
    {
        // The capture starts before the selector is built, so that a complaint made during
        // construction is caught as well.
        MessageCapture capture;
        DeviceInterfaceSelector selector(type(QStringLiteral("BareSelector")));
        QVERIFY(!selector.isValid());
        QVERIFY(capture.contains(QStringLiteral("is missing the following methods:")));
        DeviceInfo record;
        // Calling an invalid selector is allowed: it answers false, just as it does for a record
        // it does not recognise.
        QVERIFY(!selector.populateInfo(&record));
    }

    void anInterfaceIsConstructedBeforeItsDeviceInfoAccessorExists()
    {
        MessageCapture capture;
        DeviceInterface interface(type(QStringLiteral("DemoInterface")));
        QVERIFY(interface.isValid());
        QCOMPARE(interface.value(QStringLiteral("argumentCount")).toInt32(), 1);
        // The script notes while its constructor runs whether deviceInfo was there, and the test
        // reads that note afterwards. Script constructors therefore cannot rely on the record.
        QCOMPARE(interface.value(QStringLiteral("sawDeviceInfoWhileConstructing")).toBool(), false);
        QVERIFY(capture.contains(QStringLiteral("Created DeviceInterface")));
        QVERIFY(!interface.hasDeviceInfo());
        // With no record bound, the script function still runs and takes its own branch for a
        // missing record.
        QCOMPARE(interface.call(QStringLiteral("currentEsn")).toString(), QStringLiteral("no record"));
        QCOMPARE(interface.typeIdentifier(), QStringLiteral("demo"));
        interface.close();
        // The script counts the calls, so this shows that one close() on the C++ side reaches the
        // script method exactly once.
        QCOMPARE(interface.value(QStringLiteral("closeCalls")).toInt32(), 1);
    }

    void anInterfaceMissingAMethodStillWorksWithEmptyAnswers()
    {
        MessageCapture capture;
        DeviceInterface interface(type(QStringLiteral("HalfInterface")));
        QVERIFY(!interface.isValid());
        QVERIFY(capture.contains(QStringLiteral("typeIdentifier")));
        // The method named in the message is the one asked for here. The call gives an empty
        // string, so callers that skip isValid() must be ready for an empty identifier.
        QCOMPARE(interface.typeIdentifier(), QString());
    }

    void theDeviceInfoAccessorReadsAndRebindsTheRecord()
    {
        DeviceInterfaceFactory factory(m_engine, &m_application);
        // Both records are declared after the factory and so are destroyed before it, while the
        // factory that parents the interfaces still exists.
        QScopedPointer<DeviceInfo> first(newRecord(QStringLiteral("ESN-A"), QStringLiteral("DemoInterface")));
        QScopedPointer<DeviceInfo> second(newRecord(QStringLiteral("ESN-B"), QStringLiteral("DemoInterface")));
        const TStatusResult<DeviceInterface *> made = factory.getInterface(first.data());
        QVERIFY(made.isSuccessful());
        DeviceInterface *interface = made.value();
        QCOMPARE(interface->call(QStringLiteral("currentEsn")).toString(), QStringLiteral("ESN-A"));

        // Attached after getInterface, so the first binding is not counted. The running total is 1
        // after the second record, 2 after the number 5, and 4 after the two setInfo calls at the
        // end.
        QSignalSpy changed(interface, &DeviceInterface::infoChanged);
        QScriptEngine *engine = interface->engine();
        // newQObject uses Qt ownership by default, so the wrapper does not take the record over
        // and the QScopedPointer stays its owner.
        interface->call(QStringLiteral("assign"), engine->newQObject(second.data()));
        QCOMPARE(changed.count(), 1);
        // The signal carries the new record as its first argument, or null once the record is
        // cleared.
        QCOMPARE(changed.at(0).at(0).value<DeviceInfo *>(), second.data());
        QCOMPARE(interface->info(), second.data());
        QCOMPARE(interface->call(QStringLiteral("currentEsn")).toString(), QStringLiteral("ESN-B"));
        // The script reaches the record in two ways, and both must follow the change; a record
        // remembered from the first binding would still answer ESN-A.
        QCOMPARE(interface->call(QStringLiteral("proxyEsn")).toString(), QStringLiteral("ESN-B"));

        // Anything that is not a record clears it.
        interface->call(QStringLiteral("assign"), QScriptValue(5));
        QCOMPARE(changed.count(), 2);
        // The cast gives both sides of QCOMPARE the same type, which a bare nullptr would not.
        QCOMPARE(changed.at(1).at(0).value<DeviceInfo *>(), static_cast<DeviceInfo *>(nullptr));
        QVERIFY(!interface->hasDeviceInfo());
        QCOMPARE(interface->call(QStringLiteral("currentEsn")).toString(), QStringLiteral("no record"));

        // Setting the record it already has still tells the listeners.
        interface->setInfo(first.data());
        interface->setInfo(first.data());
        QCOMPARE(changed.count(), 4);
    }

    void theFactoryServesOneInterfacePerRecord()
    {
        DeviceInterfaceFactory factory(m_engine, &m_application);
        QScopedPointer<DeviceInfo> record(newRecord(QStringLiteral("ESN1"), QStringLiteral("DemoInterface")));
        QScopedPointer<DeviceInfo> other(newRecord(QStringLiteral("ESN2"), QStringLiteral("DemoInterface")));

        const TStatusResult<DeviceInterface *> made = factory.getInterface(record.data());
        QVERIFY(made.isSuccessful());
        DeviceInterface *interface = made.value();
        QVERIFY(interface);
        QCOMPARE(made.resultObject(), interface);
        // The factory is the parent of what it makes, which is why findChildren can count the
        // interfaces in this and later tests.
        QCOMPARE(interface->parent(), &factory);
        QCOMPARE(interface->info(), record.data());

        // Scripts ask for the interface on every step; the answers must not pile up.
        for (int call = 0; call < 50; ++call)
            QCOMPARE(factory.getInterface(record.data()).value(), interface);
        // After 51 requests for the same record there is still one child.
        QCOMPARE(factory.findChildren<DeviceInterface *>().size(), 1);

        DeviceInterface *otherInterface = factory.getInterface(other.data()).value();
        // Both records name DemoInterface, so the interface is chosen by record and not by class
        // name alone.
        QVERIFY(otherInterface != interface);
        QCOMPARE(otherInterface->info(), other.data());

        // A script rebound the interface; the next caller still gets it bound to its record.
        interface->setInfo(other.data());
        // After the rebinding the interface reported ESN2's record. getInterface has to restore
        // the binding before it answers, because a caller asking for ESN1 would otherwise talk to
        // the wrong device.
        QCOMPARE(factory.getInterface(record.data()).value()->info(), record.data());
    }

    void aRecordNamingAnotherClassGetsAnInterfaceOfThatClass()
    {
        DeviceInterfaceFactory factory(m_engine, &m_application);
        QScopedPointer<DeviceInfo> record(newRecord(QStringLiteral("ESN1"), QStringLiteral("DemoInterface")));
        // QPointers are needed here, since the test goes on to check that both interfaces are
        // deleted.
        QPointer<DeviceInterface> demo = factory.getInterface(record.data()).value();
        record->setInterfaceClass(QStringLiteral("OtherInterface"));
        QPointer<DeviceInterface> other = factory.getInterface(record.data()).value();
        QVERIFY(other && other != demo);
        QCOMPARE(other->typeIdentifier(), QStringLiteral("other"));
        // The earlier one may still be in a caller's hands; it goes with the record.
        QVERIFY(demo);
        record.reset();
        // The interfaces need not vanish inside reset(), so the check lets the event loop run
        // until both are gone. This includes the one whose class the record no longer names.
        QTRY_VERIFY(demo.isNull() && other.isNull());
    }

    void anInterfaceEndsWithItsRecordAndNamesNoRecordWhenGone()
    {
        DeviceInterfaceFactory factory(m_engine, &m_application);
        QPointer<DeviceInfo> record = newRecord(QStringLiteral("ESN1"), QStringLiteral("DemoInterface"));
        QPointer<DeviceInterface> interface = factory.getInterface(record.data()).value();
        // This copy keeps the script object reachable after its C++ interface has been deleted, as
        // a script variable would.
        QScriptValue scriptObject = interface->scriptObject();
        MessageCapture capture;
        delete record.data();
        QTRY_VERIFY(interface.isNull());
        // By the time the interface logs its end the record is gone, so the line must say "none"
        // instead of reading an identifier from a deleted object.
        QCOMPARE(capture.count(QStringLiteral("Destroyed DeviceInterface: \"none\"")), 1);
        QCOMPARE(factory.findChildren<DeviceInterface *>().size(), 0);

        // A script that kept the object reads nothing through it and the program does not crash.
        const QScriptValue read = scriptObject.property(QStringLiteral("deviceInfo"));
        QVERIFY(!read.isQObject());
        QVERIFY(capture.contains(
            QStringLiteral("DeviceInterface(scriptProxy): failed to get __publicProxy as DeviceInterface*")));

        // A later record at the same address is not matched to the old interface.
        QScopedPointer<DeviceInfo> later(newRecord(QStringLiteral("ESN2"), QStringLiteral("DemoInterface")));
        const TStatusResult<DeviceInterface *> again = factory.getInterface(later.data());
        QVERIFY(again.isSuccessful());
        QCOMPARE(again.value()->info(), later.data());
    }

    void anInterfaceOutlivingItsRecordNeverReadsIt()
    {
        QPointer<DeviceInfo> record = newRecord(QStringLiteral("ESN1"), QStringLiteral("DemoInterface"));
        const QString uuid = record->uuid().toString();
        // Built without a factory, so nothing ends this interface together with its record, and
        // the test deletes it by hand.
        auto *interface = new DeviceInterface(type(QStringLiteral("DemoInterface")));
        interface->setInfo(record.data());
        delete record.data();
        // Checked straight after the delete with no event loop in between: the interface must
        // forget the record at once.
        QVERIFY(!interface->hasDeviceInfo());
        QCOMPARE(interface->info(), static_cast<DeviceInfo *>(nullptr));
        QCOMPARE(interface->call(QStringLiteral("currentEsn")).toString(), QStringLiteral("no record"));
        MessageCapture capture;
        delete interface;
        QCOMPARE(capture.count(QStringLiteral("Destroyed DeviceInterface: \"none\"")), 1);

        // While the record lives, the line names it.
        QScopedPointer<DeviceInfo> live(newRecord(QStringLiteral("ESN2"), QStringLiteral("DemoInterface")));
        auto *bound = new DeviceInterface(type(QStringLiteral("DemoInterface")));
        bound->setInfo(live.data());
        delete bound;
        // The same capture is still running. Searching for this record's own uuid keeps the
        // earlier "none" line out of the count.
        QCOMPARE(capture.count(QStringLiteral("Destroyed DeviceInterface: \"%1\"").arg(live->uuid().toString())), 1);
    }

    void recordsWithoutAKnownClassFail_data()
    {
        QTest::addColumn<QString>("interfaceClass");
        QTest::addColumn<bool>("withRecord");
        QTest::addColumn<QString>("message");
        // The class name is inserted between two spaces, so an empty one leaves both of them in
        // the expected text. Without a record the ESN is empty as well, and the message ends in
        // "esn .".
        QTest::newRow("an empty interface class")
            << QString() << true << "Could not create interface  to interact with device esn ESN9.";
        QTest::newRow("a class no script registered")
            << "MissingInterface" << true
            << "Could not create interface MissingInterface to interact with device esn ESN9.";
        QTest::newRow("no record at all")
            << QString() << false << "Could not create interface  to interact with device esn .";
    }

    void recordsWithoutAKnownClassFail()
    {
        QFETCH(QString, interfaceClass);
        QFETCH(bool, withRecord);
        QFETCH(QString, message);
        DeviceInterfaceFactory factory(m_engine, &m_application);
        // Without a record the scoped pointer holds null, and that null is what getInterface
        // receives.
        QScopedPointer<DeviceInfo> record(withRecord ? newRecord(QStringLiteral("ESN9"), interfaceClass) : nullptr);
        const TStatusResult<DeviceInterface *> made = factory.getInterface(record.data());
        QVERIFY(made.isFailure());
        // The three rows share one error code, so callers can tell the causes apart only by the
        // text.
        QCOMPARE(made.errorCode(), QStringLiteral("DIF_002"));
        QCOMPARE(made.errorString(), message);
        QVERIFY(!made.hasInnerResult());
        QCOMPARE(made.value(), static_cast<DeviceInterface *>(nullptr));
        // A failed request must leave no half-made interface behind as a child of the factory.
        QCOMPARE(factory.findChildren<DeviceInterface *>().size(), 0);
    }

    void aFactoryWithoutAScriptEngineFails()
    {
        DeviceInterfaceFactory factory(nullptr);
        QScopedPointer<DeviceInfo> record(newRecord(QStringLiteral("ESN1"), QStringLiteral("DemoInterface")));
        QCOMPARE(factory.getInterface(record.data()).errorCode(), QStringLiteral("DIF_002"));
        // An engine passed directly is enough, with no application object. The same record now
        // succeeds, so the failure above came from the missing engine and not from the record.
        DeviceInterfaceFactory withEngine(m_engine);
        QVERIFY(withEngine.getInterface(record.data()).isSuccessful());
    }
};

// The moc include below is needed because a class with Q_OBJECT is defined in this source file and
// not in a header.
FERROW_TEST_MAIN(TestDeviceInterface)
#include "tst_deviceinterface.moc"
