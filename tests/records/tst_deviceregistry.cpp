/*
 * Exercises the registry that keeps device records by ESN: what it accepts, which key it uses,
 * what it announces and logs, and how long a removed record lives. Records come from one helper
 * and pass to the registry's owner object once add() succeeds, while a refused record stays with
 * the test. Lookups, removals and repeated adds are then tried with ESNs that differ in blanks and
 * line breaks. Message captures and signal spies are set up before the call they watch, because
 * they see nothing that came earlier.
 */
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QPointer>
#include <QSignalSpy>

namespace {

// Returns a record without a parent. The caller owns it until add() accepts it, and must delete it
// itself when add() refuses it.
DeviceInfo *makeInfo(const QString &esn, const QString &endPoint = QStringLiteral("/dev/ttyUSB0"))
{
    auto *info = new DeviceInfo;
    info->setESN(esn);
    info->setEndPoint(endPoint);
    info->setInterfaceClass(QStringLiteral("TavrinSerialInterface"));
    return info;
}

} // namespace

class TestDeviceRegistry : public QObject
{
    Q_OBJECT

private slots:
    // The pointer type has to be registered before a QSignalSpy can store it as a signal argument.
    // initTestCase() runs once, ahead of the other tests.
    void initTestCase() { qRegisterMetaType<DeviceInfo *>(); }

    void adding_data()
    {
        QTest::addColumn<QString>("esn");
        QTest::addColumn<QString>("endPoint");
        QTest::addColumn<QString>("key"); // empty when refused
        QTest::addColumn<QString>("warning");
        QTest::newRow("a plain ESN is known under itself") << "3A0012F"
                                                           << "/dev/ttyUSB0"
                                                           << "3A0012F"
                                                           << "";
        // The key is the cleaned text: "3A0012F\r\n" is listed and found as "3A0012F".
        QTest::newRow("an ESN read with a line break is known under the bare ESN") << "3A0012F\r\n"
                                                                                   << "/dev/ttyUSB0"
                                                                                   << "3A0012F"
                                                                                   << "";
        QTest::newRow("surrounding blanks are not part of the key") << "  3A0012F "
                                                                    << "/dev/ttyUSB0"
                                                                    << "3A0012F"
                                                                    << "";
        QTest::newRow("an empty ESN is refused") << ""
                                                 << "/dev/ttyUSB0"
                                                 << ""
                                                 << "DeviceInfo.esn is empty";
        // Emptiness is judged after the cleaning, so "\r\n" ends in the same warning as "".
        QTest::newRow("an ESN of line breaks only is refused") << "\r\n"
                                                               << "/dev/ttyUSB0"
                                                               << ""
                                                               << "DeviceInfo.esn is empty";
        QTest::newRow("an ESN that climbs out of the data folder is refused") << "../x"
                                                                              << "/dev/ttyUSB0"
                                                                              << ""
                                                                              << "DeviceInfo.esn cannot name a device";
        QTest::newRow("an ESN with a separator is refused") << "a/b"
                                                            << "/dev/ttyUSB0"
                                                            << ""
                                                            << "DeviceInfo.esn cannot name a device";
        QTest::newRow("the parent folder as ESN is refused") << ".."
                                                             << "/dev/ttyUSB0"
                                                             << ""
                                                             << "DeviceInfo.esn cannot name a device";
        // A tab inside the text is not dropped as a line break is: "3A\t12" is refused, while
        // "3A00\n12F" in the replug table is accepted as "3A0012F".
        QTest::newRow("an ESN with a control character is refused") << "3A\t12"
                                                                    << "/dev/ttyUSB0"
                                                                    << ""
                                                                    << "DeviceInfo.esn cannot name a device";
        // The ESN is valid here, so the refusal can come from the end point alone.
        QTest::newRow("an empty end point is refused") << "3A0012F"
                                                       << ""
                                                       << ""
                                                       << "DeviceInfo.endPoint is empty";
    }

    void adding()
    {
        QFETCH(QString, esn);
        QFETCH(QString, endPoint);
        QFETCH(QString, key);
        QFETCH(QString, warning);
        // The owner is declared before the registry and so is destroyed after it, and it then
        // deletes the accepted records, which are its children.
        QObject owner;
        DeviceRegistry registry(&owner);
        // Whoever follows the registry hears of what it took and of nothing it refused.
        QSignalSpy addedSpy(&registry, &DeviceRegistry::deviceAdded);
        QSignalSpy againSpy(&registry, &DeviceRegistry::deviceAddedAgain);
        MessageCapture capture;
        DeviceInfo *info = makeInfo(esn, endPoint);
        const bool added = registry.add(info);
        // The key column also holds the expected outcome: an empty key means that add() must
        // return false.
        QCOMPARE(added, !key.isEmpty());
        QCOMPARE(addedSpy.count(), added ? 1 : 0);
        // A first add must not count as a repeated one, and a refused record must not be announced
        // as either.
        QCOMPARE(againSpy.count(), 0);
        if (added) {
            // The signal carries the same pointer that was passed in, not a copy of the record.
            QCOMPARE(addedSpy.first().first().value<DeviceInfo *>(), info);
            QCOMPARE(registry.esns(), QStringList{key});
            QCOMPARE(registry.find(key), info);
            QCOMPARE(info->parent(), &owner);
            // The record keeps the text the device gave.
            QCOMPARE(info->esn(), esn);
            QVERIFY(capture.contains(QStringLiteral("FerrowApplication: added device with esn: \"%1\"").arg(key)));
        } else {
            // Refusal leaves no trace in the registry, and the log names the reason given in the
            // row.
            QCOMPARE(registry.count(), 0);
            QVERIFY(capture.contains(QStringLiteral("FerrowApplication::addDevice: ") + warning));
            delete info;
        }
    }

    // A device unplugged and plugged in again must be known again: the removal has to find the
    // record whatever line ends either side carried.
    void unplugAndReplug_data()
    {
        QTest::addColumn<QString>("addedEsn");
        QTest::addColumn<QString>("removedEsn");
        QTest::newRow("added with a trailing line break, removed bare") << "3A0012F\r\n"
                                                                        << "3A0012F";
        QTest::newRow("added bare, removed with blanks and a line break") << "3A0012F"
                                                                          << " 3A0012F\r\n";
        // Line breaks are dropped from the middle too: "3A00\n12F" becomes "3A0012F", which the
        // bare removal then matches.
        QTest::newRow("added with a line break inside, removed bare") << "3A00\n12F"
                                                                      << "3A0012F";
        QTest::newRow("added and removed with the same line break") << "3A0012F\n"
                                                                    << "3A0012F\n";
    }

    void unplugAndReplug()
    {
        QFETCH(QString, addedEsn);
        QFETCH(QString, removedEsn);
        QObject owner;
        DeviceRegistry registry(&owner);
        QSignalSpy removedSpy(&registry, &DeviceRegistry::deviceRemoved);
        DeviceInfo *first = makeInfo(addedEsn);
        QVERIFY(registry.add(first));
        // remove() hands back the record it took out. Here the pointer is just compared, since a
        // removed record lives on for a limited time.
        QCOMPARE(registry.remove(removedEsn), first);
        QCOMPARE(registry.count(), 0);
        QCOMPARE(removedSpy.count(), 1);
        // A second record is added under the same ESN straight away, without waiting for the first
        // one to be deleted. The key must therefore be free as soon as remove() returns.
        QVERIFY(registry.add(makeInfo(addedEsn)));
        QCOMPARE(registry.count(), 1);
    }

    void removingAnUnknownEsnChangesNothing()
    {
        QObject owner;
        DeviceRegistry registry(&owner);
        QVERIFY(registry.add(makeInfo(QStringLiteral("3A0012F"))));
        MessageCapture capture;
        // The warning quotes the cleaned ESN, "OTHER" without its line break. The cast gives
        // QCOMPARE two arguments of the same type.
        QCOMPARE(registry.remove(QStringLiteral("OTHER\r\n")), static_cast<DeviceInfo *>(nullptr));
        QCOMPARE(registry.count(), 1);
        QVERIFY(
            capture.contains(QStringLiteral("FerrowApplication::removeDevice: no device exists with esn: \"OTHER\"")));
    }

    void aKnownEsnKeepsTheFirstRecord_data()
    {
        QTest::addColumn<QString>("secondEsn");
        QTest::addColumn<QString>("secondEndPoint");
        QTest::addColumn<QString>("warning");
        QTest::newRow("same ESN at the same end point")
            << "3A0012F"
            << "/dev/ttyUSB0"
            << "FerrowApplication::addDevice: attempted to add a device that already exists with esn \"3A0012F\"";
        // The second ESN matches after cleaning, so this row differs from the first in its end
        // point, and the log must show the old and the new one.
        QTest::newRow("same ESN with a line break at another end point names both end points")
            << "3A0012F\r\n"
            << "/dev/ttyUSB1"
            << "already exists with esn \"3A0012F\" with a different end point. Existing: \"/dev/ttyUSB0\" New: "
               "\"/dev/ttyUSB1\"";
    }

    void aKnownEsnKeepsTheFirstRecord()
    {
        QFETCH(QString, secondEsn);
        QFETCH(QString, secondEndPoint);
        QFETCH(QString, warning);
        QObject owner;
        DeviceRegistry registry(&owner);
        DeviceInfo *first = makeInfo(QStringLiteral("3A0012F"));
        QVERIFY(registry.add(first));
        // The spies start after the first add, so its deviceAdded signal is not counted and the
        // expected count below is 0.
        QSignalSpy addedSpy(&registry, &DeviceRegistry::deviceAdded);
        QSignalSpy againSpy(&registry, &DeviceRegistry::deviceAddedAgain);
        MessageCapture capture;
        // The registry refuses this record and gives it no parent, so the scoped pointer remains
        // its owner and deletes it.
        QScopedPointer<DeviceInfo> second(makeInfo(secondEsn, secondEndPoint));
        QVERIFY(!registry.add(second.data()));
        QCOMPARE(registry.find(QStringLiteral("3A0012F")), first);
        // The device announced itself again; its followers hear of the record that stays.
        QCOMPARE(addedSpy.count(), 0);
        QCOMPARE(againSpy.count(), 1);
        // The signal must carry the first record. The second one is about to be deleted, and a
        // follower that kept it would hold a dangling pointer.
        QCOMPARE(againSpy.first().first().value<DeviceInfo *>(), first);
        QCOMPARE(second->parent(), static_cast<QObject *>(nullptr));
        // On failure the whole captured log is printed, which shows what was written instead.
        QVERIFY2(capture.contains(warning), qPrintable(capture.messages().join(QLatin1Char('\n'))));
        // capture.contains() looks for a fragment, so the expected text would also be found in a
        // longer warning. The absence of the end point wording is therefore checked separately.
        if (secondEndPoint == first->endPoint())
            QVERIFY(!capture.contains(QStringLiteral("different end point")));
    }

    void lookUpFailsAtOnceAfterRemovalWhileTheRecordLivesOnForAWhile()
    {
        QObject owner;
        DeviceRegistry registry(&owner);
        // The short grace keeps the wait at the end of this test brief, and it is set before the
        // removal that uses it.
        registry.setRemovalGrace(300);
        // A QPointer turns null when its object is deleted, so the record's end can be observed
        // without touching freed memory.
        QPointer<DeviceInfo> info = makeInfo(QStringLiteral("3A0012F\r\n"));
        QVERIFY(registry.add(info));

        const TStatusResult<DeviceInfo *> found =
            registry.deviceInfo(QStringLiteral("3A0012F"), QStringLiteral("Test::find"));
        QVERIFY(found.isSuccessful());
        QCOMPARE(found.value(), info.data());
        // value() and resultObject() both have to give the registered record.
        QCOMPARE(found.resultObject(), info.data());

        registry.remove(QStringLiteral("3A0012F"));
        MessageCapture capture;
        const TStatusResult<DeviceInfo *> gone =
            registry.deviceInfo(QStringLiteral("3A0012F"), QStringLiteral("Test::find"));
        // No event loop has run since the removal, so the failure cannot depend on the delayed
        // deletion of the record.
        QVERIFY(gone.isFailure());
        QCOMPARE(gone.errorCode(), QStringLiteral("CDI_003"));
        QCOMPARE(gone.errorString(), QStringLiteral("No device with esn (3A0012F) is known."));
        // Code that still holds the pointer at the moment of removal must find a living object
        // behind it.
        QVERIFY(!info.isNull());
        // The wait runs the event loop, which the delayed deletion needs. It ends as soon as the
        // pointer is null, and 15000 ms is just the upper limit.
        QTRY_VERIFY_WITH_TIMEOUT(info.isNull(), 15000);
    }

    void aRecordDeletedElsewhereLeavesTheRegistry()
    {
        QObject owner;
        DeviceRegistry registry(&owner);
        DeviceInfo *info = makeInfo(QStringLiteral("3A0012F"));
        QVERIFY(registry.add(info));
        // The record is deleted without remove(), so the registry has to notice by itself. A
        // leftover entry would make find() return a pointer to freed memory.
        delete info;
        QCOMPARE(registry.count(), 0);
        QCOMPARE(registry.find(QStringLiteral("3A0012F")), static_cast<DeviceInfo *>(nullptr));
    }
};

FERROW_TEST_MAIN(TestDeviceRegistry)
#include "tst_deviceregistry.moc"
