/*
 * Tests the path from script manifest to package file and back. Manifests are read from XML or
 * built by hand, saved through the worker into a compressed stream, loaded again and compared.
 * Damaged input is made by a small independent stream writer, so that a reader and writer sharing
 * the same mistake cannot hide it. Tests that touch the disk work in their own temporary
 * directory, and those that expect diagnostics create a message capture before the call that logs
 * them.
 */
#include "scripting/scriptfile.h"
#include "scripting/scriptmanifest.h"
#include "scripting/scriptmanifestreader.h"
#include "scripting/scriptpackage.h"
#include "scripting/scriptpackageworker.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testmain.h"

#include <QDataStream>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
using TestFiles::readFile;

// The check macros return from this helper alone: a failed write marks the running test as failed,
// but the caller carries on with its next statement. The file is flushed and closed when the local
// QFile goes out of scope, so the bytes are on disk for whatever the caller opens next.
void writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile does not create directories, so paths such as devices/second.js need their parent made
    // first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// One record of the package stream. A null body and the compressed form of an empty body are
// different things here: the first is written as the length ffffffff with no data, the second as
// four zero bytes.
struct Entry
{
    QString fileName;
    QString version;
    QByteArray body; // already compressed, or null
};

// The package stream written by hand, independent of the writer under test.
QByteArray packageStream(qint32 count, const QList<Entry> &entries)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // The stream version fixes how strings and byte arrays are encoded, so it has to be set before
    // the first value is written.
    out.setVersion(QDataStream::Qt_4_6);
    out << count;
    for (const Entry &entry : entries)
        out << entry.fileName << entry.version << entry.body;
    return data;
}

// Returns the names in manifest order, so comparing the result checks order as well as content.
QStringList fileNames(const ScriptManifest *manifest)
{
    QStringList names;
    // The const local keeps the range-based for from calling the non-const begin(), which could
    // detach the list.
    const QList<ScriptFile *> scripts = manifest->scripts();
    for (const ScriptFile *script : scripts)
        names << script->fileName();
    return names;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to supply rows
// for the slot it is named after. The class has no data members, so tests pass nothing to one
// another and can be run singly.
class TestScriptPackage : public QObject
{
    Q_OBJECT

private slots:
    void fullPath_data()
    {
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QString>("subPath");
        QTest::addColumn<QString>("expected");
        // With an empty sub-path exactly one slash joins base and name: "/a/b", "" and "x.js" give
        // "/a/b/x.js", not "/a/b//x.js".
        QTest::newRow("a base without trailing slash gains one") << "/a/b"
                                                                 << ""
                                                                 << "/a/b/x.js";
        QTest::newRow("a base with trailing slash keeps one") << "/a/b/"
                                                              << ""
                                                              << "/a/b/x.js";
        QTest::newRow("a sub-path's leading slash is dropped") << "/a/b"
                                                               << "/devices"
                                                               << "/a/b/devices/x.js";
        QTest::newRow("a sub-path's trailing slash is not doubled") << "/a/b/"
                                                                    << "devices/"
                                                                    << "/a/b/devices/x.js";
        QTest::newRow("a nested sub-path") << "/a"
                                           << "one/two"
                                           << "/a/one/two/x.js";
    }

    void fullPath()
    {
        QFETCH(QString, basePath);
        QFETCH(QString, subPath);
        // QTEST fetches the "expected" column itself, which is why that column has no QFETCH
        // above.
        QTEST(ScriptFile(QStringLiteral("x.js"), QString(), subPath).fullPath(basePath), "expected");
    }

    void manifestReading_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("subPaths");
        QTest::addColumn<bool>("warns");

        QTest::newRow("entries keep document order with their sub-paths")
            << QByteArray("<ScriptManifest><ScriptFile fileName=\"a.js\" version=\"1\" subPath=\"/lib\"/>"
                          "<ScriptFile fileName=\"b.js\" version=\"2\"/></ScriptManifest>")
            << QStringList{"a.js", "b.js"} << QStringList{"/lib", ""} << false;
        // The skip has to cover the whole subtree. If just the Comment tag were passed over,
        // inner.js would turn up between a.js and b.js.
        QTest::newRow("an element of another name between two entries is skipped")
            << QByteArray("<ScriptManifest><ScriptFile fileName=\"a.js\"/><Comment><ScriptFile fileName=\"inner.js\"/>"
                          "</Comment><ScriptFile fileName=\"b.js\"/></ScriptManifest>")
            << QStringList{"a.js", "b.js"} << QStringList{"", ""} << false;
        QTest::newRow("content nested inside an entry is skipped")
            << QByteArray("<ScriptManifest><ScriptFile fileName=\"a.js\"><ScriptFile fileName=\"nested.js\"/>"
                          "</ScriptFile></ScriptManifest>")
            << QStringList{"a.js"} << QStringList{""} << false;
        // A wrong root is well-formed XML, so the result is empty but the "stopped at line"
        // warning is not expected.
        QTest::newRow("another root element reads as empty")
            << QByteArray("<Scripts><ScriptFile fileName=\"a.js\"/></Scripts>") << QStringList() << QStringList()
            << false;
        // b.js counts as read because its start tag was complete before the mismatched closing tag
        // raised the error. c.js comes after the error and is never reached.
        QTest::newRow("an XML error keeps the entries read before it")
            << QByteArray("<ScriptManifest><ScriptFile fileName=\"a.js\"/><ScriptFile fileName=\"b.js\"></Oops>"
                          "<ScriptFile fileName=\"c.js\"/></ScriptManifest>")
            << QStringList{"a.js", "b.js"} << QStringList{"", ""} << true;
        // The second tag breaks off at "<ScriptFi", before any attribute, so a.js is the one entry
        // left.
        QTest::newRow("a truncated document keeps what was complete")
            << QByteArray("<ScriptManifest><ScriptFile fileName=\"a.js\"/><ScriptFi") << QStringList{"a.js"}
            << QStringList{""} << true;
        QTest::newRow("an empty file reads as empty, with a warning")
            << QByteArray() << QStringList() << QStringList() << true;
    }

    void manifestReading()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, subPaths);
        QFETCH(bool, warns);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ScriptManifest.xml"));
        writeFile(path, xml);

        MessageCapture capture;
        QScopedPointer<ScriptManifest> manifest(ScriptManifestReader::readFile(path));
        QVERIFY(manifest);
        // Without a parent, the scoped pointer is the sole owner. A parent would be a second owner
        // that could delete the manifest again.
        QVERIFY(!manifest->parent());
        QTEST(fileNames(manifest.data()), "names");
        QStringList readSubPaths;
        const QList<ScriptFile *> scripts = manifest->scripts();
        for (const ScriptFile *script : scripts) {
            // The entries are children of the manifest, so they are deleted with it and their
            // pointers must not outlive it.
            QCOMPARE(script->parent(), manifest.data());
            readSubPaths << script->subPath();
        }
        QCOMPARE(readSubPaths, subPaths);
        QVERIFY(capture.contains(QStringLiteral("Reading script manifest:")));
        // Compares in both directions: rows with a parse error must warn, and rows without one
        // must stay quiet.
        QCOMPARE(capture.contains(QStringLiteral("ScriptManifestReader::read: stopped at line")), warns);
    }

    // A manifest that cannot be opened still gives a non-null, empty object, so callers need no
    // null check. A package file that cannot be opened gives null instead.
    void missingManifestReadsAsEmpty()
    {
        QScopedPointer<ScriptManifest> manifest(ScriptManifestReader::readFile(QStringLiteral("/nonexistent/m.xml")));
        QVERIFY(manifest);
        QVERIFY(manifest->scripts().isEmpty());
    }

    void contentSignalsAndLookups()
    {
        ScriptPackage package;
        QSignalSpy added(&package, &ScriptPackage::scriptContentAdded);
        QSignalSpy changed(&package, &ScriptPackage::scriptContentChanged);
        QSignalSpy removed(&package, &ScriptPackage::scriptContentRemoved);

        // An empty result does not tell a missing script from an empty one; hasScriptContent makes
        // that distinction.
        QCOMPARE(package.getScriptContent(QStringLiteral("never.js")), QByteArray());
        QVERIFY2(!package.hasScriptContent(QStringLiteral("never.js")), "a lookup must not add an entry");

        package.setScriptContent(QStringLiteral("a.js"), "one");
        package.setScriptContent(QStringLiteral("a.js"), "one");
        // The first of the two calls adds and the second reports a change although the body is the
        // same "one", so a listener cannot take the changed signal as proof that the bytes differ.
        QCOMPARE(added.count(), 1);
        QCOMPARE(changed.count(), 1);
        package.removeScriptContent(QStringLiteral("absent.js"));
        // Removing a name that was never stored emits nothing.
        QCOMPARE(removed.count(), 0);
        package.removeScriptContent(QStringLiteral("a.js"));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().first().toString(), QStringLiteral("a.js"));

        QSignalSpy manifestChanged(&package, &ScriptPackage::manifestChanged);
        auto *manifest = new ScriptManifest();
        package.setManifest(manifest);
        // Setting a manifest makes the package its parent, and so its owner. That is why the
        // manifest is allocated with new and not deleted by the test.
        QCOMPARE(manifest->parent(), &package);
        QCOMPARE(manifestChanged.count(), 1);
        QCOMPARE(package.property("manifest").value<ScriptManifest *>(), manifest);
    }

    // The package given to saveToFile holds no script bodies. The worker reads them from disk,
    // under the base directory plus the sub-path of the entry, and loading then has to return the
    // same bytes.
    void roundTripKeepsOrderVersionsAndBodies()
    {
        QTemporaryDir dir;
        const QByteArray first = "registrar.registerType('x', 'First');\n";
        QByteArray second;
        // Builds about 40 KB of repetitive text: 17 fixed bytes a line plus the digits of i,
        // 40,890 bytes in all. The bytes e9 and ff are not valid UTF-8 here, so a detour through
        // QString would corrupt the body.
        for (int i = 0; i < 2000; ++i)
            second += "var line" + QByteArray::number(i) + " = '\xe9\xff';\n";
        // The explicit length of 11 keeps the part after the embedded zero byte; without it the
        // array would end at "binary".
        const QByteArray third("binary\0body", 11);
        writeFile(dir.filePath(QStringLiteral("first.js")), first);
        writeFile(dir.filePath(QStringLiteral("devices/second.js")), second);
        writeFile(dir.filePath(QStringLiteral("lib/third.js")), third);

        ScriptPackage package;
        auto *manifest = new ScriptManifest();
        manifest->addFile(QStringLiteral("first.js"), QStringLiteral("1.0"), QString());
        manifest->addFile(QStringLiteral("second.js"), QStringLiteral("2.1 beta"), QStringLiteral("/devices"));
        manifest->addFile(QStringLiteral("third.js"), QString(), QStringLiteral("lib"));
        package.setManifest(manifest);

        ScriptPackageWorker worker;
        const QString path = dir.filePath(QStringLiteral("out.package"));
        QVERIFY(worker.saveToFile(path, dir.path(), &package));

        QScopedPointer<ScriptPackage> read(worker.createFromFile(path));
        QVERIFY(read);
        QVERIFY(!read->parent());
        QCOMPARE(fileNames(read->manifest()), (QStringList{"first.js", "second.js", "third.js"}));
        const QList<ScriptFile *> scripts = read->manifest()->scripts();
        QCOMPARE(scripts.at(0)->version(), QStringLiteral("1.0"));
        QCOMPARE(scripts.at(1)->version(), QStringLiteral("2.1 beta"));
        // A null and an empty QString compare equal, so this accepts either for a version that was
        // not set.
        QCOMPARE(scripts.at(2)->version(), QString());
        // The stream stores name, version and body but no sub-path. After loading, the sub-path is
        // therefore empty and bodies are looked up by bare file name, so two entries with the same
        // name in different directories could not be told apart.
        for (const ScriptFile *script : scripts)
            QCOMPARE(script->subPath(), QString());
        QCOMPARE(read->getScriptContent(QStringLiteral("first.js")), first);
        QCOMPARE(read->getScriptContent(QStringLiteral("second.js")), second);
        QCOMPARE(read->getScriptContent(QStringLiteral("third.js")), third);
    }

    // Compressed bytes differ between zlib versions, so the layout is pinned on the stream inside
    // the compression, with bodies whose compressed form zlib does not decide.
    void streamLayoutIsPinned()
    {
        QTemporaryDir dir;
        // e.js exists but is empty, while gone.js is listed in the manifest and never created.
        // These give the two body forms that need no zlib output: four zero bytes and the null
        // marker.
        writeFile(dir.filePath(QStringLiteral("e.js")), QByteArray());
        ScriptPackage package;
        auto *manifest = new ScriptManifest();
        manifest->addFile(QStringLiteral("e.js"), QStringLiteral("1"), QString());
        manifest->addFile(QStringLiteral("gone.js"), QStringLiteral("v2"), QStringLiteral("sub"));
        package.setManifest(manifest);

        MessageCapture capture;
        const QString path = dir.filePath(QStringLiteral("golden.package"));
        // Saving succeeds even though gone.js cannot be read. The gap is logged with the full path
        // and recorded as a null body.
        QVERIFY(ScriptPackageWorker().saveToFile(path, dir.path(), &package));
        QVERIFY(capture.contains(QStringLiteral("ScriptPackageWorker::saveToFile: script file")));
        QVERIFY(capture.contains(dir.filePath(QStringLiteral("sub/gone.js"))));

        // The compressed bytes are kept too, for the comparison with packageBytes at the end. That
        // one is sound because both sides are compressed by the same zlib in the same run.
        const QByteArray compressed = readFile(path);
        const QByteArray stream = qUncompress(compressed);
        // Integers are big-endian, and strings are a byte count followed by UTF-16, so the four
        // characters of "e.js" have length 8. The parts add up to 4 + 12 + 6 + 8 + 18 + 8 + 4 = 60
        // bytes, which is the 3c expected in the length header below.
        const QByteArray expected = QByteArray::fromHex("00000002" // count
                                                        "00000008"
                                                        "0065002e006a0073" // "e.js"
                                                        "00000002"
                                                        "0031" // "1"
                                                        "00000004"
                                                        "00000000" // qCompress of no bytes
                                                        "0000000e"
                                                        "0067006f006e0065002e006a0073" // "gone.js"
                                                        "00000004"
                                                        "00760032"   // "v2"
                                                        "ffffffff"); // null body: the script could not be read
        QCOMPARE(stream.toHex(), expected.toHex());
        // The file is qCompress output: the stream's length, big-endian, then a zlib stream.
        QCOMPARE(compressed.left(4).toHex(), QByteArray("0000003c"));
        // 78 is the usual first byte of a zlib stream, meaning deflate with a 32 KB window. The
        // flag byte after it depends on the compression level and is not compared.
        QCOMPARE(quint8(compressed.at(4)), quint8(0x78));
        // The writers of test and tool packages share the entry point that wrote this file.
        QCOMPARE(
            ScriptPackageWorker::packageBytes({{QStringLiteral("e.js"), QStringLiteral("1"), QByteArray(), false},
                                               {QStringLiteral("gone.js"), QStringLiteral("v2"), QByteArray(), true}})
                .toHex(),
            compressed.toHex());
    }

    void unreadableScriptLoadsWithoutContent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.package"));
        writeFile(path, qCompress(packageStream(2, {{"gone.js", "1", QByteArray()}, {"ok.js", "1", qCompress("x")}})));
        QScopedPointer<ScriptPackage> package(ScriptPackageWorker().createFromFile(path));
        QVERIFY(package);
        QCOMPARE(fileNames(package->manifest()), (QStringList{"gone.js", "ok.js"}));
        // A null body leaves the script listed in the manifest but stores no content for it, so a
        // listed name is no guarantee that content exists. The entry after it must still load,
        // which shows that the reader stays aligned.
        QVERIFY(!package->hasScriptContent(QStringLiteral("gone.js")));
        QCOMPARE(package->getScriptContent(QStringLiteral("ok.js")), QByteArray("x"));
    }

    // Rows give the raw file bytes, the names that must survive and a fragment of the expected
    // message. Damage inside the file still yields a package, holding whatever whole entries came
    // before it.
    void damagedPackages_data()
    {
        QTest::addColumn<QByteArray>("fileBytes");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("warning");

        const QList<Entry> two{{"a.js", "1", qCompress("var a;")}, {"b.js", "1", qCompress("var b;")}};
        const QByteArray whole = packageStream(2, two);

        QTest::newRow("an empty file is an empty package")
            << QByteArray() << QStringList() << "ScriptPackageWorker::createFromFile: no entry count";
        QTest::newRow("bytes that are not compressed are an empty package")
            << QByteArray("this is not a package at all, only text") << QStringList()
            << "ScriptPackageWorker::createFromFile: no entry count";
        // The count is an upper limit, not a promise. Both entries are read, the third read hits
        // the end of the data, and the message reports 2 of 2147483647.
        QTest::newRow("a huge count stops at the end of the data")
            << qCompress(packageStream(0x7FFFFFFF, two)) << QStringList{"a.js", "b.js"}
            << "ends after 2 of 2147483647 entries";
        // The last field in the stream is the body of b.js, so dropping 5 bytes cuts into it and
        // discards that entry as a whole. The message counts from zero: "entry 1 of 2" is b.js.
        QTest::newRow("a stream cut inside an entry keeps the whole entries before it")
            << qCompress(whole.left(whole.size() - 5)) << QStringList{"a.js"} << "entry 1 of 2";
        QTest::newRow("a negative count is an empty package")
            << qCompress(packageStream(-3, two)) << QStringList() << "negative entry count -3";
        // The first 4 of the 20 bytes are the intact length header, so the damage shows up in the
        // zlib data after it. Unlike a stream cut before compression, nothing can be kept.
        QTest::newRow("a compressed file cut short is an empty package")
            << qCompress(whole).left(20) << QStringList() << "ScriptPackageWorker: damaged package";
        QByteArray hugeLength = qCompress(whole);
        // The header is big-endian, so its first byte is the highest one: 7f there claims at least
        // 2,130,706,432 bytes for a stream of well under a kilobyte.
        hugeLength[0] = char(0x7f);
        QTest::newRow("a length header far beyond the data is refused before allocating")
            << hugeLength << QStringList() << "claims";
    }

    void damagedPackages()
    {
        QFETCH(QByteArray, fileBytes);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("damaged.package"));
        writeFile(path, fileBytes);

        MessageCapture capture;
        QScopedPointer<ScriptPackage> package(ScriptPackageWorker().createFromFile(path));
        QVERIFY(package);
        // Even an empty package carries a manifest, so callers may use it without a null check.
        QVERIFY(package->manifest());
        QTEST(fileNames(package->manifest()), "names");
        QVERIFY2(capture.contains(warning), qPrintable(capture.messages().join(QLatin1Char('\n'))));
    }

    void damagedBodyLoadsAsEmpty()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.package"));
        // The header announces 16 bytes (hex 10), but the 7 bytes of "garbage" are no zlib stream.
        // The literal starts with zero bytes, so its length of 4 + 7 = 11 must be given. The outer
        // stream is intact, which limits the damage to this one body.
        writeFile(path, qCompress(packageStream(1, {{"a.js", "1", QByteArray("\x00\x00\x00\x10garbage", 11)}})));
        MessageCapture capture;
        QScopedPointer<ScriptPackage> package(ScriptPackageWorker().createFromFile(path));
        QVERIFY(package);
        QCOMPARE(fileNames(package->manifest()), QStringList{"a.js"});
        QCOMPARE(package->getScriptContent(QStringLiteral("a.js")), QByteArray());
        QVERIFY(capture.contains(QStringLiteral("damaged script")));
    }

    // Null is the result when the file cannot be opened at all, as opposed to one that opens and
    // holds bad data. The second case passes a directory, which exists but cannot be opened as a
    // file.
    void missingOrUnopenableFileGivesNoPackage()
    {
        ScriptPackageWorker worker;
        QVERIFY(!worker.createFromFile(QStringLiteral("/nonexistent/p.package")));
        QTemporaryDir dir;
        QVERIFY(!worker.createFromFile(dir.path()));
    }

    // The manifest lists a script that can be read, so the existing target is what makes the save
    // fail. The old bytes are compared as well, since a false result alone would not show that the
    // file was left untouched.
    void savingNeverOverwrites()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("a.js")), "var a;");
        const QString path = dir.filePath(QStringLiteral("existing.package"));
        writeFile(path, "keep me");
        ScriptPackage package;
        package.setManifest(new ScriptManifest());
        package.manifest()->addFile(QStringLiteral("a.js"), QString(), QString());
        QVERIFY(!ScriptPackageWorker().saveToFile(path, dir.path(), &package));
        QCOMPARE(readFile(path), QByteArray("keep me"));
    }

    // A package built straight from a manifest stores bodies under the full path, while one loaded
    // from a file uses the bare name. Lookup code has to know which way the package was made.
    void buildingFromManifestKeysBodiesByFullPath()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("lib/a.js")), "var a;");
        auto *manifest = new ScriptManifest();
        manifest->addFile(QStringLiteral("a.js"), QString(), QStringLiteral("lib"));
        // The missing script is logged, and the package is still built with the other one.
        manifest->addFile(QStringLiteral("gone.js"), QString(), QString());
        MessageCapture capture;
        QScopedPointer<ScriptPackage> package(ScriptPackageWorker().createFromManifest(manifest, dir.path()));
        // The package holds the very object passed in, not a copy, so later changes to the
        // manifest show up in the package.
        QCOMPARE(package->manifest(), manifest);
        QCOMPARE(package->getScriptContent(dir.filePath(QStringLiteral("lib/a.js"))), QByteArray("var a;"));
        QVERIFY(!package->hasScriptContent(QStringLiteral("a.js")));
        QVERIFY(capture.contains(QStringLiteral("ScriptPackageWorker::createFromManifest: script file")));
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included below it;
// without that include the meta-object code for Q_OBJECT would be missing at link time.
FERROW_TEST_MAIN(TestScriptPackage)
#include "tst_scriptpackage.moc"
