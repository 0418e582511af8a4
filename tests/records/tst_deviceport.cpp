/*
 * Pins how a port record is filled from a variant map, turned back into one, registered with the
 * watcher and used from a script. The table of maps feeds one check that builds a port and
 * compares its getters with the row. The later tests work on ports of their own and share no
 * state, so they can run in any order.
 */
#include "core/zombiewatcher.h"
#include "records/deviceport.h"
#include "tests/support/testmain.h"

#include <QScriptEngine>

class TestDevicePort : public QObject
{
    Q_OBJECT

private slots:
    void mapConstruction_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<QString>("portId");
        QTest::addColumn<QString>("friendlyId");
        QTest::addColumn<QString>("vendorId");
        QTest::addColumn<QString>("productId");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("endPoints");

        // Keys that a map leaves out must come out as empty texts, type 0 and an empty list.
        QTest::newRow("a map with only the port id leaves the rest empty")
            << QVariantMap{{"portId", "1::2::3"}} << "1::2::3"
            << ""
            << ""
            << "" << 0 << QStringList();
        QTest::newRow("type 3 is a HID port") << QVariantMap{{"type", 3}} << ""
                                              << ""
                                              << ""
                                              << "" << 3 << QStringList();
        QTest::newRow("a full map fills every field")
            << QVariantMap{{"portId", "ttyUSB0"}, {"friendlyId", "CP2102 USB to UART"},
                           {"vendorId", "4292"},  {"productId", "60000"},
                           {"type", 1},           {"endPoints", QStringList{"/dev/ttyUSB0"}}}
            << "ttyUSB0"
            << "CP2102 USB to UART"
            << "4292"
            << "60000" << 1 << QStringList{"/dev/ttyUSB0"};
        // The getter's result is compared as a plain int, so 250 must come back as 250 and not
        // fall back to 0, the value of Unknown.
        QTest::newRow("a type no port has is kept as its number") << QVariantMap{{"type", 250}} << ""
                                                                  << ""
                                                                  << ""
                                                                  << "" << 250 << QStringList();
        QTest::newRow("a type given as text is read as a number") << QVariantMap{{"type", "4"}} << ""
                                                                  << ""
                                                                  << ""
                                                                  << "" << 4 << QStringList();
    }

    void mapConstruction()
    {
        QFETCH(QVariantMap, map);
        DevicePort port(map, nullptr);
        // QTEST compares the getter's result with the column named by its second argument, taken
        // from the current row.
        QTEST(port.portId(), "portId");
        QTEST(port.friendlyId(), "friendlyId");
        QTEST(port.vendorId(), "vendorId");
        QTEST(port.productId(), "productId");
        QTEST(static_cast<int>(port.type()), "type");
        QTEST(port.endPoints(), "endPoints");
    }

    void newPortGivesSixEmptyKeys()
    {
        const QVariantMap map = DevicePort().toVariant().toMap();
        // A QVariantMap is sorted by key, so the expected list is alphabetical whatever order the
        // fields were written in.
        QCOMPARE(map.keys(), (QStringList{"endPoints", "friendlyId", "portId", "productId", "type", "vendorId"}));
        // The stored type is checked besides the value, because toInt() would also accept the text
        // "0".
        QCOMPARE(map.value("type").type(), QVariant::Int);
        QCOMPARE(map.value("type").toInt(), 0);
        QCOMPARE(map.value("endPoints").toStringList(), QStringList());
        QCOMPARE(map.value("portId").toString(), QString());
    }

    void mapRoundTripKeepsEveryField()
    {
        DevicePort port;
        port.setPortId(QStringLiteral("4::8636"));
        port.setFriendlyId(QStringLiteral("Tavrin"));
        port.setVendorId(QStringLiteral("8636"));
        port.setProductId(QStringLiteral("4"));
        port.setType(DevicePort::USB);
        port.setEndPoints({QStringLiteral("8636::4::A1"), QStringLiteral("8636::4::A2")});
        DevicePort copy(port.toVariant(), nullptr);
        // Comparing the two maps covers the fields in one step. A key that toVariant() left out
        // would be absent on both sides, so newPortGivesSixEmptyKeys pins the set of keys.
        QCOMPARE(copy.toVariant(), port.toVariant());

        // Filling again from a thinner map empties what that map lacks.
        copy.populateFromVariant(QVariantMap{{"portId", "x"}});
        QCOMPARE(copy.friendlyId(), QString());
        QCOMPARE(copy.type(), DevicePort::Unknown);
        QVERIFY(copy.endPoints().isEmpty());
    }

    void bothConstructorsRegisterWithTheWatcher()
    {
        // The watcher is made active before either port exists, and being declared first it is
        // destroyed after both of them.
        ZombieWatcher watcher;
        watcher.setActive(true);
        DevicePort plain;
        DevicePort fromMap(QVariantMap{{"portId", "p"}}, nullptr);
        QCOMPARE(watcher.entries().size(), 2);
    }

    void scriptsReadAndWriteThePort()
    {
        QScriptEngine engine;
        DevicePort port(QVariantMap{{"type", 3}, {"endPoints", QStringList{"8636::4::A1"}}}, nullptr);
        // newQObject() leaves ownership with C++ by default, so the engine does not delete this
        // port, which lives on the stack.
        engine.globalObject().setProperty(QStringLiteral("port"), engine.newQObject(&port));
        QCOMPARE(engine.evaluate(QStringLiteral("port.type")).toInt32(), 3);
        QCOMPARE(engine.evaluate(QStringLiteral("port.endPoints[0]")).toString(), QStringLiteral("8636::4::A1"));
        // Scripts write the type as a bare number, and 2 must arrive in C++ as DevicePort::IP.
        engine.evaluate(QStringLiteral("port.type = 2; port.portId = 'eth1';"));
        QCOMPARE(port.type(), DevicePort::IP);
        QCOMPARE(port.portId(), QStringLiteral("eth1"));
        const QMetaEnum portType = QMetaEnum::fromType<DevicePort::PortType>();
        // keyToValue() gives -1 for a name the enum lacks, so 4 proves that USB is known to the
        // meta-object under this spelling.
        QCOMPARE(portType.keyToValue("USB"), 4);
        QCOMPARE(QString::fromLatin1(portType.name()), QStringLiteral("PortType"));
    }
};

FERROW_TEST_MAIN(TestDevicePort)
#include "tst_deviceport.moc"
