// The real program, started as its own process with a temporary home: what it logs at start-up,
// where, in which formats; how it rolls and clears its log files; how a second start hands its
// document to the running one; and that the system's termination signals end it cleanly.

#include "tests/support/desktopopenerstub.h"
#include "tests/support/firstscanagent.h"
#include "tests/support/programrun.h"
#include "tests/support/testfiles.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include <unistd.h>

namespace {
using TestFiles::makeFile;
using TestFiles::readFile;

using ProgramRun::StartTimeoutMs;

bool waitForFileContaining(const QString &path, const QByteArray &text, int timeoutMs = StartTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!readFile(path).contains(text)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

const char *const StartUpDone = "FerrowApplication::finishStartup: start-up finished";

} // namespace

class TestVelotideExpress : public QObject
{
    Q_OBJECT

    // One running program for the second starts of a table, started by its first row.
    std::unique_ptr<ProgramHome> m_runningHome;
    std::unique_ptr<Program> m_running;

private slots:
    void cleanupTestCase()
    {
        if (m_running)
            QVERIFY(m_running->endWith(SIGTERM));
        m_running.reset();
        m_runningHome.reset();
    }

    void startsLogsAndEndsCleanlyOnATerminationSignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM, as the session sends at logout") << int(SIGTERM);
        QTest::newRow("SIGINT, as a terminal sends") << int(SIGINT);
        QTest::newRow("SIGHUP, as a closed terminal sends") << int(SIGHUP);
    }

    void startsLogsAndEndsCleanlyOnATerminationSignal()
    {
        QFETCH(int, signalNumber);
        ProgramHome home;
        Program program(home, {});
        QVERIFY2(program.waitForOutput(StartUpDone), program.output().constData());
        QVERIFY(waitForFileContaining(home.logPath(), "Starting: \"Morvane\" \"Velotide Express\" \"1.5.60\""));

        // Console: every record as date, time, level and text, ending in CR LF.
        const QRegularExpression consoleLine(QStringLiteral(
            "\\[\\d\\d/\\d\\d/\\d\\d\\] \\[\\d\\d:\\d\\d:\\d\\d:\\d{3}\\] \\[DEBUG\\]: "
            "Starting: \"Morvane\" \"Velotide Express\" \"1\\.5\\.60\" \"\\d{4}-\\d\\d-\\d\\dT[\\d:]{8}\"\r\n"));
        QVERIFY2(consoleLine.match(QString::fromLatin1(program.output())).hasMatch(), program.output().constData());
        QVERIFY(program.output().contains("[DEBUG]: Platform info: \"Linux:"));
        // The first lines reach the terminal once: on stderr before the log service listens, and
        // not again in the console's replay of the history.
        QCOMPARE(program.output().count("Starting: \"Morvane\" \"Velotide Express\""), 1);
        QCOMPARE(program.output().count("hid init:"), 1);
        QCOMPARE(program.output().count("FerrowApplication: starting with"), 1);
        QVERIFY(program.output().contains("[DEBUG]: FerrowApplication::finishStartup: loading script package: \""));

        // File: the start-up line, the writer's start line, then the run's records.
        const QString text = QString::fromLatin1(readFile(home.logPath()));
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^\r\n\r\n\\[\\d\\d:\\d\\d:\\d\\d:\\d{3}\\] PlainTextLoggingWriter: starting up\\. "
                                    "Application start: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\r\n"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text.left(300)));
        QVERIFY(
            QRegularExpression(
                QStringLiteral("\\[\\d\\d:\\d\\d:\\d\\d:\\d{3}\\] PlainTextLoggingWriter started with the following "
                               "active contexts: '' on \\d{4}-\\d\\d-\\d\\dT[\\d:]{8}\r\n"))
                .match(text)
                .hasMatch());
        QVERIFY(text.contains(QStringLiteral("[DEBUG]: hid init: ")));

        QVERIFY(program.endWith(signalNumber));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);

        // The run's last lines, written after the services stopped, are in the file, and the
        // shutting-down line ends it.
        const QByteArray log = readFile(home.logPath());
        QVERIFY2(log.contains(QStringLiteral("FerrowApplication: quitting on signal %1").arg(signalNumber).toLatin1()),
                 log.right(2000).constData());
        QVERIFY2(log.contains("FerrowApplication: event loop ended with 0"), log.right(2000).constData());
        QVERIFY(
            QRegularExpression(
                QStringLiteral("\\[\\d{4}-\\d\\d-\\d\\dT[\\d:]{8}\\] PlainTextLoggingWriter: shutting down\r\n\r\n$"))
                .match(QString::fromLatin1(log))
                .hasMatch());
        QCOMPARE(log.count("PlainTextLoggingWriter: shutting down"), 1);
        QVERIFY(log.indexOf("FerrowApplication: quitting on signal")
                < log.indexOf("PlainTextLoggingWriter: shutting down"));
    }

    // An installation that lost its Resources folder still starts: without translations and
    // without device scripts, each reported in the log.
    void startsWithoutItsScriptPackageAndTranslations()
    {
        TemporaryBundle bundle;
        QVERIFY(bundle.isValid());
        QVERIFY(QDir(bundle.resourcesPath()).removeRecursively());

        ProgramHome home;
        Program program(home, {}, QStringLiteral("de_DE.UTF-8"), QString(), Program::WithTestSettings,
                        bundle.programPath());
        QVERIFY2(program.waitForOutput(StartUpDone), program.output().constData());
        QVERIFY(program.output().contains("File: \"QtFerrow_de.qm\""));
        QVERIFY(program.output().contains("exists: false loaded: false"));
        const QByteArray missingPackage = "[CRITICAL]: ScriptEngine: package file does not exist: \""
            + (bundle.resourcesPath() + QStringLiteral("/ScriptManifest.xml.package")).toUtf8();
        QVERIFY2(program.output().contains(missingPackage), program.output().constData());
        QVERIFY(program.output().indexOf(missingPackage) < program.output().indexOf(StartUpDone));
        QVERIFY(program.output().contains("ServiceManager: started \"LoggingService\""));
        QVERIFY(program.endWith(SIGTERM));
        QCOMPARE(program.process().exitCode(), 0);
    }

    // An agent that reports a device while the discovery service starts (its first scan) gets it
    // registered: the registry listens before the services start.
    void registersADeviceThatAnAgentReportsInItsFirstScan()
    {
        const QByteArray agent = FirstScanAgent::script(QStringLiteral("FIRST0001"));
        TemporaryBundle bundle;
        QVERIFY(bundle.isValid());
        QVERIFY(bundle.writeScriptPackage({{QStringLiteral("firstscanagent.js"), agent}}));
        ProgramHome home;
        Program program(home, {}, QStringLiteral("en_US.UTF-8"), QString(), Program::WithTestSettings,
                        bundle.programPath());
        QVERIFY2(program.waitForOutput("FerrowApplication: added device with esn: \"FIRST0001\""),
                 program.output().constData());
        QVERIFY(program.output().contains("ServiceManager: started \"DiscoveryService\""));
        QVERIFY(program.output().contains("known device count: 1"));
        QVERIFY(program.endWith(SIGTERM));
        QCOMPARE(program.process().exitCode(), 0);
    }

    void choosesTheTranslationByCountry_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("language");
        QTest::newRow("France gives French") << "fr_FR.UTF-8"
                                             << "France"
                                             << "fr";
        QTest::newRow("Germany gives German") << "de_DE.UTF-8"
                                              << "Germany"
                                              << "de";
        QTest::newRow("Japan gives Japanese") << "ja_JP.UTF-8"
                                              << "Japan"
                                              << "ja";
        QTest::newRow("Sweden gives Swedish") << "sv_SE.UTF-8"
                                              << "Sweden"
                                              << "sv";
        QTest::newRow("China gives Chinese") << "zh_CN.UTF-8"
                                             << "China"
                                             << "zh";
        QTest::newRow("German in Switzerland gives English") << "de_CH.UTF-8"
                                                             << "Switzerland"
                                                             << "en";
        QTest::newRow("German in Austria gives English") << "de_AT.UTF-8"
                                                         << "Austria"
                                                         << "en";
        QTest::newRow("French in Canada gives English") << "fr_CA.UTF-8"
                                                        << "Canada"
                                                        << "en";
        QTest::newRow("the United States give English") << "en_US.UTF-8"
                                                        << "United States"
                                                        << "en";
    }

    void choosesTheTranslationByCountry()
    {
        QFETCH(QString, locale);
        QFETCH(QString, country);
        QFETCH(QString, language);
        ProgramHome home;
        Program program(home, {}, locale);
        const QByteArray expected =
            QStringLiteral("Translation info: Country: \"%1\" Locale: \"%2\" File: \"QtFerrow_%2.qm\" Directory: ")
                .arg(country, language)
                .toUtf8();
        QVERIFY2(program.waitForOutput(expected), program.output().constData());
        // Every language has its compiled file in the bundle's translations folder.
        QVERIFY2(program.waitForOutput("exists: true loaded: true"), program.output().constData());
        // Qt's own texts (its standard buttons) from the system, where it has them.
        const bool qtTranslated = QStringList{"fr", "de", "ja", "zh"}.contains(language);
        const QByteArray qtLine = QStringLiteral("Qt translation info: Locale: \"%1\"").arg(language).toUtf8();
        QVERIFY2(program.waitForOutput(qtLine), program.output().constData());
        if (qtTranslated) {
            const QByteArray output = program.output();
            const int at = output.indexOf(qtLine);
            QVERIFY2(output.mid(at, output.indexOf('\n', at) - at).contains("loaded: true"), output.constData());
        }
        QVERIFY(program.endWith(SIGTERM));
    }

    void aSecondStartHandsItsDocumentToTheRunningOneAndQuits()
    {
        ProgramHome home;
        Program first(home, {});
        QVERIFY2(first.waitForOutput(StartUpDone), first.output().constData());

        // Given relative to its own working folder, the document must reach the first instance
        // as the same file.
        QTemporaryDir work;
        const QString absolute = QDir(work.path()).absoluteFilePath(QStringLiteral("course 7.kp2"));
        makeFile(absolute, 3, QDateTime::currentDateTime());
        Program second(home, {QStringLiteral("course 7.kp2")}, QStringLiteral("en_US.UTF-8"), work.path(),
                       Program::AsTheDesktopStartsIt);
        QVERIFY(second.waitForEnd());
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(
            second.output().contains(
                QStringLiteral("Velotide Express: handed \"file=%1\" to the running program").arg(absolute).toUtf8()),
            second.output().constData());
        // Nothing of the program is built in the second start.
        QVERIFY(!second.output().contains("ServiceManager: started"));

        QVERIFY2(first.waitForOutput(
                     QStringLiteral("FerrowApplication: Opening file from message: \"%1\"").arg(absolute).toUtf8()),
                 first.output().constData());
        // The path reaches the URL-scheme service as it is, not as a URL cut at "#" or decoded.
        QVERIFY(
            first.waitForOutput(QStringLiteral("UrlSchemeService: opening document: \"%1\"").arg(absolute).toUtf8()));
        QVERIFY(first.process().state() == QProcess::Running);
        QVERIFY(first.endWith(SIGTERM));
        QVERIFY(readFile(home.logPath())
                    .contains(QStringLiteral("Opening file from message: \"%1\"").arg(absolute).toUtf8()));
    }

    // A second start tells the one who started it what came of it: on stderr, and by its exit
    // code where it can know that the running program would do nothing with what it was given.
    // Handing over needs no display.
    void aSecondStartSaysWhatCameOfIt_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withDisplay");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said"); // %1: the working folder
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("without a display, a document is handed over")
            << QStringList{"map.kp2"} << false << 0
            << "Velotide Express: handed \"file=%1/map.kp2\" to the running program" << true;
        QTest::newRow("without a display and nothing to hand over")
            << QStringList{} << false << 0 << "Velotide Express is already running." << false;
        QTest::newRow("nothing to hand over")
            << QStringList{} << true << 0 << "Velotide Express is already running." << false;
        QTest::newRow("a missing document")
            << QStringList{"gone.kp2"} << true << 1
            << "Velotide Express: not opening \"%1/gone.kp2\": the file does not exist" << false;
        QTest::newRow("a folder named like a document")
            << QStringList{"folder.kp2"} << true << 1
            << "Velotide Express: not opening \"%1/folder.kp2\": it is not a file" << false;
        QTest::newRow("a link the program does not take")
            << QStringList{"wexl://settings/isHttpServerEnabled/false"} << true << 1
            << "Velotide Express: not opening \"wexl://settings/isHttpServerEnabled/false\": the program does not take "
               "this link"
            << false;
        QTest::newRow("a link of another scheme")
            << QStringList{"-url", "http://example.invalid/start"} << true << 1
            << "Velotide Express: not opening \"http://example.invalid/start\": it is not a wexl:// link" << false;
        QTest::newRow("the program's link is handed over")
            << QStringList{"wexl://settings/appUpdateMode/Never"} << false << 0
            << "Velotide Express: handed \"url=wexl://settings/appUpdateMode/Never\" to the running program" << true;
        QTest::newRow("of two documents the second is refused by name")
            << QStringList{"map.kp2", "other.kp2"} << true << 1
            << "Velotide Express: not opening \"other.kp2\": the program opens one document or link at a time" << true;
        QTest::newRow("a lone file that is no document")
            << QStringList{"notes.txt"} << true << 1
            << "Velotide Express: not opening \"%1/notes.txt\": it is not a .kp2 document" << false;
        QTest::newRow("an option the program does not have")
            << QStringList{"-bogus"} << true << 1
            << "Velotide Express: not taking \"-bogus\": the program has no such option" << false;
        QTest::newRow("a setting its rule refuses")
            << QStringList{"-s:webServiceHost", "ftp://x y"} << true << 1
            << "Velotide Express: not taking \"-s:webServiceHost ftp://x y\": it must be host or host:port, optionally "
               "after http:// or https://"
            << false;
    }

    void aSecondStartSaysWhatCameOfIt()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withDisplay);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QFETCH(bool, handedOver);
        if (!m_running) {
            m_runningHome = std::make_unique<ProgramHome>();
            m_running = std::make_unique<Program>(*m_runningHome, QStringList());
        }
        ProgramHome &home = *m_runningHome;
        Program &first = *m_running;
        QVERIFY2(first.waitForOutput(StartUpDone), first.output().constData());
        const int messagesBefore = first.output().count("FerrowApplication: message from another instance:");

        QTemporaryDir work;
        makeFile(work.filePath(QStringLiteral("map.kp2")), 3, QDateTime::currentDateTime());
        makeFile(work.filePath(QStringLiteral("other.kp2")), 3, QDateTime::currentDateTime());
        makeFile(work.filePath(QStringLiteral("notes.txt")), 3, QDateTime::currentDateTime());
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("folder.kp2")));
        // Without a display: as from a terminal over ssh, the X platform and no display to
        // connect to. Otherwise the home's own (off screen).
        QProcessEnvironment display;
        if (!withDisplay) {
            display.insert(QStringLiteral("DISPLAY"), QString());
            display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
        home.setDisplayEnvironment(display);
        Program second(home, arguments, QStringLiteral("en_US.UTF-8"), work.path(), Program::AsTheDesktopStartsIt);
        QVERIFY(second.waitForEnd());
        QVERIFY2(second.process().exitStatus() == QProcess::NormalExit, second.output().constData());
        QCOMPARE(second.process().exitCode(), exitCode);
        QVERIFY2(second.output().contains(said.arg(work.path()).toUtf8()), second.output().constData());
        QCOMPARE(second.output().contains("to the running program"), handedOver);
        QVERIFY(!second.output().contains("could not connect to display"));
        // Its lines are for the one who started it: none of the program's records.
        QVERIFY2(!second.output().contains("[DEBUG]"), second.output().constData());
        if (handedOver) {
            QTRY_VERIFY_WITH_TIMEOUT(first.output().count("FerrowApplication: message from another instance:")
                                         == messagesBefore + 1,
                                     ProgramRun::StartTimeoutMs);
        } else {
            QCOMPARE(first.output().count("FerrowApplication: message from another instance:"), messagesBefore);
        }
        QVERIFY(first.process().state() == QProcess::Running);
        QVERIFY(!first.output().contains("not a document to open"));
    }

    // "--help" used to be refused as no such option and, as a first start, to start the program.
    // Asked for its usage or version, a start prints it on stdout and ends with 0, whether the
    // program runs or not: no tray, no log, no lock taken and no word to the running one.
    void printsItsUsageOrVersionAndEnds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("alongsideARunningOne");
        QTest::addColumn<QByteArrayList>("said");
        const QByteArrayList usage{"Usage: VelotideExpress [wexl://... | <document.kp2>] [option...]",
                                   "\n  wexl://...  ",
                                   "\n  <document.kp2>  ",
                                   "\n  -url <wexl://link>  ",
                                   "\n  -file <document.kp2>  ",
                                   "\n  -s:<name> <value>  ",
                                   "\n  -setting:<name> <value>  ",
                                   "\n  --help  ",
                                   "\n  --version  ",
                                   "inDiagnosticMode,"};
        QTest::newRow("the usage as a first start") << QStringList{"--help"} << false << usage;
        QTest::newRow("the version as a first start")
            << QStringList{"--version"} << false << QByteArrayList{"Velotide Express 1.5.60\n"};
        QTest::newRow("the usage beside a document and a setting")
            << QStringList{"-file", "map.kp2", "-s:inDiagnosticMode", "true", "--help"} << false << usage;
        QTest::newRow("the usage while the program runs") << QStringList{"--help"} << true << usage;
        QTest::newRow("the version while the program runs, beside a link")
            << QStringList{"wexl://transaction/42/start", "--version"} << true
            << QByteArrayList{"Velotide Express 1.5.60\n"};
    }

    void printsItsUsageOrVersionAndEnds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, alongsideARunningOne);
        QFETCH(QByteArrayList, said);
        if (alongsideARunningOne && !m_running) {
            m_runningHome = std::make_unique<ProgramHome>();
            m_running = std::make_unique<Program>(*m_runningHome, QStringList());
        }
        ProgramHome ownHome;
        ProgramHome &home = alongsideARunningOne ? *m_runningHome : ownHome;
        int messagesBefore = 0;
        if (alongsideARunningOne) {
            QVERIFY2(m_running->waitForOutput(StartUpDone), m_running->output().constData());
            messagesBefore = m_running->output().count("FerrowApplication: message from another instance:");
        }
        QTemporaryDir work;
        makeFile(work.filePath(QStringLiteral("map.kp2")), 3, QDateTime::currentDateTime());

        Program program(home, arguments, QStringLiteral("en_US.UTF-8"), work.path(), Program::AsTheDesktopStartsIt);
        QVERIFY(program.waitForEnd());
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        const QByteArray output = program.output();
        for (const QByteArray &fragment : said)
            QVERIFY2(output.contains(fragment), output.constData());
        // Nothing else: no refusal, no hand-over, none of the program's records.
        for (const char *absent : {"not taking", "not opening", "running program", "already running", "[DEBUG]"})
            QVERIFY2(!output.contains(absent), output.constData());
        if (alongsideARunningOne) {
            QCOMPARE(m_running->output().count("FerrowApplication: message from another instance:"), messagesBefore);
            QVERIFY(m_running->process().state() == QProcess::Running);
        } else {
            QVERIFY2(!QFileInfo::exists(home.logPath()), home.logPath().toUtf8().constData());
        }
    }

    // A lock that could not be taken used to read as "already running": exit 0, not a word.
    void aStartThatCannotTakeItsLockSaysWhyAndFails()
    {
        if (::getuid() != 0)
            QSKIP("giving a folder to another user needs root");
        ProgramHome home;
        const QString runtime = home.path() + QStringLiteral("/runtime");
        // Without a runtime folder of its own the program keeps its lock in its cache folder;
        // one there that is not its own (as after a copy of the home by root) stops it.
        const QString squatted = home.path()
            + QStringLiteral("/cache/VelotideExpress-%1")
                  .arg(QSysInfo::machineHostName().replace(QRegularExpression("[^A-Za-z0-9_.-]"), "_"));
        QVERIFY(QDir().mkpath(squatted));
        for (const QString &folder : {runtime, squatted})
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        Program program(home, {});
        QVERIFY(program.waitForEnd());
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QVERIFY(program.process().exitCode() != 0);
        const QByteArray said = "Velotide Express cannot start: the folder " + squatted.toUtf8()
            + " for the single-instance lock does not belong to this user";
        QVERIFY2(program.output().contains(said), program.output().constData());
        QVERIFY(!program.output().contains(StartUpDone));
    }

    // A first start says what it does not take as a second start does, and runs on without it;
    // what it read it logs once. A setting's value goes by the rule a second start holds it to.
    void aFirstStartSaysWhatItDoesNotTakeAndRunsOn()
    {
        ProgramHome home;
        Program program(home,
                        {QStringLiteral("-bogus"), QStringLiteral("-s:logToConsole"), QStringLiteral("true"),
                         QStringLiteral("-s:appUpdateMode"), QStringLiteral("bogus")});
        QVERIFY2(program.waitForOutput(StartUpDone), program.output().constData());
        QVERIFY2(program.output().contains("Velotide Express: not taking \"-bogus\": the program has no such option"),
                 program.output().constData());
        const QByteArray refusedMode =
            "FerrowSettings: refusing appUpdateMode \"bogus\": it must be one of Always, Never, Needed";
        QVERIFY2(program.output().contains(refusedMode), program.output().constData());
        QCOMPARE(program.output().count("FerrowApplication: starting with: "), 1);
        QCOMPARE(program.output().count("FerrowApplication: named argument: \"bogus\""), 1);
        QVERIFY(program.endWith(SIGTERM));
        const QByteArray log = readFile(home.logPath());
        QCOMPARE(log.count("FerrowApplication: starting with: "), 1);
        QCOMPARE(log.count("FerrowApplication: named argument: \"s:logToConsole\""), 1);
        QCOMPARE(log.count(refusedMode), 1);
    }

    void opensOnlyItsOwnUrlsGivenAtStart_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("a wexl link is opened") << "wexl://transaction/42/start" << true;
        QTest::newRow("a web link is ignored") << "http://example.invalid/start" << false;
        QTest::newRow("a file link is ignored") << "file:///etc/passwd" << false;
        QTest::newRow("the scheme in capitals is ours, as schemes know no case")
            << "WEXL://transaction/42/start" << true;
    }

    void opensOnlyItsOwnUrlsGivenAtStart()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        // The program's own links must never reach the desktop, which would start the program again.
        DesktopOpenerStub desktop;
        QVERIFY(desktop.isValid());
        ProgramHome home;
        Program program(home, {QStringLiteral("-url"), url});
        QVERIFY2(program.waitForOutput(StartUpDone), program.output().constData());
        const QByteArray openedLine =
            QStringLiteral("FerrowApplication::finishStartup: opening url:  \"%1\"").arg(QUrl(url).toString()).toUtf8();
        QVERIFY2(program.output().contains(openedLine) == opened, program.output().constData());
        QCOMPARE(program.output().contains("not a wexl url:"), !opened);
        if (opened)
            QVERIFY(program.waitForOutput("UrlSchemeService: opening url: \"wexl://transaction/42/start\""));
        QVERIFY(program.endWith(SIGTERM));
        QVERIFY(!desktop.wasCalled());
    }

    // Under a file-size limit (ulimit -f) a write past it fails and is reported; the program
    // runs on and ends cleanly rather than being killed by SIGXFSZ.
    void aFileSizeLimitFailsWritesWithoutEndingTheProgram()
    {
        const QString prlimit = QStringLiteral("/usr/bin/prlimit");
        if (!QFileInfo(prlimit).isExecutable())
            QSKIP("prlimit (util-linux) is needed to start the program under a file-size limit");
        ProgramHome home;
        QVERIFY(QDir().mkpath(home.logFolder()));
        // A log just below the limit, too small to be rolled: the run's first lines pass the limit.
        const qint64 limit = 200000;
        makeFile(home.logPath(), limit - 100, QDateTime::currentDateTime());
        Program program(home,
                        {QStringLiteral("--fsize=%1").arg(limit), ProgramRun::builtProgram(),
                         QStringLiteral("-s:isHttpServerEnabled"), QStringLiteral("false")},
                        QStringLiteral("en_US.UTF-8"), QString(), Program::AsTheDesktopStartsIt, prlimit);
        QVERIFY2(program.waitForOutput(StartUpDone), program.output().constData());
        QVERIFY2(program.waitForOutput("PlainTextLoggingWriter: could not open file"), program.output().constData());
        QVERIFY(program.endWith(SIGTERM));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        QVERIFY(QFileInfo(home.logPath()).size() <= limit);
    }

    void rollsABigLogAndKeepsTheFiveNewestRolledFiles_data()
    {
        QTest::addColumn<QString>("autoDelete");
        QTest::addColumn<int>("rolledFilesAfter");
        QTest::newRow("with automatic deletion on, the five newest remain") << "true" << 5;
        QTest::newRow("with automatic deletion off, every rolled file remains") << "false" << 8;
    }

    void rollsABigLogAndKeepsTheFiveNewestRolledFiles()
    {
        QFETCH(QString, autoDelete);
        QFETCH(int, rolledFilesAfter);
        ProgramHome home;
        QVERIFY(QDir().mkpath(home.logFolder()));
        const QDateTime base(QDate(2024, 3, 14), QTime(10, 5, 30, 123));
        for (int i = 0; i < 7; ++i)
            makeFile(home.logFolder() + QStringLiteral("/Log_old%1.txt").arg(i), 10, base.addDays(-10 + i));
        makeFile(home.logPath(), 512001, base);

        Program program(home, {QStringLiteral("-s:willAutoDeleteLogs"), autoDelete});
        QVERIFY2(program.waitForOutput(StartUpDone), program.output().constData());
        QVERIFY(waitForFileContaining(home.logPath(), "PlainTextLoggingWriter: starting up"));

        // 10:05:30.123 on 14 March 2024: minutes in one digit.
        const QString rolled = home.logFolder() + QStringLiteral("/Log_24031410530123.txt");
        QVERIFY(QFileInfo(rolled).exists());
        QCOMPARE(QFileInfo(rolled).size(), qint64(512001));
        QVERIFY(QFileInfo(home.logPath()).size() < 512001);

        const QStringList filter{QStringLiteral("Log_*")};
        QTRY_COMPARE_WITH_TIMEOUT(QDir(home.logFolder()).entryList(filter, QDir::Files).size(), rolledFilesAfter,
                                  20000);
        if (rolledFilesAfter == 5) {
            for (int i = 0; i < 3; ++i)
                QVERIFY(!QFileInfo::exists(home.logFolder() + QStringLiteral("/Log_old%1.txt").arg(i)));
            QVERIFY(QFileInfo::exists(home.logFolder() + QStringLiteral("/Log_old3.txt")));
        }
        QVERIFY(program.endWith(SIGTERM));
        // What the user asked for this run only is not stored.
        QVERIFY(!readFile(home.path() + QStringLiteral("/config/Morvane/Ferrow.conf")).contains("willAutoDeleteLogs"));
    }
};

FERROW_TEST_MAIN(TestVelotideExpress)
#include "tst_velotideexpress.moc"
