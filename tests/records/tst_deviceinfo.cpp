/*
 * Checks a device record whose fields are Qt properties, used alike from C++ and from scripts.
 * Most setters are covered by one table-driven test that finds each property and its change signal
 * through the meta-object; fields that behave differently have their own cases. Those differences
 * are the main thing to preserve: the busy clock, an end point that does not signal, and a
 * language pack with a signal but no property. Other cases cover logging, lifetime and the script
 * interface, and some of them match log text exactly.
 */
#include "core/zombiewatcher.h"
#include "records/deviceinfo.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QMetaProperty>
#include <QScriptEngine>
#include <QSignalSpy>

namespace {

// Finds the change signal by property name at run time, so one test can serve every row. The
// property must exist and have a notify signal. The caller owns the returned spy.
QSignalSpy *spyOnNotifier(QObject *object, const char *property)
{
    const QMetaObject *meta = object->metaObject();
    const QMetaMethod notifier = meta->property(meta->indexOfProperty(property)).notifySignal();
    // The leading 2 is the code that the SIGNAL macro puts before a signature, and QSignalSpy
    // expects it in its text form. The temporary byte array lives until the constructor has
    // returned.
    return new QSignalSpy(object, QByteArray("2" + notifier.methodSignature()).constData());
}

// Reproduces the quotes that QDebug puts around a QString, for building expected log lines from
// plain text.
QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

class TestDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    // In each row the first value must differ from that of a new record and the second from the
    // first, or the signal counts would not come out at 1 and 2.
    void settersSignalOnlyWhenTheValueChanges_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QByteArray>("notifier");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("other");
        QTest::newRow("portId") << QByteArray("portId") << QByteArray("portIdChanged") << QVariant("ttyUSB0")
                                << QVariant("ttyUSB1");
        QTest::newRow("inBootMode") << QByteArray("inBootMode") << QByteArray("inBootModeChanged") << QVariant(true)
                                    << QVariant(false);
        QTest::newRow("battery") << QByteArray("battery") << QByteArray("batteryChanged") << QVariant(55.5)
                                 << QVariant(55.25);
        QTest::newRow("esn set twice to the same text signals once")
            << QByteArray("esn") << QByteArray("esnChanged") << QVariant("3841207") << QVariant("3841208");
        // Differs in letter case only, so the comparison must be case-sensitive.
        QTest::newRow("status") << QByteArray("status") << QByteArray("statusChanged") << QVariant("OK")
                                << QVariant("ok");
        QTest::newRow("demo") << QByteArray("demo") << QByteArray("demoChanged") << QVariant("0") << QVariant("1");
        // As numbers these two would be equal; as text they are different versions.
        QTest::newRow("version") << QByteArray("version") << QByteArray("versionChanged") << QVariant("2.10")
                                 << QVariant("2.1");
        QTest::newRow("mapPackVersion") << QByteArray("mapPackVersion") << QByteArray("mapPackVersionChanged")
                                        << QVariant("17") << QVariant("18");
        QTest::newRow("firmware") << QByteArray("firmware") << QByteArray("firmwareChanged") << QVariant("4.2")
                                  << QVariant("4.3");
        QTest::newRow("boot") << QByteArray("boot") << QByteArray("bootChanged") << QVariant("1.0") << QVariant("1.1");
        QTest::newRow("eBoot notifies through the lower-case ebootChanged")
            << QByteArray("eBoot") << QByteArray("ebootChanged") << QVariant("7") << QVariant("8");
        QTest::newRow("unit") << QByteArray("unit") << QByteArray("unitChanged") << QVariant("yards")
                              << QVariant("meters");
        QTest::newRow("rounds") << QByteArray("rounds") << QByteArray("roundsChanged") << QVariant("3")
                                << QVariant("4");
        QTest::newRow("shotRounds") << QByteArray("shotRounds") << QByteArray("shotRoundsChanged") << QVariant("1")
                                    << QVariant("2");
        QTest::newRow("sessions") << QByteArray("sessions") << QByteArray("sessionsChanged") << QVariant("9")
                                  << QVariant("10");
        QTest::newRow("interfaceClass") << QByteArray("interfaceClass") << QByteArray("interfaceClassChanged")
                                        << QVariant("TavrinSerial") << QVariant("TavrinHid");
        QTest::newRow("description") << QByteArray("description") << QByteArray("descriptionChanged")
                                     << QVariant("Tavrin 5") << QVariant("Tavrin 6");
    }

    void settersSignalOnlyWhenTheValueChanges()
    {
        QFETCH(QByteArray, property);
        QFETCH(QByteArray, notifier);
        QFETCH(QVariant, value);
        QFETCH(QVariant, other);
        DeviceInfo info;
        const QMetaProperty meta = info.metaObject()->property(info.metaObject()->indexOfProperty(property));
        QCOMPARE(meta.notifySignal().name(), notifier);
        QScopedPointer<QSignalSpy> spy(spyOnNotifier(&info, property));

        // For a name that is not a declared property, setProperty returns false, so a misspelt row
        // fails here. The second identical call must succeed without another signal.
        QVERIFY(info.setProperty(property, value));
        QVERIFY(info.setProperty(property, value));
        QCOMPARE(info.property(property), value);
        QCOMPARE(spy->count(), 1);
        // The signal carries the new value as its first argument, so a listener need not read it
        // back.
        QCOMPARE(spy->at(0).at(0), value);

        QVERIFY(info.setProperty(property, other));
        QCOMPARE(spy->count(), 2);
        QCOMPARE(spy->at(1).at(0), other);
    }

    void languagePackHasASignalButNoProperty()
    {
        DeviceInfo info;
        QCOMPARE(info.metaObject()->indexOfProperty("languagePack"), -1);
        QSignalSpy spy(&info, &DeviceInfo::languagePackChanged);
        info.setLanguagePack(QStringLiteral("fr"));
        info.setLanguagePack(QStringLiteral("fr"));
        QCOMPARE(info.languagePack(), QStringLiteral("fr"));
        QCOMPARE(spy.count(), 1);
    }

    void batteryCompareIsExact()
    {
        DeviceInfo info;
        QSignalSpy spy(&info, &DeviceInfo::batteryChanged);
        // Zero is already the value of a new record, so nothing is sent.
        info.setBattery(0.0);
        QCOMPARE(spy.count(), 0);
        info.setBattery(55.5);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toDouble(), 55.5);
        // A billionth more still counts as a change: the compare has no tolerance, and the count
        // goes from 1 to 2.
        info.setBattery(55.5 + 1e-9);
        QCOMPARE(spy.count(), 2);
    }

    void busyClockRunsFromTheLastRealChange()
    {
        MessageCapture capture;
        DeviceInfo info;
        info.setESN(QStringLiteral("3841207"));
        QSignalSpy spy(&info, &DeviceInfo::isBusyChanged);
        // The log line names the record by its uuid and then its ESN, which is why the ESN is set
        // before the busy flag.
        const QString prefix = QStringLiteral("DeviceInfo::setIsBusy: ") + quoted(info.uuid().toString()) + ' '
            + quoted(QStringLiteral("3841207"));

        info.setIsBusy(true);
        QCOMPARE(spy.count(), 1);
        QVERIFY(capture.contains(prefix + QStringLiteral(" will be: true currently:  false")));
        QCOMPARE(info.secondsSinceLastBusy(), 0);

        // Slightly over one second, so that a clock counting whole seconds has to reach 1.
        QTest::qWait(1100);
        // Drops the earlier lines, so that the next match can only come from the repeated call.
        capture.clear();
        // Repeating the same state is logged, but it neither signals nor restarts the clock, which
        // is why the count stays 1 and the elapsed time is at least 1.
        info.setIsBusy(true);
        QCOMPARE(spy.count(), 1);
        QVERIFY(capture.contains(prefix + QStringLiteral(" will be: true currently:  true")));
        QVERIFY(info.secondsSinceLastBusy() >= 1);

        info.setIsBusy(false);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toBool(), false);
        // A real change restarts the clock, even when it ends the busy state: the value falls from
        // at least 1 back to 0.
        QCOMPARE(info.secondsSinceLastBusy(), 0);
    }

    void endPointAlwaysAssignsAndNeverSignals()
    {
        MessageCapture capture;
        DeviceInfo info;
        QSignalSpy spy(&info, &DeviceInfo::endPointChanged);
        info.setEndPoint(QStringLiteral("/dev/ttyUSB0"));
        info.setEndPoint(QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(info.endPoint(), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(spy.count(), 0);
        // The empty quotes are the ESN, which is not set in this case.
        const QString prefix = QStringLiteral("DeviceInfo::setEndPoint: ") + quoted(info.uuid().toString())
            + QStringLiteral(" \"\" will be: \"/dev/ttyUSB0\" currently:  ");
        // Each call logs the value it finds. The first finds an empty text and the second the
        // path, so each line appears exactly once, and the repeated call is not skipped.
        QCOMPARE(capture.count(prefix + QStringLiteral("\"\"")), 1);
        QCOMPARE(capture.count(prefix + QStringLiteral("\"/dev/ttyUSB0\"")), 1);
    }

    void mapPackVersionLogsTheValueItReplaces()
    {
        MessageCapture capture;
        DeviceInfo info;
        info.setMapPackVersion(QStringLiteral("17"));
        info.setMapPackVersion(QStringLiteral("18"));
        info.setMapPackVersion(QStringLiteral("18"));
        // Three calls give two lines, because the last one changes nothing. Each line shows the
        // old value, first empty and then 17.
        QCOMPARE(capture.count(QStringLiteral("MapPackVersion: ")), 2);
        QVERIFY(capture.contains(QStringLiteral("MapPackVersion:  \"\"")));
        QVERIFY(capture.contains(QStringLiteral("MapPackVersion:  \"17\"")));
    }

    void lifetimeIsLoggedAndWatched()
    {
        MessageCapture capture;
        ZombieWatcher watcher;
        watcher.setActive(true);
        auto *info = new DeviceInfo;
        // Kept as a copy, since the line logged on destruction is checked after the record is
        // gone.
        const QString uuid = info->uuid().toString();
        QVERIFY(uuid.startsWith('{'));
        QVERIFY(capture.contains(QStringLiteral("Created DeviceInfo: ") + quoted(uuid)));
        QCOMPARE(info->fileSet()->parent(), info);
        QCOMPARE(watcher.entries().size(), 2); // the record and its file set

        // QPointer becomes null when its object is destroyed, which shows that the file set goes
        // with its parent record.
        QPointer<DeviceFileSet> fileSet = info->fileSet();
        delete info;
        QVERIFY(fileSet.isNull());
        QVERIFY(capture.contains(QStringLiteral("Destroyed DeviceInfo: ") + quoted(uuid)));
        QVERIFY(watcher.entries().isEmpty());
        QVERIFY(DeviceInfo().uuid() != DeviceInfo().uuid());
    }

    void scriptsSeeThePropertiesAndSignals()
    {
        QScriptEngine engine;
        DeviceInfo info;
        engine.globalObject().setProperty(QStringLiteral("info"), engine.newQObject(&info));
        QSignalSpy esnSpy(&info, &DeviceInfo::esnChanged);

        // Scripts cannot read the language pack as a value; they learn of it only through the
        // signal connected further down.
        QCOMPARE(engine.evaluate(QStringLiteral("typeof info.languagePack")).toString(), QStringLiteral("undefined"));
        // The script number 80 is converted to the battery's floating-point type on assignment.
        engine.evaluate(QStringLiteral("info.esn = '3841207'; info.eBoot = '7'; info.battery = 80;"));
        QCOMPARE(info.esn(), QStringLiteral("3841207"));
        QCOMPARE(esnSpy.count(), 1);
        QCOMPARE(info.eBoot(), QStringLiteral("7"));
        QCOMPARE(info.battery(), 80.0);
        QCOMPARE(engine.evaluate(QStringLiteral("info.secondsSinceLastBusy")).toInt32(), 0);
        QCOMPARE(engine.evaluate(QStringLiteral("typeof info.fileSet.getFile")).toString(), QStringLiteral("function"));

        // The handler stores its argument in a global script variable, so that the test can read
        // back what was delivered.
        engine.evaluate(
            QStringLiteral("var heard = ''; info.languagePackChanged.connect(function(v) { heard = v; });"));
        info.setLanguagePack(QStringLiteral("de"));
        QCOMPARE(engine.evaluate(QStringLiteral("heard")).toString(), QStringLiteral("de"));
        QVERIFY(!engine.hasUncaughtException());

        // The record has signals only: scripts change it through its properties.
        const QMetaObject *meta = info.metaObject();
        // Starting at the offset skips what is inherited from QObject. A slot or invokable method
        // added to the record would fail here.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            QCOMPARE(meta->method(i).methodType(), QMetaMethod::Signal);
        // The total is the 17 properties in the table above plus the signals for language pack,
        // busy state and end point. It has to be raised whenever a signal is added.
        QCOMPARE(meta->methodCount() - meta->methodOffset(), 20);
    }
};

FERROW_TEST_MAIN(TestDeviceInfo)
#include "tst_deviceinfo.moc"
