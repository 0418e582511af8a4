// Connected devices by ESN, as the program and its scripts ask for them: the keys and records of
// a real registry, and the interfaces a real factory makes from the scripts' types.
#include "core/errorprovider.h"
#include "interfaces/connecteddevices.h"
#include "interfaces/deviceinterface.h"
#include "interfaces/deviceinterfacefactory.h"
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"
#include "scripting/scriptengine.h"
#include "tests/support/fixturescript.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QFile>
#include <QPointer>

#include <memory>

// The engine and its fixture script are loaded once for the whole class, while the registry,
// factory and look-ups are rebuilt around every test and data row, so no record carries over from
// one to the next.
class TestConnectedDevices : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    std::unique_ptr<ScriptEngine> m_engine;
    // Given to the registry when it is built, and kept until after the registry is gone.
    std::unique_ptr<QObject> m_recordOwner;
    std::unique_ptr<DeviceRegistry> m_registry;
    std::unique_ptr<DeviceInterfaceFactory> m_factory;
    std::unique_ptr<ConnectedDevices> m_devices;

    // Registers a record under the ESN exactly as given, line break included, and returns it, or
    // null when the registry refuses it. Callers must not delete what they get back.
    DeviceInfo *add(const QString &esn, const QString &interfaceClass = QStringLiteral("DemoInterface"))
    {
        auto *info = new DeviceInfo;
        info->setESN(esn);
        info->setEndPoint(QStringLiteral("/dev/ttyUSB0"));
        info->setInterfaceClass(interfaceClass);
        // A refused record still belongs to this function, so it is freed here.
        if (!m_registry->add(info)) {
            delete info;
            return nullptr;
        }
        return info;
    }

private slots:
    void initTestCase()
    {
        m_engine = std::make_unique<ScriptEngine>();
        m_engine->setScriptDebuggerAttached(false);
        QVERIFY(m_engine->preLoad());
        // The script supplies the DemoInterface type that add() names by default. It is loaded
        // after preLoad() and before any factory is built on the engine.
        QVERIFY(m_engine->loadFile(FixtureScript::fileName(QStringLiteral("tests/interfaces/scripts/demodevices.js"))));
    }

    void init()
    {
        // Each object takes plain pointers to earlier ones, so the order follows those
        // dependencies: owner, registry, factory, then the look-ups over both.
        m_recordOwner = std::make_unique<QObject>();
        m_registry = std::make_unique<DeviceRegistry>(m_recordOwner.get());
        m_factory = std::make_unique<DeviceInterfaceFactory>(m_engine.get());
        m_devices = std::make_unique<ConnectedDevices>(m_registry.get(), m_factory.get());
    }

    void cleanup()
    {
        // The reverse of init(), so nothing outlives what it points to. A test may already have
        // reset the factory or registry; resetting an empty pointer does nothing.
        m_devices.reset();
        m_factory.reset();
        m_registry.reset();
        m_recordOwner.reset();
    }

    // Runs after the last cleanup(), when no factory built on the engine is left.
    void cleanupTestCase() { m_engine.reset(); }

    // A serial device's ESN arrives with its line break; it is known, found and let go under
    // the bare key, and gone from every look-up the moment the registry lets it go.
    void recordsAreTheRegistrysUnderItsKey()
    {
        // Nine characters go in and the seven of 3A0012F come out as the key.
        DeviceInfo *info = add(QStringLiteral("3A0012F\r\n"));
        QVERIFY(info);
        QCOMPARE(m_devices->esns(), QStringList{QStringLiteral("3A0012F")});
        QCOMPARE(m_devices->knownDevices(), QList<DeviceInfo *>{info});
        // The look-up has to trim what it is asked for as well, so both spellings must lead to the
        // same record.
        for (const QString &asked : {QStringLiteral("3A0012F"), QStringLiteral("3A0012F\r\n")}) {
            const TStatusResult<DeviceInfo *> found = m_devices->deviceInfo(asked);
            QVERIFY2(found.isSuccessful(), qPrintable(asked));
            QCOMPARE(found.value(), info);
            QCOMPARE(found.resultObject(), info);
        }
        // From here on info is not touched, only asked for by its ESN, because the registry has
        // let the record go.
        m_registry->remove(QStringLiteral("3A0012F"));
        QVERIFY(m_devices->esns().isEmpty());
        QCOMPARE(m_devices->deviceInfo(QStringLiteral("3A0012F")).errorCode(), QStringLiteral("CDI_003"));
        QCOMPARE(m_devices->deviceInterface(QStringLiteral("3A0012F")).errorCode(), QStringLiteral("CDI_001"));
    }

    // Each failure says which step failed, with the step below as its cause, and is logged under
    // the application's operation.
    void interfaceLookUps_data()
    {
        QTest::addColumn<QString>("registered"); // empty: nothing registered
        QTest::addColumn<QString>("interfaceClass");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QStringList>("codes"); // empty: an interface is made
        QTest::addColumn<QString>("logged");
        // Codes are listed from the outermost failure inwards: the interface look-up fails with
        // CDI_001 because the record look-up beneath it failed with CDI_003.
        QTest::newRow("an unknown ESN is refused with the record look-up as cause")
            << ""
            << ""
            << "NOSUCH" << QStringList{"CDI_001", "CDI_003"}
            << "FerrowApplication::getDeviceInterface: Could not get or create DeviceInterface for unknown esn: "
               "NOSUCH.";
        // Here the record is found, so the outer code is CDI_002, and the cause DIF_002 comes from
        // the factory, which has no type of that name.
        QTest::newRow("a record naming no script type is refused with the factory's failure as cause")
            << "7B0001"
            << "NoSuchInterface"
            << "7B0001" << QStringList{"CDI_002", "DIF_002"}
            << "FerrowApplication::getDeviceInterface: Cannot get or create device with esn: 7B0001.";
        // The empty log text is not compared: a row without codes takes the success path, which
        // does not look at the log.
        QTest::newRow("a record with a script type gets its interface, asked with a line break") << "7B0002"
                                                                                                 << "DemoInterface"
                                                                                                 << "7B0002\r\n"
                                                                                                 << QStringList() << "";
    }
    void interfaceLookUps()
    {
        QFETCH(QString, registered);
        QFETCH(QString, interfaceClass);
        QFETCH(QString, asked);
        QFETCH(QStringList, codes);
        QFETCH(QString, logged);
        // In the unknown ESN row nothing is added and info stays null. In the others a null here
        // means the registry refused the record, which would make the look-up's result
        // meaningless, so the next check stops the row.
        DeviceInfo *info = registered.isEmpty() ? nullptr : add(registered, interfaceClass);
        QVERIFY(registered.isEmpty() || info);
        // Set up after the record is added and before the look-up, so it is listening when the
        // failure is logged.
        MessageCapture capture;
        const TStatusResult<DeviceInterface *> result = m_devices->deviceInterface(asked);
        if (!codes.isEmpty()) {
            QVERIFY(result.isFailure());
            // Compares the whole chain in order, so a missing cause fails the row as surely as a
            // wrong outer code.
            QCOMPARE(result.flattenErrorCodes(), codes);
            QVERIFY2(capture.contains(logged), qPrintable(capture.messages().join(QLatin1Char('\n'))));
            return;
        }
        QVERIFY2(result.isSuccessful(), qPrintable(result.errorString()));
        QVERIFY(result.value());
        QCOMPARE(result.resultObject(), result.value());
        // The interface must be tied to the very record that was added, although 7B0002 was asked
        // for with a line break.
        QCOMPARE(result.value()->info(), info);
        QCOMPARE(result.value()->typeIdentifier(), QStringLiteral("demo"));
        // One interface serves the record however often it is asked for.
        QCOMPARE(m_devices->deviceInterface(registered).value(), result.value());
    }

    void anUnknownRecordIsLoggedUnderTheApplicationsOperation()
    {
        MessageCapture capture;
        // Asked directly, the record look-up reports CDI_003 as its own code; through
        // deviceInterface() the same failure would sit beneath CDI_001.
        QCOMPARE(m_devices->deviceInfo(QStringLiteral("E9")).errorCode(), QStringLiteral("CDI_003"));
        QVERIFY(
            capture.contains(QStringLiteral("FerrowApplication::getDeviceInfo: No device with esn (E9) is known.")));
    }

    // At shutdown the registry or the factory may go first: the look-ups then find nothing
    // rather than reach into what is gone.
    void aRegistryOrFactoryGoneFirstLeavesNothingToFind()
    {
        QVERIFY(add(QStringLiteral("E1")));
        // No interface has been asked for yet, so E1 has none to fall back on. The record is still
        // known, which is why the failure is CDI_002 and not the CDI_001 of an unknown ESN.
        m_factory.reset();
        const TStatusResult<DeviceInterface *> noFactory = m_devices->deviceInterface(QStringLiteral("E1"));
        QCOMPARE(noFactory.errorCode(), QStringLiteral("CDI_002"));
        QVERIFY(!noFactory.value());
        // The look-ups object outlives both now. Its lists come back empty, and E1, registered a
        // moment ago, gets the same code as an ESN that was never known.
        m_registry.reset();
        QVERIFY(m_devices->esns().isEmpty());
        QVERIFY(m_devices->knownDevices().isEmpty());
        QCOMPARE(m_devices->deviceInfo(QStringLiteral("E1")).errorCode(), QStringLiteral("CDI_003"));
    }
};

FERROW_TEST_MAIN(TestConnectedDevices)
#include "tst_connecteddevices.moc"
