// The driver check on fixture roots, plist versions, the next connection name, and what the
// network set-up runs, against stub tools on PATH that record their arguments.
#include "platform/driverinstaller.h"
#include "platform/privilegedrunner.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {
// Creates the parent folders and replaces what the file held. The file is closed when the helper
// returns, so its content is complete before a stub is run or a plist is read. A failed QVERIFY
// leaves this helper alone: the test is marked as failed, but its caller goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The %1 is filled in with QByteArray::replace, since a byte array has no arg().
const char PlistTemplate[] = "<?xml version=\"1.0\"?><plist><dict><key>CFBundleName</key><string>x</string>"
                             "<key>CFBundleVersion</key><string>%1</string></dict></plist>";
} // namespace

// The stubs are made once. For each test row, init() then clears their record, resets the
// environment and gives DriverInstaller a new PrivilegedRunner. A test picks its case through
// STUB_* variables, the root check and the NetworkManager check, starts a set-up, waits for the
// runner's finished signal and compares the record with the expected argument lists. Environment
// and DriverInstaller settings are shared by the whole process, so cleanup() has to undo the
// latter.
class TestDriverInstaller : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The one file that the stubs in all folders append to. Its path is written into the scripts.
    QString m_record;
    // PATH as it was before the first init(). It follows the stub folder during tests and is put
    // back at the end.
    QString m_savedPath;
    // Owned by the fixture for one test row. DriverInstaller is given the pointer as well, so it
    // must be withdrawn there before the delete.
    PrivilegedRunner *m_runner = nullptr;

    // A stub tool in `folder` that writes each argument on a line of the record, then a blank
    // line, and exits with $STUB_EXIT (after $STUB_SLEEP seconds). The nmcli stub answers the
    // questions the set-up asks: NetworkManager runs (once the file $STUB_GATE exists, when that
    // is set), its connections are "Wired connection 1", "Tavrin" (of usb8) and "Tavrin 3" (of
    // $STUB_TAVRIN3_IF, else usb9).
    void makeStub(const QString &folder, const QString &name)
    {
        const QString path = m_dir.filePath(folder + "/" + name);
        // The shell matches the first three arguments. In "nmcli -g connection.interface-name
        // connection show id NAME" the connection name is the sixth, hence $6. These branches exit
        // 0 by themselves, so STUB_SLEEP and STUB_EXIT act on the commands that change something,
        // not on the questions.
        const QByteArray answers = "case \"$1 $2 $3\" in\n"
                                   "\"-t -f RUNNING\") if [ -n \"$STUB_GATE\" ]; then while [ ! -e \"$STUB_GATE\" ]; "
                                   "do sleep 0.02; done; fi; echo running; exit 0;;\n"
                                   "\"-t -f NAME\") printf 'Wired connection 1\\nTavrin\\nTavrin 3\\n'; exit 0;;\n"
                                   "\"-g connection.interface-name connection\") case \"$6\" in \"Tavrin 3\") echo "
                                   "\"${STUB_TAVRIN3_IF:-usb9}\";; *) echo usb8;; esac; exit 0;;\n"
                                   "esac\n";
        // The run is recorded before anything is answered or slept on, so a stub that is still
        // waiting already shows in the record.
        writeFile(path,
                  "#!/bin/sh\n{ echo \"" + name.toUtf8()
                      + "\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo; } >> \"" + m_record.toUtf8()
                      + "\"\n" + (name == "nmcli" ? answers : QByteArray())
                      + "sleep ${STUB_SLEEP:-0}\nexit ${STUB_EXIT:-0}\n");
        // Without the owner's execute bit the script could not be started as a program.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Every run of a stub, its arguments joined by "|"; without the questions to nmcli unless asked.
    QStringList recorded(bool withQuestions = false)
    {
        QFile file(m_record);
        // The record is created by the first stub that runs, so a file that cannot be opened
        // counts as no runs.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList runs;
        // The blank line ends a run: the lines ip, link, set, dev, usb0, up become
        // "ip|link|set|dev|usb0|up". An empty argument would also leave a blank line and split its
        // run in two.
        for (const QString &run : QString::fromUtf8(file.readAll()).split("\n\n", Qt::SkipEmptyParts)) {
            const QString joined = run.split('\n').join('|');
            // Questions are told from changes by their first option, -t or -g. The commands that
            // add or activate a connection start with the word connection.
            if (withQuestions || !(joined.startsWith("nmcli|-t|") || joined.startsWith("nmcli|-g|")))
                runs << joined;
        }
        return runs;
    }

    // Replaces PATH entirely, without the system's folders, so that a tool left out of the folder
    // cannot be found elsewhere on the machine.
    void usePath(const QString &folder) { qputenv("PATH", m_dir.filePath(folder).toUtf8()); }

private slots:
    void initTestCase()
    {
        // Must be set before the first makeStub(), which writes this path into the script.
        m_record = m_dir.filePath("record");
        for (const char *tool : {"pkexec", "nmcli", "ip"})
            makeStub("bin", QString::fromLatin1(tool));
        // Folders where one of the tools is missing.
        makeStub("no-ip", "pkexec");
        makeStub("no-ip", "nmcli");
        // Here ip is present, so a failure can be put down to pkexec alone.
        makeStub("no-pkexec", "ip");
        makeStub("no-pkexec", "nmcli");
        makeStub("no-nmcli", "pkexec");
        makeStub("no-nmcli", "ip");
        // Read here because init(), which runs next, already changes PATH.
        m_savedPath = qEnvironmentVariable("PATH");
    }

    void cleanupTestCase() { qputenv("PATH", m_savedPath.toUtf8()); }

    void init()
    {
        // Leaves the record with the runs of the coming test row alone.
        QFile::remove(m_record);
        // Stubs find sh, sleep and printf on the system's PATH, which comes after theirs.
        qputenv("PATH", (m_dir.filePath("bin") + ":" + m_savedPath).toUtf8());
        // A variable set by an earlier row stays in the process and would be inherited by the next
        // row's stubs.
        for (const char *name : {"STUB_EXIT", "STUB_SLEEP", "STUB_GATE", "STUB_TAVRIN3_IF"})
            qunsetenv(name);
        m_runner = new PrivilegedRunner(this);
        DriverInstaller::setRunner(m_runner);
        // With this default a set-up takes the ip way, so tests that are not about NetworkManager
        // see a single command and no questions.
        DriverInstaller::setNetworkManagerCheck([] { return false; });
    }

    void cleanup()
    {
        // Withdrawn before the delete below, so that DriverInstaller is not left with a dangling
        // pointer.
        DriverInstaller::setRunner(nullptr);
        DriverInstaller::setNetworkManagerCheck(nullptr);
        delete m_runner;
    }

    // The next number is one above the highest in use, and a plain "Tavrin" counts as 1. For
    // example, "Tavrin 3" and "Tavrin 2" give 4 whatever their order.
    void nextTavrinName_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("next");
        QTest::newRow("none") << QStringList{} << "Tavrin";
        QTest::newRow("others only") << QStringList{"Wired connection 1"} << "Tavrin";
        QTest::newRow("the plain name") << QStringList{"Tavrin"} << "Tavrin 2";
        QTest::newRow("2 and 3 in any order") << QStringList{"Tavrin 3", "Tavrin 2"} << "Tavrin 4";
        QTest::newRow("any letter case") << QStringList{"tavrin 7"} << "Tavrin 8";
        // The plain name comes last here and must not pull the highest number back from 2 to 1,
        // which would give "Tavrin 2", a name already taken.
        QTest::newRow("plain after a higher number keeps it") << QStringList{"Tavrin 2", "Tavrin"} << "Tavrin 3";
        // No number can be read from this name, yet it contains the word, so the plain name is not
        // offered.
        QTest::newRow("many words raise to 2 at least") << QStringList{"My Tavrin home"} << "Tavrin 2";
    }

    void nextTavrinName()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, next);
        QCOMPARE(DriverInstaller::nextTavrinName(existing), next);
    }

    void nmcliOutputThatDoesNotParseMeansNoNames()
    {
        // Terse nmcli output puts a backslash before a colon inside a value. The parser has to
        // remove it, so the second name becomes "Tavrin 2:a".
        QCOMPARE(DriverInstaller::parseConnectionNames("Tavrin\nTavrin 2\\:a\n"),
                 (QStringList{"Tavrin", "Tavrin 2:a"}));
        // A bare colon separates fields, so this line has two where one was asked for. The whole
        // output is then dropped rather than taking "Tavrin:eth0" or "Tavrin" as a name.
        QCOMPARE(DriverInstaller::parseConnectionNames("Tavrin:eth0\n"), QStringList{});
    }

    void theDriverCheckReadsItsRoots_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("state");
        QTest::newRow("loaded") << "loaded" << int(DriverInstaller::DriverState::Loaded);
        QTest::newRow("built in") << "builtin" << int(DriverInstaller::DriverState::BuiltIn);
        QTest::newRow("available as a compressed module") << "dep" << int(DriverInstaller::DriverState::Available);
        QTest::newRow("missing") << "missing" << int(DriverInstaller::DriverState::Missing);
    }

    void theDriverCheckReadsItsRoots()
    {
        QFETCH(QString, fixture);
        QFETCH(int, state);
        QTemporaryDir root;
        const QString sys = root.filePath("sys");
        const QString modules = root.filePath("modules");
        // The base tree holds other USB modules in all three places. The "missing" row therefore
        // shows that the check looks for cp210x itself and not merely for an existing folder or
        // file.
        QDir().mkpath(sys + "/module/usbserial");
        writeFile(modules + "/modules.builtin", "kernel/drivers/usb/core/usbcore.ko\n");
        writeFile(modules + "/modules.dep",
                  "kernel/drivers/usb/serial/ftdi_sio.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n");
        // Each fixture puts cp210x in one place, and writeFile() replaces the base list there.
        // "missing" matches no branch and keeps the base tree as it is.
        if (fixture == "loaded")
            QDir().mkpath(sys + "/module/cp210x");
        else if (fixture == "builtin")
            writeFile(modules + "/modules.builtin", "kernel/drivers/usb/serial/cp210x.ko\n");
        else if (fixture == "dep")
            writeFile(modules + "/modules.dep",
                      "kernel/drivers/usb/serial/cp210x.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n");
        // Compared as int because the data column holds the enum value as an int.
        QCOMPARE(int(DriverInstaller::siLabsDriverState(sys, modules)), state);
    }

    void versionsComeFromTheBundlesPlist()
    {
        QTemporaryDir root;
        QDir installed(root.filePath("installed"));
        QDir tools(root.filePath("tools"));
        writeFile(tools.filePath("SiLabsUSBDriver.kext/Contents/Info.plist"),
                  QByteArray(PlistTemplate).replace("%1", "5.0.1"));
        // Nothing is installed yet, so there is no version to match the 5.0.1 among the tools.
        QVERIFY(DriverInstaller::needsUpdate(installed, tools, "SiLabsUSBDriver.kext"));
        writeFile(installed.filePath("SiLabsUSBDriver.kext/Contents/Info.plist"),
                  QByteArray(PlistTemplate).replace("%1", "5.0.1"));
        QCOMPARE(DriverInstaller::getVersion(installed.filePath("SiLabsUSBDriver.kext/Contents/Info.plist")),
                 QString("5.0.1"));
        QVERIFY(!DriverInstaller::needsUpdate(installed, tools, "SiLabsUSBDriver.kext"));
        // Newer installed is still different.
        writeFile(installed.filePath("SiLabsUSBDriver.kext/Contents/Info.plist"),
                  QByteArray(PlistTemplate).replace("%1", "6.0"));
        // Any difference asks for an update: 6.0 installed against 5.0.1 in the tools counts,
        // although it would be a downgrade.
        QVERIFY(DriverInstaller::needsUpdate(installed, tools, "SiLabsUSBDriver.kext"));
        MessageCapture capture;
        // An unreadable plist gives an empty version and a message, which the capture has to be in
        // place to see.
        QCOMPARE(DriverInstaller::getVersion(root.filePath("none.plist")), QString());
        QVERIFY(capture.contains("could not read version from plist"));
    }

    void theNetworkSetUpRunsExactlyThisArgv_data()
    {
        QTest::addColumn<bool>("root");
        QTest::addColumn<bool>("networkManager");
        QTest::addColumn<QString>("tavrin3Interface");
        QTest::addColumn<QString>("expected");
        // pkexec must be handed the tool's full path as found on PATH. A tool run directly records
        // just its own name, so these paths appear in the pkexec rows alone.
        const QString ip = m_dir.filePath("bin/ip");
        const QString nmcli = m_dir.filePath("bin/nmcli");
        QTest::newRow("root, no NetworkManager: ip directly") << true << false << ""
                                                              << "ip|link|set|dev|usb0|up";
        QTest::newRow("user, no NetworkManager: ip through pkexec") << false << false << ""
                                                                    << "pkexec|" + ip + "|link|set|dev|usb0|up";
        // The stub lists "Tavrin" and "Tavrin 3", so the next name is "Tavrin 4". No bar inside it
        // shows that the blank did not split it into two arguments.
        QTest::newRow("root, NetworkManager: a connection named as one argument")
            << true << true << ""
            << "nmcli|connection|add|type|ethernet|ifname|usb0|con-name|Tavrin "
               "4|ipv4.method|auto|ipv6.method|link-local";
        QTest::newRow("user, NetworkManager: nmcli through pkexec") << false << true << ""
                                                                    << "pkexec|" + nmcli
                + "|connection|add|type|ethernet|ifname|usb0|con-name|Tavrin 4|ipv4.method|auto|ipv6.method|link-local";
        // The stub now reports usb0 as the interface of "Tavrin 3", the same one the set-up is
        // asked for.
        QTest::newRow("NetworkManager with a connection of this interface: it is activated, none added")
            << false << true << "usb0"
            << "pkexec|" + nmcli + "|connection|up|id|Tavrin 3";
    }

    void theNetworkSetUpRunsExactlyThisArgv()
    {
        QFETCH(bool, root);
        QFETCH(bool, networkManager);
        QFETCH(QString, tavrin3Interface);
        QFETCH(QString, expected);
        // Has to be in the environment before the set-up starts nmcli, which inherits it.
        if (!tavrin3Interface.isEmpty())
            qputenv("STUB_TAVRIN3_IF", tavrin3Interface.toUtf8());
        m_runner->setRootCheck([root] { return root; });
        DriverInstaller::setNetworkManagerCheck([networkManager] { return networkManager; });
        QSignalSpy finished(m_runner, &PrivilegedRunner::finished);
        QVERIFY(DriverInstaller::createNetworkForInterface("usb0"));
        // The spy's wait() sees only signals emitted while it waits, so this also needs the set-up
        // to end after the call has returned.
        QVERIFY(finished.wait(5000));
        // The whole list is compared, so a second command would fail the test as well. The
        // questions to nmcli are filtered out by recorded().
        QCOMPARE(recorded(), QStringList{expected});
        QCOMPARE(finished.first().at(1).toInt(), 0);
    }

    // The questions to NetworkManager are answered while the event loop runs: a stub that
    // answers only once the loop has turned would hold a waiting set-up until nmcli is given up
    // on (and then the set-up would take NetworkManager for absent and run ip).
    void nmcliIsAskedWithoutHoldingTheEventLoop()
    {
        DriverInstaller::setNetworkManagerCheck(nullptr);
        m_runner->setRootCheck([] { return true; });
        const QString gate = m_dir.filePath("gate");
        QFile::remove(gate);
        qputenv("STUB_GATE", gate.toUtf8());
        // A zero timer fires when the event loop next turns. Until then the gate file is absent
        // and the first nmcli stub keeps looping.
        QTimer::singleShot(0, this, [gate] { writeFile(gate, "open"); });
        QSignalSpy finished(m_runner, &PrivilegedRunner::finished);
        QVERIFY(DriverInstaller::createNetworkForInterface("usb0"));
        // Held for the set-up from the start: no second one while NetworkManager is asked.
        QVERIFY(m_runner->isRunning(DriverInstaller::networkKey("usb0")));
        // The key is taken although no privileged command has started yet, so a repeated request
        // is turned away.
        QVERIFY(!DriverInstaller::createNetworkForInterface("usb0"));
        QVERIFY(finished.wait(10000));
        // The refused request must not report an end of its own.
        QCOMPARE(finished.size(), 1);
        // Shows the order of the questions: is it running, which connections exist, then the
        // interface of each "Tavrin" name. "Wired connection 1" is not asked about. The answers
        // are usb8 and usb9, neither of them usb0, so a new connection is added.
        QCOMPARE(recorded(true),
                 (QStringList{"nmcli|-t|-f|RUNNING|general", "nmcli|-t|-f|NAME|connection|show",
                              "nmcli|-g|connection.interface-name|connection|show|id|Tavrin",
                              "nmcli|-g|connection.interface-name|connection|show|id|Tavrin 3",
                              "nmcli|connection|add|type|ethernet|ifname|usb0|con-name|Tavrin "
                              "4|ipv4.method|auto|ipv6.method|link-local"}));
        QFile::remove(gate);
    }

    // A set-up whose tool cannot be run ends at once, as one that ran does, so that the back-off
    // after an ended set-up covers it too.
    void aSetUpThatCannotStartEndsAtOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("root");
        QTest::addColumn<bool>("networkManager");
        // Each row lacks the tool that its path needs first: ip for root, pkexec for a user, nmcli
        // where NetworkManager is said to run.
        QTest::newRow("no ip") << "no-ip" << true << false;
        QTest::newRow("no pkexec") << "no-pkexec" << false << false;
        QTest::newRow("no nmcli where NetworkManager runs") << "no-nmcli" << true << true;
    }

    void aSetUpThatCannotStartEndsAtOnce()
    {
        QFETCH(QString, path);
        QFETCH(bool, root);
        QFETCH(bool, networkManager);
        usePath(path);
        m_runner->setRootCheck([root] { return root; });
        DriverInstaller::setNetworkManagerCheck([networkManager] { return networkManager; });
        QSignalSpy finished(m_runner, &PrivilegedRunner::finished);
        MessageCapture capture;
        DriverInstaller::createNetworkForInterface("usb0");
        // Polls the count instead of calling wait(), which would miss a signal already emitted
        // inside the call above.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toString(), DriverInstaller::networkKey("usb0"));
        // NotRun takes the place of an exit code, as there was no process to give one.
        QCOMPARE(finished.first().at(1).toInt(), int(PrivilegedRunner::NotRun));
        // The key has to be free again, or later requests for usb0 would be refused as still
        // running.
        QVERIFY(!m_runner->isRunning(DriverInstaller::networkKey("usb0")));
        QVERIFY(capture.contains("on PATH"));
        QCOMPARE(recorded(), QStringList{});
    }

    // A refused or dismissed administrator prompt is said as such; other ends are not.
    void aRefusedPromptIsReported_data()
    {
        QTest::addColumn<bool>("root");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("reported");
        QTest::newRow("the prompt dismissed") << false << 126 << true;
        QTest::newRow("not authorised") << false << 127 << true;
        QTest::newRow("the tool failed") << false << 1 << false;
        QTest::newRow("done") << false << 0 << false;
        // Root runs ip without pkexec, so 126 comes from the tool and says nothing about a prompt.
        QTest::newRow("as root, the tool's own 126 is no prompt") << true << 126 << false;
    }

    void aRefusedPromptIsReported()
    {
        QFETCH(bool, root);
        QFETCH(int, exitCode);
        QFETCH(bool, reported);
        // For a user the exit code is that of the pkexec stub, which records its arguments without
        // running them. For root it is that of the ip stub.
        qputenv("STUB_EXIT", QByteArray::number(exitCode));
        m_runner->setRootCheck([root] { return root; });
        QSignalSpy finished(m_runner, &PrivilegedRunner::finished);
        MessageCapture capture;
        QVERIFY(DriverInstaller::createNetworkForInterface("usb0"));
        QVERIFY(finished.wait(5000));
        // The count is checked for zero too, so a message in a row that should have none fails the
        // test.
        QCOMPARE(capture.count(
                     QStringLiteral("DriverInstaller: could not obtain authorization to create network. status: %1")
                         .arg(exitCode)),
                 reported ? 1 : 0);
    }

    void aNameThatIsNoInterfaceNameRunsNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a command") << "usb0;reboot";
        QTest::newRow("a substitution") << "$(id)";
        QTest::newRow("a blank") << "usb 0";
        // This has 16 characters. Linux allows 15 in an interface name, as its 16-byte field
        // includes the closing NUL.
        QTest::newRow("too long") << "usb0123456789abc";
        QTest::newRow("empty") << "";
    }

    void aNameThatIsNoInterfaceNameRunsNothing()
    {
        QFETCH(QString, name);
        // As root the command would run without a prompt, so a name let through would show up
        // directly in the record.
        m_runner->setRootCheck([] { return true; });
        MessageCapture capture;
        QVERIFY(!DriverInstaller::createNetworkForInterface(name));
        // Gives a process that was started after all the time to write its record before the check
        // for none.
        QTest::qWait(50);
        QCOMPARE(recorded(), QStringList{});
        QVERIFY(capture.contains("not an interface name"));
    }

    void oneRunPerInterfaceWhileAPromptIsOpen()
    {
        m_runner->setRootCheck([] { return false; });
        // The pkexec stub stays alive for a second, as an unanswered prompt would, so the next
        // requests arrive while it runs.
        qputenv("STUB_SLEEP", "1");
        qputenv("STUB_EXIT", "126");
        MessageCapture capture;
        QSignalSpy finished(m_runner, &PrivilegedRunner::finished);
        QVERIFY(DriverInstaller::createNetworkForInterface("usb0"));
        QVERIFY(!DriverInstaller::createNetworkForInterface("usb0"));
        // The runner's key contains the interface, so usb1 is not held up by the open prompt for
        // usb0.
        QVERIFY(DriverInstaller::createNetworkForInterface("usb1"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
        QCOMPARE(finished.first().at(1).toInt(), PrivilegedRunner::PkexecDismissed);
        QCOMPARE(capture.count("prompt was dismissed"), 2);
        // Two runs for three requests: the refused one never reached pkexec.
        QCOMPARE(recorded().size(), 2);
    }
};

FERROW_TEST_MAIN(TestDriverInstaller)
#include "tst_driverinstaller.moc"
