/*
 * Checks where DataFolder places device and sandbox folders, which names it refuses, which
 * permissions it gives, and how it treats leftover partial files. The tests work on one real
 * folder tree below m_base and do not clear it between them, so folders made by an earlier test
 * are still there for a later one. The application names and the umask are set before the first
 * call, because the path and the expected modes depend on them. A refusal shows as an empty path,
 * for device folders together with a logged warning.
 */
#include "platform/datafolder.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <sys/stat.h>

// Qt Test runs the slots in the order of their declaration, and the first test needs a data folder
// that does not exist yet. A test placed before it that touches the folder would break its count
// of creation messages.
class TestDataFolder : public QObject
{
    Q_OBJECT

    QString m_base;
    // The umask belongs to the whole process and can be read only by setting a new one, so the old
    // value is kept for cleanupTestCase.
    mode_t m_savedUmask = 0;

    static int modeOf(const QString &path)
    {
        struct stat info;
        // The mask drops the file type and keeps the permission bits: a folder with st_mode 040700
        // gives 0700. A failed stat gives -1, which matches no real mode.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    }

    // The folder must exist already. A failing QVERIFY marks the test as failed but returns only
    // from this helper, so the caller carries on.
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        // Qt builds the data location from these two names, so they must be set before DataFolder
        // is first asked for a path.
        QCoreApplication::setOrganizationName(QStringLiteral("Morvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Velotide Express"));
        // The expected path is put together by hand instead of being asked from Qt. XDG_DATA_HOME
        // has to be set, or the path would start at the root of the file system.
        m_base = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Morvane/Velotide Express");
        // The usual umask, under which a plain mkdir gives folders that everyone may read.
        m_savedUmask = ::umask(022);
    }

    void cleanupTestCase() { ::umask(m_savedUmask); }

    void theDataFolderIsTheLocalDataLocationAndIsCreatedOnce()
    {
        MessageCapture capture;
        QCOMPARE(DataFolder::appDataFolder(), m_base);
        QVERIFY(QFileInfo(m_base).isDir());
        QCOMPARE(DataFolder::appDataFolder(), m_base);
        // Two calls, one message: the second call finds the folder and creates nothing.
        QCOMPARE(capture.count(QStringLiteral("FerrowApplication::appDataFolder: creating app data folder:")), 1);
        // Private to the user, and so is the organisation's folder made with it.
        QCOMPARE(modeOf(m_base), 0700);
        // Under umask 022 a plain mkdir gives 0777 & ~022 = 0755, so 0700 can come only from a
        // mode that was asked for or set explicitly.
        QCOMPARE(modeOf(QFileInfo(m_base).path()), 0700);
        QCOMPARE(modeOf(DataFolder::esnDataFolder(QStringLiteral("PRIVATE1"))), 0700);
    }

    void partialFilesLeftInTheDeviceFoldersAreRemovedAtStart()
    {
        const QString device = DataFolder::esnDataFolder(QStringLiteral("3A00PART"));
        const QString other = DataFolder::esnDataFolder(QStringLiteral("3A00OTHER"));
        // A name that Qt would otherwise take for a path in the program's resources.
        const QString colon = DataFolder::esnDataFolder(QStringLiteral(":3A00COLON"));
        // The names to be removed have a leading dot, the target's name, six characters and
        // ".part", as with "Ab12Cd" here.
        writeFile(device + QStringLiteral("/.rounds.dat.Ab12Cd.part"), "left by a killed receive");
        writeFile(other + QStringLiteral("/.course 1.kp2.x9Y8z7.part"), "left by a killed download");
        writeFile(colon + QStringLiteral("/.map.bin.Zz09aB.part"), "left by a killed download");
        // Near misses that must stay: "notes.part" has no leading dot, and "short" has five
        // characters where six are expected.
        const QStringList kept = {QStringLiteral("rounds.dat"), QStringLiteral("notes.part"),
                                  QStringLiteral(".rounds.dat.short.part"), QStringLiteral(".hidden.txt")};
        for (const QString &name : kept)
            writeFile(device + QLatin1Char('/') + name, "the user's");
        MessageCapture capture;
        // One partial file in each of the three folders makes 3, which also shows that the folder
        // whose name starts with a colon was searched.
        QCOMPARE(DataFolder::removePartialFiles(), 3);
        QVERIFY(capture.contains(QStringLiteral("removed a partial file left by an earlier run:")));
        // Hidden entries have to be asked for, because names with a leading dot are left out
        // otherwise. Sorting by name fixes the order for the comparison.
        QCOMPARE(QDir(device).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QStringList({QStringLiteral(".hidden.txt"), QStringLiteral(".rounds.dat.short.part"),
                              QStringLiteral("notes.part"), QStringLiteral("rounds.dat")}));
        QCOMPARE(QDir(other).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(QDir(colon).entryList(QDir::Files | QDir::Hidden), QStringList());
        // A second run finds nothing left to remove, and the four kept files still do not count.
        QCOMPARE(DataFolder::removePartialFiles(), 0);
    }

    void normalizedEsn_data()
    {
        QTest::addColumn<QString>("esn");
        QTest::addColumn<QString>("key");
        QTest::newRow("a plain ESN stays as it is") << "3A0012F"
                                                    << "3A0012F";
        QTest::newRow("surrounding blanks go") << "  3A0012F "
                                               << "3A0012F";
        QTest::newRow("a trailing line break goes") << "3A0012F\r\n"
                                                    << "3A0012F";
        // A line break in the middle is taken out and the two halves are joined; the text is not
        // cut off there.
        QTest::newRow("a line break inside goes") << "3A00\n12F"
                                                  << "3A0012F";
        QTest::newRow("a line break alone leaves nothing") << "\r\n"
                                                           << "";
    }

    void normalizedEsn()
    {
        QFETCH(QString, esn);
        QFETCH(QString, key);
        QCOMPARE(DataFolder::normalizedEsn(esn), key);
    }

    void esnDataFolder_data()
    {
        QTest::addColumn<QString>("esn");
        QTest::addColumn<QString>("folder"); // empty when refused
        QTest::newRow("a plain ESN names its folder") << "3A0012F"
                                                      << "3A0012F";
        QTest::newRow("an ESN read with a line break shares the folder of the bare ESN") << "3A0012F\r\n"
                                                                                         << "3A0012F";
        // Only a name that is ".." as a whole, or that contains a separator, leads out of the
        // folder. Two dots between other characters are harmless.
        QTest::newRow("dots inside an ESN are fine") << "A..B"
                                                     << "A..B";
        QTest::newRow("an empty ESN is refused") << ""
                                                 << "";
        // The blanks are stripped first, so this ends as the same case as an empty ESN.
        QTest::newRow("blanks alone are refused") << "   "
                                                  << "";
        QTest::newRow("the parent folder is refused") << ".."
                                                      << "";
        QTest::newRow("the data folder itself is refused") << "."
                                                           << "";
        QTest::newRow("a relative path out is refused") << "../x"
                                                        << "";
        QTest::newRow("an absolute path is refused") << "/etc"
                                                     << "";
        QTest::newRow("a nested name is refused") << "a/b"
                                                  << "";
        QTest::newRow("a backslash is refused") << "a\\b"
                                                << "";
        QTest::newRow("a tab inside is refused") << "3A\t12"
                                                 << "";
        // The literal is split because a hex escape takes all the hex digits that follow: "\x1b12"
        // would be read as one character instead of an escape followed by "12".
        QTest::newRow("an escape character is refused") << QStringLiteral("3A\x1b"
                                                                          "12")
                                                        << "";
        QTest::newRow("the log folder is refused") << "Logging"
                                                   << "";
        QTest::newRow("the discovery folder is refused") << "sim"
                                                         << "";
        // Reserved names are compared without regard to case, so "LOGGING" cannot become a device
        // folder beside "Logging".
        QTest::newRow("a reserved folder in other case is refused") << "LOGGING"
                                                                    << "";
        // The line break has to be removed before the reserved names are checked. Checked the
        // other way round, "sim" plus a line break would pass and then become "sim".
        QTest::newRow("a reserved folder read with a line break is refused") << "sim\r\n"
                                                                             << "";
    }

    void esnDataFolder()
    {
        QFETCH(QString, esn);
        QFETCH(QString, folder);
        MessageCapture capture;
        const QString path = DataFolder::esnDataFolder(esn);
        // An empty expected folder means refusal. The path must then be empty, the refusal must be
        // logged, and nothing may have been created on disk.
        if (folder.isEmpty()) {
            QCOMPARE(path, QString());
            QVERIFY(capture.contains(QStringLiteral("FerrowApplication::esnDataFolder: refusing")));
            QCOMPARE(QDir(m_base).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(QStringLiteral("\t")).size(), 0);
            // cleanPath folds the ".." away, so this looks for "x" beside the data folder, where
            // the row "../x" would have put it.
            QVERIFY(!QFileInfo::exists(QDir::cleanPath(m_base + QStringLiteral("/../x"))));
        } else {
            QCOMPARE(path, m_base + QLatin1Char('/') + folder);
            QVERIFY(QFileInfo(path).isDir());
        }
    }

    // Sandbox names may be nested, unlike an ESN, but must stay strictly below the data folder.
    void sandboxFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // Accepted here although the same name is refused as an ESN: the program may use its own
        // folders, a device may not take them over.
        QTest::newRow("a simple name is accepted") << "Logging" << true;
        QTest::newRow("a nested name is accepted") << "Scripts/Courses/2024" << true;
        QTest::newRow("an empty name is refused") << "" << false;
        QTest::newRow("an absolute name is refused") << "/tmp/elsewhere" << false;
        QTest::newRow("a name that climbs out is refused") << "../outside" << false;
        // The first ".." only undoes "a" and the second leaves the data folder, so looking at the
        // start of the name is not enough.
        QTest::newRow("a name that climbs out in the middle is refused") << "a/../../outside" << false;
        QTest::newRow("a control character is refused") << "a\nb" << false;
        QTest::newRow("the data folder itself is refused") << "." << false;
        QTest::newRow("the data folder itself with a slash is refused") << "./" << false;
        // Qt reads a path with a leading colon as a resource path, so such a name has to be joined
        // to the data folder before it is used.
        QTest::newRow("a name that is a colon is a folder of the data folder") << ":" << true;
        QTest::newRow("a name that starts with a colon is a folder of the data folder") << ":Scripts/x" << true;
    }

    void sandboxFolder()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        const QString path = DataFolder::sandboxFolder(name);
        if (accepted) {
            QCOMPARE(path, m_base + QLatin1Char('/') + name);
            QVERIFY(QFileInfo(path).isDir());
        } else {
            QCOMPARE(path, QString());
            QVERIFY(!QFileInfo::exists(QDir::cleanPath(m_base + QStringLiteral("/../outside"))));
        }
    }

    void aFolderThatCannotBeCreatedIsNamedWithTheReason()
    {
        // A file where a folder should be: a reason that holds for root too.
        QFile blocker(m_base + QStringLiteral("/Blocked"));
        // An ordinary file now occupies the name "Blocked", so no folder can be made there or
        // below it.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        MessageCapture capture;
        DataFolder::sandboxFolder(QStringLiteral("Blocked/Inner"));
        // One arg() call fills both places marked %1. The message names the folder that was wanted
        // and also the higher path that blocks it, and on failure the captured messages are
        // printed.
        QVERIFY2(capture.contains(QStringLiteral("DataFolder: could not create the sandbox folder %1/Blocked/Inner: "
                                                 "a file of that name is in the way (at %1/Blocked)")
                                      .arg(m_base)),
                 qPrintable(capture.messages().join(QLatin1Char('\n'))));
    }

    void aSandboxOfTheProgramIsNoDeviceFolder()
    {
        // The order matters: the name is free for a device until the next line makes a sandbox
        // below it. After that the first part, "Courses", belongs to the program, although only
        // "Courses/2024" was asked for.
        QVERIFY(DataFolder::isUsableEsn(QStringLiteral("Courses")));
        QVERIFY(!DataFolder::sandboxFolder(QStringLiteral("Courses/2024")).isEmpty());
        MessageCapture capture;
        QCOMPARE(DataFolder::esnDataFolder(QStringLiteral("Courses")), QString());
        QVERIFY(capture.contains(QStringLiteral("FerrowApplication::esnDataFolder: refusing")));
    }

    void onlyFilesDirectlyInADeviceFolderCountAsIts_data()
    {
        QTest::addColumn<QString>("path"); // below the data folder; "outside:" for a temporary folder
        QTest::addColumn<bool>("inside");
        QTest::newRow("a file in a device folder") << "3A0012F/rounds.dat" << true;
        QTest::newRow("a file in the log folder") << "Logging/Log.txt" << false;
        QTest::newRow("a file of the data folder itself") << "settings.txt" << false;
        QTest::newRow("a file one level deeper") << "3A0012F/inner/rounds.dat" << false;
        QTest::newRow("a folder in a device folder") << "3A0012F/folder/" << false;
        QTest::newRow("a missing file") << "3A0012F/missing.dat" << false;
        QTest::newRow("a link to a file outside") << "3A0012F/link.dat" << false;
        // The text starts with a device folder, but the two ".." lead above the data folder, so
        // comparing the beginning of the path would give the wrong answer.
        QTest::newRow("a path that climbs out of a device folder") << "3A0012F/../../x.dat" << false;
        QTest::newRow("a file elsewhere") << "outside:" << false;
    }

    void onlyFilesDirectlyInADeviceFolderCountAsIts()
    {
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QTemporaryDir elsewhere;
        const QString outsideFile = elsewhere.filePath(QStringLiteral("x.dat"));
        // The temporary QFile creates an empty file and closes it at the end of the statement.
        QFile(outsideFile).open(QIODevice::WriteOnly);
        // This preparation is repeated for each row. mkpath also succeeds when the folder is
        // already there, so the repetition does no harm.
        QDir(DataFolder::esnDataFolder(QStringLiteral("3A0012F"))).mkpath(QStringLiteral("inner"));
        QDir(DataFolder::esnDataFolder(QStringLiteral("3A0012F"))).mkpath(QStringLiteral("folder"));
        DataFolder::sandboxFolder(QStringLiteral("Logging"));
        QFile::link(outsideFile, m_base + QStringLiteral("/3A0012F/link.dat"));
        for (const char *name : {"3A0012F/rounds.dat", "Logging/Log.txt", "settings.txt", "3A0012F/inner/rounds.dat"})
            QFile(m_base + QLatin1Char('/') + name).open(QIODevice::WriteOnly);
        // The temporary folder's path is not known when the rows are written, so "outside:" stands
        // for it and is replaced here.
        const QString full = path == QLatin1String("outside:") ? outsideFile : m_base + QLatin1Char('/') + path;
        QCOMPARE(DataFolder::isInDeviceFolder(full), inside);
    }

    void aReplacingFileTakesTheReplacedModeElseTheUmasks_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("existing"); // -1: none
        QTest::addColumn<int>("mode");
        // A new file starts from 0666 less the umask: 0666 & ~077 = 0600, and in the next row 0666
        // & ~022 = 0644.
        QTest::newRow("nothing replaced under 077") << 077 << -1 << 0600;
        QTest::newRow("nothing replaced under 022") << 022 << -1 << 0644;
        // The replaced file's mode wins over the umask in both directions: 0600 is not widened to
        // 0644, and in the next row 0750 keeps its group bits under 077.
        QTest::newRow("a private file replaced under 022") << 022 << 0600 << 0600;
        QTest::newRow("an executable file replaced") << 077 << 0750 << 0750;
    }

    void aReplacingFileTakesTheReplacedModeElseTheUmasks()
    {
        QFETCH(int, umask);
        QFETCH(int, existing);
        QFETCH(int, mode);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("x"));
        if (existing >= 0) {
            QFile(target).open(QIODevice::WriteOnly);
            // chmod ignores the umask, so the file gets exactly the mode of the row, whatever it
            // was created with.
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(existing)), 0);
        }
        // The local variable hides the function of the same name, hence the leading "::". The
        // changed umask covers just the one call under test.
        const mode_t before = ::umask(mode_t(umask));
        const unsigned result = DataFolder::modeForReplacingFile(target);
        ::umask(before);
        // Compared only after the umask is restored, because a failing QCOMPARE returns at once
        // and would leave the changed value to later tests.
        QCOMPARE(int(result), mode);
    }

    void aSandboxAskedForTwiceIsCreatedOnceAtTheSamePath()
    {
        MessageCapture capture;
        // No other test here uses this name, so the first call is the one that creates the folder
        // and logs it.
        const QString first = DataFolder::sandboxFolder(QStringLiteral("Twice"));
        const QString second = DataFolder::sandboxFolder(QStringLiteral("Twice"));
        QCOMPARE(first, second);
        QCOMPARE(capture.count(QStringLiteral("creating sandbox folder: \"Twice\"")), 1);
    }
};

// The moc include that follows is required because the Q_OBJECT class is defined in this source
// file.
FERROW_TEST_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
