// The application object as the scripts see it: timers that run their code from the event loop,
// log messages, device records and interfaces, and files in the data folders, where names that
// come from scripts cannot reach outside their folder.
#include "bindings/ferrowinterface.h"
#include "interfaces/connecteddevices.h"
#include "interfaces/deviceinterface.h"
#include "interfaces/deviceinterfacefactory.h"
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"
#include "platform/datafolder.h"
#include "tests/bindings/bindingsfixture.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {
// The presence of this variable alone makes the test program act as the child. The parent puts it
// only into the environment it hands to the child, so its own run never takes that path.
const char FatalTextVariable[] = "FERROW_TEST_FATAL_TEXT";

// The child process of the fatal test: says the text through fatal() and never returns.
void runFatalChildIfAsked(int argc, char **argv)
{
    // An ordinary run returns here and goes on to the tests. The check is for being set, so an
    // empty text would still start the child's path.
    if (!qEnvironmentVariableIsSet(FatalTextVariable))
        return;
    QCoreApplication application(argc, argv);
    FerrowInterface ferrowInterface;
    ferrowInterface.fatal(qEnvironmentVariable(FatalTextVariable));
    // Reached only if fatal() came back. The exit code 0 then fails the parent's check, which
    // wants a crash or a non-zero code.
    std::exit(0);
}

// Replaces what the file held, since WriteOnly truncates. A short write counts as failure, and the
// file is closed when the local QFile goes out of scope, so callers can read it straight after.
// The folder has to exist already.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a marker instead of empty bytes, so a failed comparison tells
// a lost file from an emptied one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

// Each test function, and each row of a data-driven one, gets a fresh engine from init() and
// drives it by evaluating script text, then checks the result from C++. State on disk is shared
// between the tests: cleanup() removes the E100 folder, but victim.txt and the files of the sim
// sandbox stay, so a test that depends on those has to write or remove them itself.
class TestFerrowInterface : public QObject
{
    Q_OBJECT

    QScopedPointer<BindingsFixture> f;
    FerrowInterface *ferrow() const { return f->registrar->ferrowInterface(); }
    // Only builds the path. A test that writes files there has to create the folder first.
    QString deviceFolder() const { return DataFolder::appDataFolder() + QStringLiteral("/E100"); }

private slots:
    void init()
    {
        f.reset(new BindingsFixture);
        // A failed check in init() makes Qt Test skip the test function, so the tests can use the
        // fixture without checking it again.
        QVERIFY(f->prepared);
        QVERIFY(ferrow());
    }

    void cleanup()
    {
        // The engine goes before the folder is deleted. The next init() would replace the fixture
        // anyway, but only after the files were gone.
        f.reset();
        QDir(deviceFolder()).removeRecursively();
    }

    // The rows with bad code have a delay that is allowed, 0 or 10, and the rows with a bad delay
    // have proper code, so each refusal has a single cause.
    void timersTakeOnlyCodeAndATimeableDelay_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("a number as code") << "setTimeout(42, 10)";
        QTest::newRow("an object as code") << "setInterval({}, 10)";
        QTest::newRow("undefined as code") << "setTimeout(undefined, 0)";
        QTest::newRow("null as code") << "setInterval(null, 0)";
        QTest::newRow("a negative delay") << "setTimeout('ran = true', -5)";
        QTest::newRow("a negative interval") << "setInterval(function () { ran = true; }, -1)";
    }

    void timersTakeOnlyCodeAndATimeableDelay()
    {
        QFETCH(QString, call);
        // The script's value is that of its last statement, the timer call, so -1 is what the
        // script itself gets back for a refused timer.
        QCOMPARE(f->evaluate(QStringLiteral("var ran = false; window.%1").arg(call)).toInt32(), -1);
        QVERIFY(!ferrow()->hasTimer(0));
        // Longer than the 10 ms the rows ask for, so a timer armed in spite of the -1 would have
        // fired by now.
        QTest::qWait(30);
        QCOMPARE(f->evaluate(QStringLiteral("ran")).toBool(), false);
    }

    void aTimeoutRunsOnceAfterTheCallReturned()
    {
        // The closing "id" makes the timer's id the value of the whole script. sawRun is taken in
        // the same evaluation, before the event loop gets a turn, so it must be 0 even with a
        // delay of 0.
        const int id =
            f->evaluate(QStringLiteral(
                            "var runs = 0; var id = ferrowInterface.setTimeout('runs += 1', 0); var sawRun = runs; id"))
                .toInt32();
        QVERIFY(id > 0);
        QCOMPARE(f->evaluate(QStringLiteral("sawRun")).toInt32(), 0);
        // Runs the event loop until the timer has fired, or fails after a timeout.
        QTRY_COMPARE(f->evaluate(QStringLiteral("runs")).toInt32(), 1);
        // Gives a timer that wrongly repeats the time to raise the count to 2.
        QTest::qWait(20);
        QCOMPARE(f->evaluate(QStringLiteral("runs")).toInt32(), 1);
        QVERIFY(!ferrow()->hasTimer(id));
    }

    void aTimeoutThatArmsItselfAgainRunsAgain()
    {
        // The function arms a new timer while its own is still being handled, so clearing up the
        // finished timer must not take the new one along. Rounds 1 and 2 arm another, round 3 does
        // not, and the count ends at 3.
        f->evaluate(QStringLiteral("var rounds = 0;"
                                   "function again() { rounds += 1; if (rounds < 3) window.setTimeout(again, 1); }"
                                   "window.setTimeout(again, 0);"));
        QTRY_COMPARE(f->evaluate(QStringLiteral("rounds")).toInt32(), 3);
    }

    void anIntervalThatThrowsKeepsFiringUntilCleared()
    {
        // The count is raised before the throw, so it shows each firing although none of the calls
        // ends normally.
        const int id =
            f
                ->evaluate(QStringLiteral(
                    "var calls = 0; window.setInterval(function () { calls += 1; throw new Error('each time'); }, 1)"))
                .toInt32();
        QVERIFY(id > 0);
        // A single call would not show that the interval outlives an exception; the third comes
        // after two that threw.
        QTRY_VERIFY(f->evaluate(QStringLiteral("calls")).toInt32() >= 3);
        // The count is noted in the same evaluation that clears the timer. No event can come
        // between, so a later call would make calls differ from stopped.
        f->evaluate(QStringLiteral("window.clearInterval(%1); var stopped = calls;").arg(id));
        QTest::qWait(20);
        QCOMPARE(f->evaluate(QStringLiteral("calls")).toInt32(), f->evaluate(QStringLiteral("stopped")).toInt32());
        QVERIFY(!ferrow()->hasTimer(id));
    }

    void clearingAnUnknownTimerChangesNothing()
    {
        const int id = f->evaluate(QStringLiteral("var later = 0; window.setTimeout('later = 1', 10)")).toInt32();
        // Only one timer was armed here, so its id plus 100 belongs to none. arg() fills both %1
        // places, and both ways of clearing are tried.
        f->evaluate(QStringLiteral("window.clearTimeout(%1); window.clearInterval(%1)").arg(id + 100));
        // No event loop has run since the timer was armed, so it cannot have fired yet and must
        // still be known.
        QVERIFY(ferrow()->hasTimer(id));
        QTRY_COMPARE(f->evaluate(QStringLiteral("later")).toInt32(), 1);
    }

    void messagesAreLoggedAtTheirLevelWithTheTextQuoted_data()
    {
        // The level travels as an int, which Qt Test can store and print without registering a
        // type for it.
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("level");
        QTest::newRow("debug") << "debug" << int(QtDebugMsg);
        QTest::newRow("warning") << "warning" << int(QtWarningMsg);
        QTest::newRow("critical") << "critical" << int(QtCriticalMsg);
    }

    void messagesAreLoggedAtTheirLevelWithTheTextQuoted()
    {
        QFETCH(QString, method);
        QFETCH(int, level);
        // Has to exist before the script runs, or the message would be missed.
        MessageCapture capture;
        // The last % is followed by a quote and not a digit, so arg() leaves it alone and the
        // script gets "100%" as written.
        f->evaluate(QStringLiteral("ferrowInterface.%1('say \"hi\" at 100%')").arg(method));
        const LogItem item = capture.find(QStringLiteral("say"));
        // The log takes the quotes around the whole text off again; the text inside stays as written.
        QCOMPARE(item.message(), QStringLiteral("say \"hi\" at 100%"));
        QCOMPARE(int(item.type()), level);
    }

    // The text is said as it is, a "%s" in it included, and the program ends.
    void fatalSaysItsTextLiterallyAndEndsTheProgram()
    {
        // fatal() ends its process, so the test starts its own executable a second time and
        // watches from outside.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Neither %s nor %d has an argument to go with it. Text used as a format would not come
        // out unchanged, which the check on the output would show.
        environment.insert(QString::fromLatin1(FatalTextVariable), QStringLiteral("lost the %s device %d"));
        child.setProcessEnvironment(environment);
        // Joins the error output to the standard output, so readAll() finds the text on whichever
        // of the two it was written to.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(TestTime::ms(30000)));
        QVERIFY(child.readAll().contains("lost the %s device %d"));
        // How the program ends may differ by platform, so a crash and a non-zero exit code both
        // pass.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
    }

    // Records and interfaces come from the program's registry and interface factory, as the
    // program itself gets them; only the interface's script object reaches the script.
    void devicesAreAskedOfTheProgram()
    {
        // The type has to be registered before an interface is asked for: the device record below
        // names its class by the same text, HandheldInterface.
        QVERIFY(f->loadScript(
            QByteArrayLiteral("function HandheldInterface(p) { this.cppProxy = p; this.name = 'handheld'; }\n"
                              "HandheldInterface.prototype.typeIdentifier = function () { return 'handheld'; };\n"
                              "HandheldInterface.prototype.close = function () {};\n"
                              "registrar.registerType('deviceInterface', 'HandheldInterface');\n")));
        QObject owner;
        DeviceRegistry registry(&owner);
        DeviceInterfaceFactory factory(f->engine());
        // Built on the registry and the factory, and therefore declared after them, so that it is
        // destroyed first.
        ConnectedDevices devices(&registry, &factory);
        auto *info = new DeviceInfo;
        // The line end is there on purpose: the scripts must list and find the device as plain
        // E100.
        info->setESN(QStringLiteral("E100\r\n"));
        info->setEndPoint(QStringLiteral("/dev/ttyUSB0"));
        info->setInterfaceClass(QStringLiteral("HandheldInterface"));
        QVERIFY(registry.add(info));
        f->registrar->setConnectedDevices(&devices);

        QCOMPARE(f->evaluate(QStringLiteral("ferrowInterface.deviceInfoESNs().join(',')")).toString(),
                 QStringLiteral("E100"));
        QCOMPARE(f->evaluate(QStringLiteral("ferrowInterface.getDeviceInfo('E100').result.endPoint")).toString(),
                 QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(f->evaluate(QStringLiteral("ferrowInterface.getDeviceInfo('E7').errorCode")).toString(),
                 QStringLiteral("CDI_003"));
        // The four values are joined into one text, so one comparison covers them. On success
        // innerResult is not just empty: the property does not exist.
        QCOMPARE(f->evaluate(
                      QStringLiteral("var r = ferrowInterface.getDeviceInterface('E100');"
                                     "[r.isSuccessful, r.hasInnerResult, r.result.name, 'innerResult' in r].join(' ')"))
                     .toString(),
                 QStringLiteral("true false handheld false"));
        // Starts only now, so the warnings checked below come from the failing calls and not from
        // the successful ones above.
        MessageCapture capture;
        // The failure is nested: the outer result has an empty code, the one inside it CDI_001,
        // and the innermost CDI_003, the code getDeviceInfo gave for the same ESN.
        QCOMPARE(f->evaluate(QStringLiteral("var u = ferrowInterface.getDeviceInterface('E7');"
                                            "[u.isSuccessful, u.errorCode === '', u.innerResult.errorCode, "
                                            "u.innerResult.innerResult.errorCode].join(' ')"))
                     .toString(),
                 QStringLiteral("false true CDI_001 CDI_003"));
        // Each warning of the failure says who failed and why, the script's own included.
        const LogItem asked = capture.find(QStringLiteral("FerrowInterface::getDeviceInterface: "));
        QCOMPARE(asked.message(),
                 QStringLiteral("FerrowInterface::getDeviceInterface: Could not get or create DeviceInterface for "
                                "unknown esn: E7."));
        // The log carries the codes of the nested results in one text, from the outer to the
        // inner, parted by semicolons.
        QCOMPARE(asked.errorCodes(), QStringLiteral("CDI_001;CDI_003"));
        // A message that opens with a colon would have lost the name that belongs before it.
        for (const LogItem &item : capture.items())
            QVERIFY2(!item.message().startsWith(QLatin1Char(':')), qPrintable(item.message()));

        // Once the registry lets the device go, the scripts no longer find it.
        registry.remove(QStringLiteral("E100"));
        QCOMPARE(f->evaluate(QStringLiteral("ferrowInterface.deviceInfoESNs().length")).toInt32(), 0);
        // An interface for E100 was handed out earlier in this test, so this also shows that one
        // already made is not returned once its record is gone.
        QCOMPARE(
            f->evaluate(QStringLiteral("ferrowInterface.getDeviceInterface('E100').innerResult.errorCode")).toString(),
            QStringLiteral("CDI_001"));
    }

    // Before the program hands its devices over (and after they are gone) every ESN is unknown.
    void withoutTheProgramsDevicesEveryEsnIsUnknown()
    {
        // This test never calls setConnectedDevices(), so the calls must cope without any devices
        // and give an empty list, not an exception.
        QCOMPARE(f->evaluate(QStringLiteral("ferrowInterface.deviceInfoESNs().length")).toInt32(), 0);
        QCOMPARE(f->evaluate(QStringLiteral("ferrowInterface.getDeviceInfo('E7').errorCode")).toString(),
                 QStringLiteral("CDI_003"));
        QCOMPARE(f->evaluate(QStringLiteral("var u = ferrowInterface.getDeviceInterface('E7');"
                                            "[u.isSuccessful, u.innerResult.errorCode].join(' ')"))
                     .toString(),
                 QStringLiteral("false CDI_001"));
    }

    void foldersAreTheProgramsDataFolders()
    {
        QCOMPARE(f->evaluate(QStringLiteral("window.appDataFolder()")).toString(), DataFolder::appDataFolder());
        QCOMPARE(f->evaluate(QStringLiteral("window.esnDataFolder('E100')")).toString(), deviceFolder());
        // Nothing in this test creates the folder itself, so asking for its path has to leave it
        // in place.
        QVERIFY(QFileInfo(deviceFolder()).isDir());
        QCOMPARE(f->evaluate(QStringLiteral("window.getFileName('/a/b/rounds.dat')")).toString(),
                 QStringLiteral("rounds.dat"));
        // No rounds.dat is written here: the path is given whether or not the file exists.
        QCOMPARE(f->evaluate(QStringLiteral("window.getDeviceFilePath('E100', 'rounds.dat')")).toString(),
                 deviceFolder() + QStringLiteral("/rounds.dat"));
    }

    // Names come from scripts and from the web service's parameters: none reaches outside its
    // folder, and a refused call touches no file.
    void namesThatLeaveTheirFolderAreRefused_data()
    {
        QTest::addColumn<QString>("esn");
        QTest::addColumn<QString>("file");
        QTest::newRow("up a level") << "E100"
                                    << "../victim.txt";
        QTest::newRow("the folder above") << "E100"
                                          << "..";
        QTest::newRow("the folder itself") << "E100"
                                           << ".";
        QTest::newRow("empty") << "E100"
                               << "";
        QTest::newRow("absolute") << "E100"
                                  << "/victim.txt";
        QTest::newRow("a sub-path") << "E100"
                                    << "sub/victim.txt";
        // Two rounds of escaping apply. C++ turns the four backslashes into two, and the script's
        // string literal turns those into one, so the name tested is a\victim.txt. In the next row
        // the script likewise makes \n a real line break.
        QTest::newRow("a backslash") << "E100"
                                     << "a\\\\victim.txt";
        QTest::newRow("a control character") << "E100"
                                             << "victim\\n.txt";
        // From here on the file names are plain, so a refusal can only come from the ESN.
        QTest::newRow("an ESN up a level") << ".."
                                           << "victim.txt";
        QTest::newRow("an ESN with a path") << "E100/../.."
                                            << "victim.txt";
        QTest::newRow("an ESN naming the log folder") << "Logging"
                                                      << "Log.txt";
        QTest::newRow("an ESN naming the discovery folder") << "sim"
                                                            << "endpoints.txt";
    }

    void namesThatLeaveTheirFolderAreRefused()
    {
        QFETCH(QString, esn);
        QFETCH(QString, file);
        // The decoys lie where a path joined without a check would lead. From the E100 folder,
        // "../victim.txt" is this file, and "sub/victim.txt" is the one written below.
        const QString victim = DataFolder::appDataFolder() + QStringLiteral("/victim.txt");
        QVERIFY(writeFile(victim, "keep me"));
        QDir().mkpath(deviceFolder() + QStringLiteral("/sub"));
        QVERIFY(writeFile(deviceFolder() + QStringLiteral("/sub/victim.txt"), "keep me"));
        const QString sandbox = DataFolder::sandboxFolder(QStringLiteral("sim"));
        QVERIFY(writeFile(sandbox + QStringLiteral("/../victim.txt"), "keep me"));
        MessageCapture capture;
        const QString args = QStringLiteral("'%1', '%2'").arg(esn, file);
        // A refusal has its own value in each call: an empty text for a path or content, false for
        // a removal, and -1 for a size.
        QCOMPARE(f->evaluate(QStringLiteral("window.getDeviceFilePath(%1)").arg(args)).toString(), QString());
        QCOMPARE(f->evaluate(QStringLiteral("window.removeDeviceFile(%1)").arg(args)).toBool(), false);
        QCOMPARE(f->evaluate(QStringLiteral("window.deviceFileSize(%1)").arg(args)).toNumber(), -1.0);
        // This call takes only the file name. In the rows where the ESN is at fault that name is
        // acceptable, so the text is empty because the sandbox has no such file. For endpoints.txt
        // that holds as long as the tests that write it come later.
        QCOMPARE(f->evaluate(QStringLiteral("window.readSandboxFile('sim', '%1')").arg(file)).toString(), QString());
        // A lower bound, because the number of warnings depends on which calls a row's names
        // reach.
        QVERIFY(capture.countOfType(QtWarningMsg) >= 2);
        QCOMPARE(readFile(victim), QByteArray("keep me"));
        QCOMPARE(readFile(deviceFolder() + QStringLiteral("/sub/victim.txt")), QByteArray("keep me"));
    }

    void deviceFilesAreRemovedInTheirFolder()
    {
        QVERIFY(QDir().mkpath(deviceFolder()));
        QVERIFY(writeFile(deviceFolder() + QStringLiteral("/rounds.dat"), "r"));
        QCOMPARE(f->evaluate(QStringLiteral("window.removeDeviceFile('E100', 'rounds.dat')")).toBool(), true);
        QVERIFY(!QFile::exists(deviceFolder() + QStringLiteral("/rounds.dat")));
        // The file is already gone, so removing it again reports false.
        QCOMPARE(f->evaluate(QStringLiteral("window.removeDeviceFile('E100', 'rounds.dat')")).toBool(), false);
    }

    void deviceFilesTellTheSizeTheyHaveOnDisk()
    {
        QVERIFY(QDir().mkpath(deviceFolder()));
        // The size is above 65535 on purpose: cut to 16 bits, 70001 would come back as 4465.
        QVERIFY(writeFile(deviceFolder() + QStringLiteral("/course.kp2"), QByteArray(70001, 'c')));
        QVERIFY(writeFile(deviceFolder() + QStringLiteral("/empty.kp2"), QByteArray()));
        QCOMPARE(f->evaluate(QStringLiteral("window.deviceFileSize('E100', 'course.kp2')")).toNumber(), 70001.0);
        // An empty file gives 0 and a missing one -1, so a script can tell them apart.
        QCOMPARE(f->evaluate(QStringLiteral("window.deviceFileSize('E100', 'empty.kp2')")).toNumber(), 0.0);
        QCOMPARE(f->evaluate(QStringLiteral("window.deviceFileSize('E100', 'missing.kp2')")).toNumber(), -1.0);
        // A folder with a fitting name is no file and must not report a size.
        QVERIFY(QDir().mkpath(deviceFolder() + QStringLiteral("/folder.kp2")));
        QCOMPARE(f->evaluate(QStringLiteral("window.deviceFileSize('E100', 'folder.kp2')")).toNumber(), -1.0);
    }

    void sandboxFilesAreReadUpToTheirFirstNul_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("lines") << QByteArray("tcp:127.0.0.1:53099\n") << "tcp:127.0.0.1:53099\n";
        // The length 5 is needed: without it QByteArray would stop at the NUL itself and the row
        // would test nothing but "ab".
        QTest::newRow("a NUL third") << QByteArray("ab\0cd", 5) << "ab";
        // The byte E9 followed by "t" is not valid UTF-8, so the text comes out right only if each
        // byte is taken as one Latin-1 character.
        QTest::newRow("Latin-1 bytes") << QByteArray("\xe9t\xe9") << QString::fromLatin1("\xe9t\xe9");
    }

    void sandboxFilesAreReadUpToTheirFirstNul()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QVERIFY(writeFile(DataFolder::sandboxFolder(QStringLiteral("sim")) + QStringLiteral("/endpoints.txt"), bytes));
        QCOMPARE(f->evaluate(QStringLiteral("window.readSandboxFile('sim', 'endpoints.txt')")).toString(), text);
        QCOMPARE(f->evaluate(QStringLiteral("window.readSandboxFile('sim', 'missing.txt')")).toString(), QString());
    }

    // A watcher of a sandbox file reads it again only when its stamp changes: the stamp is the
    // file's modification time in ms since the epoch and its size, and it changes with either.
    void aSandboxFileStampChangesWithTheFilesTimeOrSize()
    {
        const QString path = DataFolder::sandboxFolder(QStringLiteral("sim")) + QStringLiteral("/endpoints.txt");
        // Other tests write the same file and cleanup() leaves it, so it is removed to begin with
        // a file that does not exist.
        QFile::remove(path);
        const auto stamp = [this] {
            return f->evaluate(QStringLiteral("window.sandboxFileStamp('sim', 'endpoints.txt')")).toString();
        };
        // Makes a new QFileInfo for each call, because one object caches what it has read and
        // would miss later changes.
        const auto expected = [&path] {
            const QFileInfo file(path);
            return QStringLiteral("%1:%2").arg(file.lastModified().toMSecsSinceEpoch()).arg(file.size());
        };
        QCOMPARE(stamp(), QString());

        QVERIFY(writeFile(path, "127.0.0.1/127.0.0.1:53099\n"));
        QFile file(path);
        const QDateTime written = QDateTime::fromMSecsSinceEpoch(1765000000123);
        // setFileTime() needs an open file, and ReadWrite opens it without truncating. The time is
        // set after the content is written, since writing would move it again.
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(written, QFileDevice::FileModificationTime));
        file.close();
        const QString first = stamp();
        // The milliseconds, 123, must survive. The line is 26 bytes long with its line end.
        QCOMPARE(first, QStringLiteral("1765000000123:26"));
        QCOMPARE(first, expected());

        // Moves the time by a single millisecond and leaves the content alone, so only the first
        // half of the stamp may change.
        QVERIFY(file.open(QIODevice::ReadWrite)
                && file.setFileTime(written.addMSecs(1), QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(stamp(), QStringLiteral("1765000000124:26"));

        QVERIFY(writeFile(path, "127.0.0.1/127.0.0.1:53100\n# moved\n"));
        // Puts the first time back, so this stamp differs from the first one only in size: 26
        // bytes plus the 8 of the added line make 34.
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(written, QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(stamp(), QStringLiteral("1765000000123:34"));
        QCOMPARE(stamp(), expected());

        QVERIFY(QFile::remove(path));
        QCOMPARE(stamp(), QString());
        QCOMPARE(f->evaluate(QStringLiteral("window.sandboxFileStamp('sim', '../sim/endpoints.txt')")).toString(),
                 QString());
    }

    // The device file is replaced only by a complete copy: a missing source or the file itself
    // never costs it.
    void copiesReplaceTheDeviceFileOnlyWhenComplete_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("copied");
        // What the device file must hold afterwards. The column after it tells whether a removal
        // must be logged, and the last one whether a device file exists before the copy.
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("deviceFileBefore");
        QTest::newRow("a new file") << "new" << true << QByteArray("new bytes") << true << true;
        QTest::newRow("a first copy removes nothing") << "new" << true << QByteArray("new bytes") << false << false;
        QTest::newRow("a missing file") << "missing" << false << QByteArray("old bytes") << false << true;
        // Copying the file onto itself counts as success, yet nothing may be removed: the source
        // would be lost with the target.
        QTest::newRow("the device file itself") << "itself" << true << QByteArray("old bytes") << false << true;
        QTest::newRow("a folder") << "folder" << false << QByteArray("old bytes") << false << true;
    }

    void copiesReplaceTheDeviceFileOnlyWhenComplete()
    {
        QFETCH(QString, source);
        QFETCH(bool, copied);
        QFETCH(QByteArray, left);
        QFETCH(bool, replaced);
        QFETCH(bool, deviceFileBefore);
        QVERIFY(QDir().mkpath(deviceFolder()));
        const QString deviceFile = deviceFolder() + QStringLiteral("/course.kp2");
        QFile::remove(deviceFile);
        if (deviceFileBefore)
            QVERIFY(writeFile(deviceFile, "old bytes"));
        QTemporaryDir elsewhere;
        // The call is given only an ESN as its target, so the name in the device folder comes from
        // the source. It has to be course.kp2 for the two to collide.
        const QString newFile = elsewhere.filePath(QStringLiteral("course.kp2"));
        QVERIFY(writeFile(newFile, "new bytes"));
        // A folder that bears the file's name: the path exists, but it cannot be copied as a file.
        QVERIFY(QDir().mkpath(elsewhere.filePath(QStringLiteral("folder/course.kp2"))));
        // Any other word, here "missing", ends at a path in a folder that is never created.
        const QString path = source == QLatin1String("new") ? newFile
            : source == QLatin1String("itself")             ? deviceFile
            : source == QLatin1String("folder")             ? elsewhere.filePath(QStringLiteral("folder/course.kp2"))
                                                            : elsewhere.filePath(QStringLiteral("gone/course.kp2"));
        MessageCapture capture;
        QCOMPARE(f->evaluate(QStringLiteral("window.copyFileToDevicePath('%1', 'E100')").arg(path)).toBool(), copied);
        QCOMPARE(readFile(deviceFile), left);
        // The log line is the evidence for the order of steps, since the content alone does not
        // show whether an old file was removed first.
        QCOMPARE(
            capture.count(
                QStringLiteral("FerrowInterface::copyFileName: removed existing device file: \"%1\"").arg(deviceFile)),
            replaced ? 1 : 0);
        // Hidden files are listed too, so a partial or temporary copy left behind would show up,
        // after a failed copy as well.
        QCOMPARE(QDir(deviceFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("course.kp2")});
    }
};

// The child's check has to come before the tests. A child that went on to them would run the whole
// suite and start a child of its own.
FERROW_TEST_MAIN_PREPARED(TestFerrowInterface, runFatalChildIfAsked(argc, argv))
#include "tst_ferrowinterface.moc"
