/*
 * Runs the script packager as a separate process on small script folders and judges it by its exit
 * code, its error output and the package it leaves. A test writes a manifest and two scripts into
 * a temporary folder, starts the tool through packager(), and reads a finished package back with
 * ScriptPackageWorker instead of comparing raw bytes. The tool is looked for under the folder
 * named by the environment variable FERROW_BUNDLE_DIR, so that must be set before the tests run.
 */
#include "scripting/scriptfile.h"
#include "scripting/scriptmanifest.h"
#include "scripting/scriptpackage.h"
#include "scripting/scriptpackageworker.h"
#include "tests/support/testfiles.h"
#include "tests/support/testmain.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {
using TestFiles::readFile;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The exit code starts at -1, which keeps a tool that hung, crashed or did not start apart from
// success (0) and from a refusal (1).
struct Run
{
    int exitCode = -1;
    QString errors;
};

// Runs the packager as its own process, as the build does.
Run packager(const QStringList &arguments)
{
    const QString tool = qEnvironmentVariable("FERROW_BUNDLE_DIR") + QStringLiteral("/Tools/scriptpackager");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // In a build with AddressSanitizer, a leak report at exit would change the exit code and write
    // to stderr, and the tests check both. The setting goes into the child's environment alone and
    // replaces an inherited value.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process.setProcessEnvironment(environment);
    process.start(tool, arguments);
    Run run;
    // This also fails when the tool could not be started. The second wait lets the killed process
    // end before the QProcess object is destroyed; the untouched Run then reports -1.
    if (!process.waitForFinished(TestTime::ms(60000))) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into -1
    // here.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The same two scripts are written whatever the manifest says, so the refusal cases differ in
// their manifest alone. The a.js script lies in the subfolder lib, b.js next to the manifest.
void writeScripts(const QTemporaryDir &dir, const QByteArray &manifest)
{
    writeFile(dir.filePath(QStringLiteral("src/ScriptManifest.xml")), manifest);
    writeFile(dir.filePath(QStringLiteral("src/lib/a.js")), "var a = 1;\n");
    writeFile(dir.filePath(QStringLiteral("src/b.js")), "var b = 2;\n");
}

// Matches the folder that writeScripts lays out: a.js needs its subPath to be found, b.js has
// none.
const QByteArray TwoScripts = "<ScriptManifest><ScriptFile fileName=\"a.js\" version=\"1.2\" subPath=\"lib\"/>"
                              "<ScriptFile fileName=\"b.js\" version=\"3\"/></ScriptManifest>";

} // namespace

class TestScriptPackager : public QObject
{
    Q_OBJECT

private slots:
    void buildsAPackageFromAManifestFolder_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("the folder holding the manifest") << "src";
        QTest::newRow("the manifest file itself") << "src/ScriptManifest.xml";
    }

    void buildsAPackageFromAManifestFolder()
    {
        QFETCH(QString, input);
        QTemporaryDir dir;
        writeScripts(dir, TwoScripts);
        // The folder "out" does not exist yet, so the tool has to create it.
        const QString output = dir.filePath(QStringLiteral("out/ScriptManifest.xml.package"));
        const Run run = packager({dir.filePath(input), output});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        // It runs in every build: a package built as asked is said on stdout, nothing on stderr.
        QCOMPARE(run.errors, QString());

        QScopedPointer<ScriptPackage> package(ScriptPackageWorker().createFromFile(output));
        QVERIFY(package);
        const QList<ScriptFile *> scripts = package->manifest()->scripts();
        QCOMPARE(scripts.size(), 2);
        QCOMPARE(scripts.at(0)->fileName(), QStringLiteral("a.js"));
        QCOMPARE(scripts.at(0)->version(), QStringLiteral("1.2"));
        QCOMPARE(package->getScriptContent(QStringLiteral("a.js")), QByteArray("var a = 1;\n"));
        QCOMPARE(package->getScriptContent(QStringLiteral("b.js")), QByteArray("var b = 2;\n"));
        // A file of this name beside the output would be a leftover of an unfinished write.
        QVERIFY(!QFile::exists(output + QStringLiteral(".partial")));
    }

    void refusesManifestsItCannotPackFaithfully_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("complaint");
        // The first script listed does exist; one missing script is enough to refuse the whole
        // package.
        QTest::newRow("a listed script is missing")
            << QByteArray("<ScriptManifest><ScriptFile fileName=\"a.js\" subPath=\"lib\"/>"
                          "<ScriptFile fileName=\"gone.js\"/></ScriptManifest>")
            << "gone.js does not exist";
        // Scripts are fetched from a package by file name alone, as getScriptContent is called
        // above, so two of one name could not be told apart.
        QTest::newRow("two scripts share a file name") << QByteArray(
            "<ScriptManifest><ScriptFile fileName=\"b.js\"/><ScriptFile fileName=\"b.js\"/></ScriptManifest>")
                                                       << "b.js is listed twice";
        QTest::newRow("the manifest lists nothing") << QByteArray("<ScriptManifest/>") << "lists no scripts";
        // A document with another root element gets the same complaint as an empty manifest.
        QTest::newRow("the manifest is not one") << QByteArray("<Other/>") << "lists no scripts";
    }

    void refusesManifestsItCannotPackFaithfully()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, complaint);
        QTemporaryDir dir;
        writeScripts(dir, manifest);
        const QString output = dir.filePath(QStringLiteral("out.package"));
        const Run run = packager({dir.filePath(QStringLiteral("src")), output});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(complaint), qPrintable(run.errors));
        // A refusal must leave no output behind that a later step could take for a package.
        QVERIFY(!QFile::exists(output));
    }

    void replacesAnExistingPackageOnlyWhenForced()
    {
        QTemporaryDir dir;
        writeScripts(dir, TwoScripts);
        const QString output = dir.filePath(QStringLiteral("out.package"));
        // The old content is not a package, so reading one back after the forced run proves that
        // the file was replaced. After the refused run it must still be there unchanged.
        writeFile(output, "old");
        Run run = packager({dir.filePath(QStringLiteral("src")), output});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.errors.contains(QStringLiteral("--force")));
        QCOMPARE(readFile(output), QByteArray("old"));

        run = packager({QStringLiteral("--force"), dir.filePath(QStringLiteral("src")), output});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QScopedPointer<ScriptPackage> package(ScriptPackageWorker().createFromFile(output));
        QVERIFY(package);
        QCOMPARE(package->manifest()->scripts().size(), 2);
    }

    void missingArgumentsOrManifestFail()
    {
        QTemporaryDir dir;
        QCOMPARE(packager({}).exitCode, 1);
        // writeScripts is not called here, so the folder exists but holds no manifest.
        const Run run = packager({dir.path(), dir.filePath(QStringLiteral("out.package"))});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.errors.contains(QStringLiteral("no manifest at")));
    }
};

FERROW_TEST_MAIN(TestScriptPackager)
#include "tst_scriptpackager.moc"
