/*
 * Tests a channel that lets one process per key be the primary and receive messages from later
 * starts. A test holds the channel inside its own process, and real second starts come from a
 * helper program run through QProcess, whose printed lines and exit codes are checked. A channel
 * held here answers clients only while this process's event loop runs, so waits that depend on it
 * go through QTest::qWait or the message capture. Folder tests redirect XDG_RUNTIME_DIR and TMPDIR
 * before they build a channel, and the old values return when the test's scope ends.
 */
#include "core/singleinstancechannel.h"
#include "platform/runtimefolder.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#include <QHostInfo>
#include <QTemporaryDir>

#include <memory>

#include <unistd.h>

namespace {
// Whoever "nobody" is on this machine: a user the tests are not.
const uid_t OtherUser = 65534;

// Sets an environment variable for one test and puts the old value back after it.
class EnvironmentOverride
{
public:
    // The old value is read in the initialiser list, before the body changes the variable. A null
    // value unsets the variable, while an empty but non-null one sets it to nothing. Processes
    // started while the override lives inherit it.
    EnvironmentOverride(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentOverride()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char *m_name;
    // Tells an unset variable from one set to an empty value, which m_old alone would not, so the
    // destructor restores the right one of the two.
    bool m_had;
    QByteArray m_old;
};

bool giveToOtherUser(const QString &path)
{
    return ::chown(QFile::encodeName(path).constData(), OtherUser, OtherUser) == 0;
}

// As after su: XDG_RUNTIME_DIR names a folder of another user's; TMPDIR a scratch folder.
class ForeignRuntimeFolder
{
public:
    // The folders are made and the runtime one given away before the two overrides take effect. A
    // failure in any step leaves m_ready false, and the tests check it through isReady before they
    // go on.
    ForeignRuntimeFolder()
        : m_ready(QDir().mkpath(runtime()) && QDir().mkpath(temporary()) && giveToOtherUser(runtime())),
          m_runtime("XDG_RUNTIME_DIR", QFile::encodeName(runtime())),
          m_temporary("TMPDIR", QFile::encodeName(temporary()))
    {
    }
    bool isReady() const { return m_ready; }
    QString runtime() const { return m_scratch.filePath(QStringLiteral("runtime")); }
    QString temporary() const { return m_scratch.filePath(QStringLiteral("tmp")); }

private:
    // The order of these members matters. The paths used by the other three are built from
    // m_scratch, so it must be constructed first; destroyed last, it removes the folders after
    // both variables have their old values back.
    QTemporaryDir m_scratch;
    bool m_ready;
    EnvironmentOverride m_runtime;
    EnvironmentOverride m_temporary;
};
} // namespace

// Every helper process is ended by its own PID (QProcess::kill), never by name.
class Helper
{
public:
    // Starts the program without waiting for it. A program that cannot be started ends up in the
    // NotRunning state, so waitForLine then returns false instead of using up its timeout.
    explicit Helper(const QStringList &arguments)
    {
        m_process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/ferrow_instance_helper"));
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~Helper()
    {
        // Waiting after the kill makes sure that the process is gone, and with it its hold on the
        // key, before the QProcess object is destroyed.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Waits for a line of the helper's output that starts with the text.
    bool waitForLine(const QString &start, int timeoutMs = 10000)
    {
        // Each line read is taken from the process and kept in m_lines, including those that do
        // not match. A later call therefore never sees a line again that an earlier one passed
        // over; lines() does. The loop reads what is there before it looks at the state, so the
        // last output of a process that has already ended still counts.
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_lines << line;
                if (line.startsWith(start))
                    return true;
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            // Blocks on this one process for up to 50 ms and does not run the event loop, so a
            // channel held in the test process serves nobody meanwhile.
            m_process.waitForReadyRead(50);
        }
    }
    // Waits with this process's event loop running, so a channel served here keeps answering.
    bool finish(int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        // True says only that the process is over, not how it ended, so the tests look at the exit
        // code as well.
        return m_process.state() == QProcess::NotRunning;
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QProcess &process() { return m_process; }
    QStringList lines() const { return m_lines; }

private:
    QProcess m_process;
    QStringList m_lines;
};

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. The functions above the slots section are plain helpers and are not run
// as tests.
class TestSingleInstanceChannel : public QObject
{
    Q_OBJECT

    // One channel per test function, named short: the socket path holds the key twice at most,
    // and only the test made for it may pass the system's limit on local socket paths.
    QString key() const
    {
        // The hash is written in hexadecimal and padded with zeros to at least eight digits, so a
        // hash of 0xbeef gives Channel-0000beef. The rows of a data-driven test share one key,
        // which works because each row's channel is destroyed before the next row starts.
        return QStringLiteral("Channel-%1")
            .arg(qHash(QByteArray(QTest::currentTestFunction())), 8, 16, QLatin1Char('0'));
    }

    // Runs the event loop until the spy has the count, the helper being waited for in between.
    bool waitForMessages(QSignalSpy &spy, int count, Helper *helper = nullptr)
    {
        QDeadlineTimer deadline(20000);
        while (spy.count() < count && !deadline.hasExpired()) {
            QTest::qWait(20);
            // A timeout of 0 makes this a poll: it picks up the helper's end without holding up
            // the event loop.
            if (helper && helper->process().state() != QProcess::NotRunning)
                helper->process().waitForFinished(0);
        }
        // More messages than asked for also pass, so the tests compare the contents or the count
        // afterwards.
        return spy.count() >= count;
    }

    QStringList received(const QSignalSpy &spy)
    {
        QStringList messages;
        for (const QList<QVariant> &call : spy)
            messages << call.at(0).toString();
        // Sorting makes the comparison independent of the order of arrival. Expected lists must be
        // written in sorted order too, as in the first data row, where "file=" comes before "s:".
        messages.sort();
        return messages;
    }

private slots:
    void firstHoldsTheChannelAndASecondSeesIt()
    {
        SingleInstanceChannel first(key());
        QVERIFY(!first.isRunning());
        QVERIFY(first.isPrimary());
        QVERIFY(first.socketPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
        QVERIFY(QFile::exists(first.socketPath()));
        // Open to the user only.
        QCOMPARE(QFile::permissions(first.socketPath())
                     & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());

        SingleInstanceChannel second(key());
        QVERIFY(second.isRunning());
        QVERIFY(!second.isPrimary());
    }

    void aSecondProcessForwardsItsArgumentsAndExits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("messages");
        // Six arguments give two messages: an option and its value are joined with "=" and lose
        // the leading dash, while "-other" and its "x" give none.
        QTest::newRow("file and settings, others stay behind")
            << QStringList{"-file", "/home/u/my-course.kp2", "-s:inDiagnosticMode", "true", "-other", "x"}
            << QStringList{"file=/home/u/my-course.kp2", "s:inDiagnosticMode=true"};
        QTest::newRow("a lone document with a dash and blanks")
            << QStringList{"/home/u/Pine Hill-2.KP2"} << QStringList{"file=/home/u/Pine Hill-2.KP2"};
        // The address has "=" and "&" of its own, which must arrive unchanged behind the added
        // "url=".
        QTest::newRow("a lone url with a query") << QStringList{"wexl://transaction/7/start?a=1&b=2"}
                                                 << QStringList{"url=wexl://transaction/7/start?a=1&b=2"};
        QTest::newRow("text beyond ASCII")
            << QStringList{"-setting:appUpdateMode", "Ålandsö"} << QStringList{"setting:appUpdateMode=Ålandsö"};
    }

    void aSecondProcessForwardsItsArgumentsAndExits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, messages);
        SingleInstanceChannel first(key());
        QVERIFY(first.isPrimary());
        QSignalSpy spy(&first, &SingleInstanceChannel::messageReceived);

        // QProcess hands over the list without a shell, so a path with blanks stays a single
        // argument.
        Helper second(QStringList{"forward", key()} + arguments);
        QVERIFY(waitForMessages(spy, messages.size(), &second));
        // The event loop keeps running here, so an unexpected extra message can still reach the
        // spy before the final comparison.
        QVERIFY(second.finish());
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(received(spy), messages);
    }

    void twoProcessesOfTheirOwn()
    {
        Helper first({"primary", key()});
        QVERIFY(first.waitForLine("primary"));
        Helper second({"forward", key(), "-url", "wexl://file//home/u/a.kp2", "-s:logToConsole", "false"});
        QVERIFY(second.finish());
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY(first.waitForLine("received url=wexl://file//home/u/a.kp2")
                || first.lines().contains("received url=wexl://file//home/u/a.kp2"));
        // The wait for the url line may already have read this one, hence the look at the kept
        // lines first. Waiting first would then run into the timeout.
        QVERIFY(first.lines().contains("received s:logToConsole=false")
                || first.waitForLine("received s:logToConsole=false"));

        // A third start while the first still runs is a second instance too.
        Helper third({"primary", key()});
        // "not primary" does not start with "primary", so the prefix match keeps the two answers
        // apart.
        QVERIFY(third.waitForLine("not primary"));
    }

    void aLockLeftByAKilledInstanceDoesNotStopTheNextStart()
    {
        Helper killed({"primary", key()});
        QVERIFY(killed.waitForLine("primary"));
        killed.kill();
        // CrashExit shows that the process was ended by the kill and had no chance to release its
        // lock in an orderly way.
        QCOMPARE(killed.process().exitStatus(), QProcess::CrashExit);

        SingleInstanceChannel next(key());
        // The lock file is there, yet the next two checks demand that its presence alone does not
        // count as a running instance.
        QVERIFY(QFile::exists(next.lockPath()));
        QVERIFY(!next.isRunning());
        QVERIFY(next.isPrimary());

        QSignalSpy spy(&next, &SingleInstanceChannel::messageReceived);
        Helper later({"forward", key(), "-file", "/a.kp2"});
        QVERIFY(waitForMessages(spy, 1, &later));
        QCOMPARE(received(spy), QStringList{"file=/a.kp2"});
    }

    // A runtime folder deep in a long home or temporary folder: listening used to fail with
    // "QLocalServer::listen: Name error" and no later start could hand anything over.
    void aSocketPathTooLongForTheSystemStillServes()
    {
        // The 120 letters alone exceed the 107 bytes that a Linux local socket address can hold
        // beside its terminating null.
        const QString deep = TestHome::path() + QStringLiteral("/runtime/") + QString(120, QLatin1Char('r'));
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(QFile::setPermissions(deep, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        EnvironmentOverride runtime("XDG_RUNTIME_DIR", QFile::encodeName(deep));
        MessageCapture capture;
        {
            // The inner block destroys the channel while the folder and the override are still in
            // place, so that what it leaves behind can be checked afterwards. The helper started
            // inside it inherits the long XDG_RUNTIME_DIR.
            SingleInstanceChannel first(key());
            QVERIFY(first.isPrimary());
            QVERIFY(first.socketPath().startsWith(deep + QLatin1Char('/')));
            QVERIFY(QFile::encodeName(first.socketPath()).size() > 107);
            QVERIFY(QFileInfo(first.socketPath()).exists());
            QVERIFY2(!capture.contains("SingleInstanceChannel: could not listen on"),
                     qPrintable(capture.messages().join('\n')));

            QSignalSpy spy(&first, &SingleInstanceChannel::messageReceived);
            Helper second({"forward", key(), "-file", "/c.kp2"});
            QVERIFY(waitForMessages(spy, 1, &second));
            QCOMPARE(received(spy), QStringList{"file=/c.kp2"});
            QVERIFY(second.finish());
            QCOMPARE(second.process().exitCode(), 0);
        }
        // Closed, the server removed its file through the same name.
        QCOMPARE(QDir(deep).entryList({QStringLiteral("*.socket")}, QDir::System | QDir::Files), QStringList());
    }

    void aSecondInstanceTakesOverWhenTheFirstHasGone()
    {
        auto first = std::make_unique<SingleInstanceChannel>(key());
        SingleInstanceChannel second(key());
        QVERIFY(second.isRunning());
        first.reset();
        // No event loop runs between the reset and this check, so the takeover must not depend on
        // one.
        QVERIFY(!second.isRunning());
        QVERIFY(second.isPrimary());
    }

    void hungAndOversizedClientsDoNotStallTheFirst()
    {
        SingleInstanceChannel first(key());
        // A short limit lets the hanging client be dropped within the waits below.
        first.setClientTimeout(400);
        QSignalSpy spy(&first, &SingleInstanceChannel::messageReceived);
        MessageCapture capture;

        Helper hung({"hang", key()});
        QVERIFY(hung.waitForLine("hanging"));
        Helper oversized({"oversize", key()});

        Helper forwarder({"forward", key(), "-file", "/b.kp2"});
        QVERIFY(waitForMessages(spy, 1, &forwarder));
        QCOMPARE(received(spy), QStringList{"file=/b.kp2"});

        // Waiting here runs this process's event loop, which is what serves the clients.
        QVERIFY(capture.waitFor("SingleInstanceChannel: client announced a message above the size limit", 20000));
        QVERIFY(capture.waitFor("SingleInstanceChannel: client did not finish its message in time", 20000));
        QVERIFY(oversized.waitForLine("dropped"));
        // Still one message: neither the hanging nor the oversized client may have delivered
        // anything.
        QCOMPARE(spy.count(), 1);
    }

    // A lock that cannot be taken is no running instance: the start used to quit without a word.
    void aFolderOfAnotherUserMakesTheChannelUnavailable()
    {
        if (::getuid() != 0)
            QSKIP("giving a folder to another user needs root");
        ForeignRuntimeFolder home;
        QVERIFY(home.isReady());
        // The private folder is someone else's.
        const QString squatted = RuntimeFolder::fallbackFolder(key());
        QVERIFY(QDir().mkpath(squatted));
        QVERIFY(giveToOtherUser(squatted));
        // This folder lies outside the scratch folder, so nothing else removes it. A failing
        // QVERIFY returns from the function at once, and the guard cleans up on that path too.
        const QScopeGuard removeSquatted([squatted] { QDir(squatted).removeRecursively(); });

        SingleInstanceChannel channel(key());
        // Unavailable is a third state beside running and primary: both of those must be false,
        // and problem() has to name the folder.
        QVERIFY(channel.isUnavailable());
        QVERIFY(!channel.isRunning());
        QVERIFY(!channel.isPrimary());
        QVERIFY2(channel.problem().contains(squatted), qPrintable(channel.problem()));
        QVERIFY(!QFile::exists(channel.lockPath()));
    }

    void aRuntimeFolderOfAnotherUserIsPassedOverForAFolderOfOurOwn()
    {
        if (::getuid() != 0)
            QSKIP("giving a folder to another user needs root");
        ForeignRuntimeFolder home;
        QVERIFY(home.isReady());

        SingleInstanceChannel channel(key());
        QVERIFY(!channel.isUnavailable());
        QVERIFY(channel.isPrimary());
        const QFileInfo folder(QFileInfo(channel.lockPath()).absolutePath());
        QCOMPARE(folder.absoluteFilePath(), RuntimeFolder::fallbackFolder(key()));
        QVERIFY2(folder.absoluteFilePath().startsWith(QDir::homePath() + QLatin1Char('/')),
                 qPrintable(folder.absoluteFilePath()));
        QCOMPARE(folder.ownerId(), uint(::getuid()));
        QCOMPARE(folder.permissions()
                     & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                        | QFile::ExeOther),
                 QFile::Permissions());
    }

    // Without XDG_RUNTIME_DIR the folder used to be /tmp/<key>-<uid>, which any other user could
    // create first and so keep the program from starting.
    void aFolderOfAnotherUserInTheTemporaryFolderDoesNotStopTheStart()
    {
        QTemporaryDir scratch;
        // The null array unsets the variable instead of setting it to an empty value.
        EnvironmentOverride runtimeOverride("XDG_RUNTIME_DIR", QByteArray());
        EnvironmentOverride temporaryOverride("TMPDIR", QFile::encodeName(scratch.path()));
        // With a scratch folder /tmp/x, the key Channel-0000beef and user 1000 this is
        // /tmp/x/Channel-0000beef-1000.
        const QString squatted = QStringLiteral("%1/%2-%3").arg(scratch.path(), key()).arg(::getuid());
        QVERIFY(QDir().mkpath(squatted));
        // Root is not held back by permission bits, so the folder has to change owner there. An
        // ordinary user cannot give it away and takes the write permission from it instead.
        if (::getuid() == 0)
            QVERIFY(giveToOtherUser(squatted));
        else
            QVERIFY(QFile::setPermissions(squatted, QFile::ReadOwner | QFile::ExeOwner));

        SingleInstanceChannel channel(key());
        QVERIFY2(!channel.isUnavailable(), qPrintable(channel.problem()));
        QVERIFY(channel.isPrimary());
        QVERIFY2(channel.lockPath().startsWith(QDir::homePath() + QLatin1Char('/')), qPrintable(channel.lockPath()));
        QVERIFY(!channel.lockPath().startsWith(scratch.path()));
        QFile::setPermissions(squatted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Without XDG_RUNTIME_DIR the lock used to lie in the temporary folder itself, where a file
    // of that name left by anyone read as a running instance.
    void aLockFileOfAnotherUserInTheTemporaryFolderIsNoRunningInstance()
    {
        QTemporaryDir scratch;
        EnvironmentOverride runtimeOverride("XDG_RUNTIME_DIR", QByteArray());
        EnvironmentOverride temporaryOverride("TMPDIR", QFile::encodeName(scratch.path()));
        const QString planted = QStringLiteral("%1/%2-%3.lock").arg(scratch.path(), key()).arg(::getuid());
        QFile lock(planted);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // Names this live process, as the lock of a running instance would.
        lock.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                   + QCoreApplication::applicationName().toUtf8() + '\n' + QHostInfo::localHostName().toUtf8() + '\n');
        lock.close();
        // Without root the file stays the user's own; the channel must become primary in either
        // case, though the file names a live process.
        if (::getuid() == 0)
            QVERIFY(giveToOtherUser(planted));

        SingleInstanceChannel channel(key());
        QVERIFY(!channel.isUnavailable());
        QVERIFY(!channel.isRunning());
        QVERIFY(channel.isPrimary());
    }

    void sendingWithNobodyRunningFailsAtOnce()
    {
        SingleInstanceChannel only(key());
        QVERIFY(!only.sendMessage("file=/a.kp2", 5000));
    }

    void tooLongAMessageIsNotSent()
    {
        SingleInstanceChannel first(key());
        SingleInstanceChannel second(key());
        MessageCapture capture;
        // The letter x takes one byte in UTF-8, so the text is exactly one over the limit, whether
        // characters or bytes are counted.
        QVERIFY(!second.sendMessage(QString(SingleInstanceChannel::MaximumMessageSize + 1, QLatin1Char('x')), 200));
        QVERIFY(capture.contains("SingleInstanceChannel: message too long to send:"));
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
FERROW_TEST_MAIN(TestSingleInstanceChannel)
#include "tst_singleinstancechannel.moc"
