/*
 * Checks that starting at login rests on a desktop entry on disk: switching on writes the file,
 * switching off deletes it, and the reported state is read back from the file's text. The cases
 * either go through the setter or plant an entry by hand and ask what it means. They share one
 * entry path below XDG_CONFIG_HOME, so that variable must be set beforehand, and to a folder whose
 * autostart entry may be deleted.
 */
#include "platform/startupoption.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QFile>

class TestStartupOption : public QObject
{
    Q_OBJECT

    static void writeEntry(const QString &text)
    {
        // Opening a file for writing does not create its folders, so the autostart folder has to
        // exist first.
        QDir().mkpath(StartupOption::autostartFolder());
        QFile file(StartupOption().entryPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

private slots:
    // Qt Test runs this before each test function and each data row, so no case sees the entry of
    // the one before. The result is ignored because the file is often absent.
    void init() { QFile::remove(StartupOption().entryPath()); }

    void entryIsWrittenAndRemovedOnDisk()
    {
        StartupOption option;
        QCOMPARE(option.entryPath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/VelotideExpress.desktop");
        QVERIFY(!option.willAutoStart());

        option.setWillAutoStart(true);
        QVERIFY(QFile::exists(option.entryPath()));
        QVERIFY(option.willAutoStart());
        QFile file(option.entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        // The newlines on both sides pin a whole line, so a longer key that merely ends in Type
        // would not match.
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath() + "\"\n"));

        option.setWillAutoStart(false);
        QVERIFY(!QFile::exists(option.entryPath()));
        QVERIFY(!option.willAutoStart());
    }

    void askingTwiceWritesOnce()
    {
        StartupOption option;
        option.setWillAutoStart(true);
        // The time stamp is taken before the file is made read-only, and must be unchanged after
        // the second request.
        const QDateTime written = QFileInfo(option.entryPath()).lastModified();
        QFile::setPermissions(option.entryPath(), QFile::ReadOwner); // a second write would fail loudly
        option.setWillAutoStart(true);
        QCOMPARE(QFileInfo(option.entryPath()).lastModified(), written);
        // The exact list also shows that no second entry or visible helper file is left in the
        // folder.
        QCOMPARE(QDir(StartupOption::autostartFolder()).entryList(QDir::Files), QStringList{"VelotideExpress.desktop"});
        QFile::setPermissions(option.entryPath(), QFile::ReadOwner | QFile::WriteOwner);
        option.setWillAutoStart(false);
        // Switching off with no entry on disk must be harmless, so the call is repeated.
        option.setWillAutoStart(false);
        QVERIFY(!QFile::exists(option.entryPath()));
    }

    void entriesThatDoNotStartThisProgram_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("starts");
        const QString exec = "Exec=\"" + QCoreApplication::applicationFilePath() + "\"\n";
        QTest::newRow("an enabled entry for this program") << "[Desktop Entry]\nType=Application\n" + exec << true;
        // Neither quotes nor extra arguments matter: only the program at the start of the line is
        // compared with this one.
        QTest::newRow("an unquoted Exec line") << "[Desktop Entry]\nExec=" + QCoreApplication::applicationFilePath()
                + " --quiet\n" << true;
        QTest::newRow("hidden by the user") << "[Desktop Entry]\n" + exec + "Hidden=true\n" << false;
        QTest::newRow("switched off in the session settings") << "[Desktop Entry]\n" + exec
                + "X-GNOME-Autostart-enabled=false\n" << false;
        QTest::newRow("another program") << "[Desktop Entry]\nExec=/usr/bin/other-program\n" << false;
        // The Exec line is correct here, but it counts only inside the Desktop Entry group.
        QTest::newRow("an Exec line in another group") << "[Desktop Action x]\n" + exec << false;
        QTest::newRow("no Exec line") << "[Desktop Entry]\nType=Application\n" << false;
    }

    void entriesThatDoNotStartThisProgram()
    {
        QFETCH(QString, entry);
        QFETCH(bool, starts);
        writeEntry(entry);
        StartupOption option;
        QCOMPARE(option.willAutoStart(), starts);
        // Switching on replaces an entry that does not start the program.
        option.setWillAutoStart(true);
        QVERIFY(option.willAutoStart());
    }

    void execLineRoundTrip_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain path") << "/opt/velotide/bin/VelotideExpress";
        QTest::newRow("path with blanks") << "/home/u/My Programs/VelotideExpress";
        QTest::newRow("path with quote, dollar and backtick") << "/home/u/a\"b$c`d/VelotideExpress";
        QTest::newRow("path with a backslash") << "/home/u/back\\slash/VelotideExpress";
        QTest::newRow("path with a percent sign") << "/home/u/100%/VelotideExpress";
    }

    void execLineRoundTrip()
    {
        QFETCH(QString, program);
        // The two static functions must be inverses, whatever characters the path holds.
        QCOMPARE(StartupOption::programOfExecLine(StartupOption::execLineFor(program)), program);
        StartupOption option(program);
        option.setWillAutoStart(true);
        QVERIFY(option.willAutoStart());
        // The entry now on disk names another folder, so the same file name alone is not enough
        // for a match.
        QVERIFY(!StartupOption("/elsewhere/VelotideExpress").willAutoStart());
        option.setWillAutoStart(false);
    }

    // Two layers of escaping apply in turn. One backslash becomes two for the quoted Exec
    // argument, then four for the desktop file's string value. A quote becomes backslash-quote,
    // then two backslashes and a quote. A percent sign is only doubled, since a single one would
    // start a field code.
    void backslashesAreEscapedTwiceInTheFile()
    {
        QCOMPARE(StartupOption::execLineFor("/a\\b"), QStringLiteral("\"/a\\\\\\\\b\""));
        QCOMPARE(StartupOption::execLineFor("/a\"b"), QStringLiteral("\"/a\\\\\"b\""));
        QCOMPARE(StartupOption::execLineFor("/a%b"), QStringLiteral("\"/a%%b\""));
    }
};

FERROW_TEST_MAIN(TestStartupOption)
#include "tst_startupoption.moc"
