/*
 * Checks a keyed collection of file descriptions: files are added under a type, then found by
 * exact type or by any of their names regardless of letter case. Adding either succeeds and makes
 * the set the file's parent, or fails with a code and a logged message and leaves ownership alone.
 * Much of the code is therefore about who deletes a file after it is refused, replaced, destroyed
 * or handed over by a script. Several cases also compare log text, so a reworded message breaks
 * them.
 */
#include "core/zombiewatcher.h"
#include "records/devicefile.h"
#include "records/devicefileset.h"
#include "records/deviceinfo.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QScriptEngine>

namespace {

// Without a parent the caller owns the result until a set accepts it, so a file that is expected
// to be refused should be given one.
DeviceFile *makeFile(const QString &type, const QStringList &names, QObject *parent = nullptr)
{
    auto *file = new DeviceFile(parent);
    file->setFileType(type);
    file->setFileNames(names);
    return file;
}

} // namespace

class TestDeviceFileSet : public QObject
{
    Q_OBJECT

private slots:
    void expectedSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("hasExpectedSize");
        QTest::addColumn<qint64>("expectedSize");
        QTest::newRow("zero means no expected size") << qint64(0) << false << qint64(0);
        QTest::newRow("a negative size means no expected size") << qint64(-5) << false << qint64(0);
        QTest::newRow("one byte is an expected size") << qint64(1) << true << qint64(1);
        // The value is above 4294967296; cut to 32 bits it would come back as 705032704.
        QTest::newRow("sizes beyond 32 bits are kept") << qint64(5000000000) << true << qint64(5000000000);
    }

    void expectedSize()
    {
        QFETCH(qint64, size);
        DeviceFile file;
        // Starts from a real size so that the zero and negative rows prove a reset. With -5, the
        // earlier 12345 must give way to 0 and no expected size, rather than stay in place.
        file.setExpectedSize(12345);
        file.setExpectedSize(size);
        // QTEST compares with the data column of the given name, which is why the expected values
        // are not fetched above.
        QTEST(file.hasExpectedSize(), "hasExpectedSize");
        QTEST(file.expectedSize(), "expectedSize");
    }

    void fileNamesAddExactlyAndMatchInAnyCase()
    {
        DeviceFile file;
        // A type that was never set is null, which is different from an empty one; adding to a set
        // depends on that difference.
        QVERIFY(file.fileType().isNull());
        QCOMPARE(file.transactionType(), Transaction::None);
        file.addFileName(QStringLiteral("COURSES.BIN"));
        file.addFileName(QStringLiteral("courses.bin"));
        file.addFileName(QStringLiteral("COURSES.BIN"));
        // The third name repeats the first exactly and is dropped. The second differs in case and
        // is kept, although the lookup below would treat both as the same name.
        QCOMPARE(file.fileNames(), (QStringList{"COURSES.BIN", "courses.bin"}));
        QVERIFY(file.hasFileName(QStringLiteral("Courses.Bin")));
        QVERIFY(!file.hasFileName(QStringLiteral("courses")));
    }

    void addFileRefusals_data()
    {
        QTest::addColumn<QString>("firstType");
        QTest::addColumn<QStringList>("firstNames");
        QTest::addColumn<bool>("sameObject");
        QTest::addColumn<QString>("secondType");
        QTest::addColumn<QStringList>("secondNames");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        // The null QString stands for the missing type: passing it to the setter leaves the type
        // null.
        QTest::newRow("a file whose type was never set is refused")
            << "A" << QStringList{"a.bin"} << false << QString() << QStringList{"b.bin"} << "DEV_001"
            << "DeviceFile does not have a file type set";
        // Only the second name clashes. The free name other.bin must not get the file in partly,
        // so type B has to stay unknown afterwards.
        QTest::newRow("a name held by another type in other letter case is refused, spelt as the new file has it")
            << "A" << QStringList{"course.bin"} << false << "B" << QStringList{"other.bin", "COURSE.bin"} << "DEV_002"
            << "DeviceFile (B) has already mapped the file name COURSE.bin to the file type A";
        // The second type and names are placeholders in this row, because the first object itself
        // is added again.
        QTest::newRow("adding the same file twice names its own type twice")
            << "A" << QStringList{"course.bin"} << true << "A" << QStringList() << "DEV_002"
            << "DeviceFile (A) has already mapped the file name course.bin to the file type A";
    }

    void addFileRefusals()
    {
        QFETCH(QString, firstType);
        QFETCH(QStringList, firstNames);
        QFETCH(bool, sameObject);
        QFETCH(QString, secondType);
        QFETCH(QStringList, secondNames);
        QFETCH(QString, code);
        QFETCH(QString, message);

        MessageCapture capture;
        DeviceFileSet set;
        DeviceFile *first = makeFile(firstType, firstNames);
        QVERIFY(set.addFile(first).isSuccessful());
        // A refused file is not adopted by the set, so this object owns it and deletes it when the
        // test ends. It stays childless in the row that reuses the first file.
        QObject owner;
        DeviceFile *second = sameObject ? first : makeFile(secondType, secondNames, &owner);
        // Read after the first file was accepted, so in the same-object row this is already the
        // set.
        QObject *parentBefore = second->parent();

        const StatusResult result = set.addFile(second);
        QVERIFY(result.isFailure());
        QCOMPARE(result.errorCode(), code);
        QCOMPARE(result.errorString(), message);
        QVERIFY(capture.contains(QStringLiteral("DeviceFileSet::addFile: ") + message));
        // A refused file keeps its parent and the set is unchanged.
        QCOMPARE(second->parent(), parentBefore);
        QCOMPARE(set.getFile(firstType), first);
        // Left out for the same object, whose type is rightly found, and for a null type, which
        // was never a key to look up.
        if (!sameObject && !secondType.isNull())
            QCOMPARE(set.getFile(secondType), nullptr);
    }

    void aNullFileIsRefusedWithoutACrash()
    {
        DeviceFileSet set;
        const StatusResult result = set.addFile(nullptr);
        QVERIFY(result.isFailure());
        // Shares its code with the missing type, so the code alone does not tell the two refusals
        // apart.
        QCOMPARE(result.errorCode(), QStringLiteral("DEV_001"));
    }

    void anAcceptedFileBecomesAChildAndIsFound()
    {
        MessageCapture capture;
        DeviceFileSet set;
        // Declared after the set and so destroyed before it. The file survives that only because
        // acceptance moved it from this parent to the set.
        QObject owner;
        DeviceFile *file = makeFile(QStringLiteral("Courses"), {QStringLiteral("GC.BIN")}, &owner);
        const StatusResult result = set.addFile(file);
        QVERIFY(result.isSuccessful());
        QVERIFY(!result.isNull());
        QCOMPARE(file->parent(), &set);
        QCOMPARE(set.getFile(QStringLiteral("Courses")), file);
        QCOMPARE(set.getFileByName(QStringLiteral("gc.bin")), file);
        // The log repeats the name as it was asked for, not GC.BIN as stored. The double spaces
        // come from QDebug, which adds its own space after text that already ends in one.
        QVERIFY(capture.contains(QStringLiteral("DeviceFileSet has a fileName:  \"gc.bin\"  True/False =  true")));
        QCOMPARE(capture.countOfType(QtWarningMsg), 0);
    }

    void lookupsByTypeAreExactAndByNameIgnoreCase()
    {
        MessageCapture capture;
        DeviceFileSet set;
        DeviceFile *file = makeFile(QStringLiteral("Courses"), {QStringLiteral("GC.BIN")});
        set.addFile(file);
        // Only the letter case differs from the stored type, and that is enough to miss.
        QCOMPARE(set.getFile(QStringLiteral("courses")), nullptr);
        QVERIFY(capture.contains(QStringLiteral("DeviceFileSet:getFile: no known DeviceFile for type:  \"courses\"")));
        QCOMPARE(set.getFileByName(QStringLiteral("Gc.Bin")), file);
        QCOMPARE(set.getFileByName(QStringLiteral("GC.DAT")), nullptr);
        QVERIFY(
            capture.contains(QStringLiteral("DeviceFileSet:getFileByName: no known file type for file:  \"GC.DAT\"")));
    }

    void aSecondFileOfTheSameTypeReplacesTheFirst()
    {
        DeviceFileSet set;
        DeviceFile *first = makeFile(QStringLiteral("A"), {QStringLiteral("one.bin")});
        DeviceFile *second = makeFile(QStringLiteral("A"), {QStringLiteral("two.bin")});
        QVERIFY(set.addFile(first).isSuccessful());
        QVERIFY(set.addFile(second).isSuccessful());
        QCOMPARE(set.getFile(QStringLiteral("A")), second);
        // Replacing a type also takes the old file's names out of the lookup, so one.bin leads
        // nowhere, not to the new file.
        QCOMPARE(set.getFileByName(QStringLiteral("one.bin")), nullptr);
        QCOMPARE(first->parent(), &set); // no longer found, but still owned
        // The replaced file's names no longer block anyone.
        QVERIFY(set.addFile(makeFile(QStringLiteral("B"), {QStringLiteral("ONE.BIN")})).isSuccessful());
    }

    void anEmptyTypeIsAType()
    {
        DeviceFileSet set;
        // The literal is empty but not null, so it passes the check that refuses an unset type.
        // Since QString treats null and empty as equal, the null key below finds this file.
        DeviceFile *file = makeFile(QStringLiteral(""), {QStringLiteral("x.bin")});
        QVERIFY(set.addFile(file).isSuccessful());
        QCOMPARE(set.getFile(QString()), file);
    }

    void aDestroyedFileIsNoLongerFound()
    {
        MessageCapture capture;
        DeviceFileSet set;
        DeviceFile *gone = makeFile(QStringLiteral("A"), {QStringLiteral("a.bin")});
        DeviceFile *kept = makeFile(QStringLiteral("B"), {QStringLiteral("b.bin")});
        set.addFile(gone);
        set.addFile(kept);
        delete gone;
        QCOMPARE(set.getFile(QStringLiteral("A")), nullptr);
        // The type was once added, so its lookup gives null without the message used for an
        // unknown type. Only the object is gone.
        QVERIFY(!capture.contains(QStringLiteral("no known DeviceFile")));
        QCOMPARE(set.getFileByName(QStringLiteral("a.bin")), nullptr);
        QCOMPARE(set.getFileByName(QStringLiteral("B.BIN")), kept);
        // Its names are free again.
        QVERIFY(set.addFile(makeFile(QStringLiteral("C"), {QStringLiteral("a.bin")})).isSuccessful());
    }

    void filesAndSetsRegisterWithTheWatcher()
    {
        // Declared and activated first, so that both objects are created while it is active and
        // destroyed before it.
        ZombieWatcher watcher;
        watcher.setActive(true);
        DeviceFileSet set;
        DeviceFile file;
        // One entry is the set and the other the file, which registers without belonging to any
        // set.
        QCOMPARE(watcher.entries().size(), 2);
    }

    void scriptsFillTheSetThroughTheRecord()
    {
        QScriptEngine engine;
        DeviceInfo info;
        DeviceFile *file = new DeviceFile;
        engine.globalObject().setProperty(QStringLiteral("info"), engine.newQObject(&info));
        // With AutoOwnership the engine deletes an object without a parent when its wrapper is
        // collected, but leaves one with a parent alone. The script therefore has to add the file
        // to the set before it drops its last reference.
        engine.globalObject().setProperty(QStringLiteral("file"),
                                          engine.newQObject(file, QScriptEngine::AutoOwnership));
        engine.evaluate(QStringLiteral("file.fileType = 'Firmware';"
                                       "file.addFileName('FW.BIN');"
                                       "file.transactionType = 13;"
                                       "file.expectedSize = 4096;"
                                       "info.fileSet.addFile(file);"
                                       "file = null;"));
        QVERIFY(!engine.hasUncaughtException());
        engine.collectGarbage(); // the set owns the file now, so collecting the wrapper keeps it
        QCOMPARE(info.fileSet()->getFile(QStringLiteral("Firmware")), file);
        // The script assigned the bare number 13, which must convert to this enum value and read
        // back as 13 below.
        QCOMPARE(file->transactionType(), Transaction::DeviceFlashUpdate);
        QCOMPARE(file->expectedSize(), qint64(4096));
        QCOMPARE(engine.evaluate(QStringLiteral("info.fileSet.getFileByName('fw.bin').transactionType")).toInt32(), 13);
        QCOMPARE(engine.evaluate(QStringLiteral("info.fileSet.getFileByName('fw.bin').hasExpectedSize")).toBool(),
                 true);
        // An unknown type must reach scripts as a real null; the strict comparison would reject
        // undefined.
        QCOMPARE(engine.evaluate(QStringLiteral("info.fileSet.getFile('None') === null")).toBool(), true);
    }
};

FERROW_TEST_MAIN(TestDeviceFileSet)
#include "tst_devicefileset.moc"
