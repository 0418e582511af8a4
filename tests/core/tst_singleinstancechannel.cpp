#include "core/singleinstancechannel.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <memory>

// Every helper process is ended by its own PID (QProcess::kill), never by name.
class Helper
{
public:
    explicit Helper(const QStringList &arguments)
    {
        m_process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/ferrow_instance_helper"));
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~Helper()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Waits for a line of the helper's output that starts with the text.
    bool waitForLine(const QString &start, int timeoutMs = 10000)
    {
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
            m_process.waitForReadyRead(50);
        }
    }
    // Waits with this process's event loop running, so a channel served here keeps answering.
    bool finish(int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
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

class TestSingleInstanceChannel : public QObject
{
    Q_OBJECT

    QString key() const { return QStringLiteral("Channel-") + QString::fromLatin1(QTest::currentTestFunction()); }

    // Runs the event loop until the spy has the count, the helper being waited for in between.
    bool waitForMessages(QSignalSpy &spy, int count, Helper *helper = nullptr)
    {
        QDeadlineTimer deadline(20000);
        while (spy.count() < count && !deadline.hasExpired()) {
            QTest::qWait(20);
            if (helper && helper->process().state() != QProcess::NotRunning)
                helper->process().waitForFinished(0);
        }
        return spy.count() >= count;
    }

    QStringList received(const QSignalSpy &spy)
    {
        QStringList messages;
        for (const QList<QVariant> &call : spy)
            messages << call.at(0).toString();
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
        QCOMPARE(QFile::permissions(first.socketPath()) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());

        SingleInstanceChannel second(key());
        QVERIFY(second.isRunning());
        QVERIFY(!second.isPrimary());
    }

    void aSecondProcessForwardsItsArgumentsAndExits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("file and settings, others stay behind")
            << QStringList{"-file", "/home/u/my-course.kp2", "-s:inDiagnosticMode", "true", "-other", "x"}
            << QStringList{"file=/home/u/my-course.kp2", "s:inDiagnosticMode=true"};
        QTest::newRow("a lone document with a dash and blanks")
            << QStringList{"/home/u/Pine Hill-2.KP2"} << QStringList{"file=/home/u/Pine Hill-2.KP2"};
        QTest::newRow("a lone url with a query")
            << QStringList{"wexl://transaction/7/start?a=1&b=2"} << QStringList{"url=wexl://transaction/7/start?a=1&b=2"};
        QTest::newRow("text beyond ASCII") << QStringList{"-setting:appUpdateMode", "Ålandsö"}
                                          << QStringList{"setting:appUpdateMode=Ålandsö"};
    }

    void aSecondProcessForwardsItsArgumentsAndExits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, messages);
        SingleInstanceChannel first(key());
        QVERIFY(first.isPrimary());
        QSignalSpy spy(&first, &SingleInstanceChannel::messageReceived);

        Helper second(QStringList{"forward", key()} + arguments);
        QVERIFY(waitForMessages(spy, messages.size(), &second));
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
        QVERIFY(first.waitForLine("received url=wexl://file//home/u/a.kp2") || first.lines().contains("received url=wexl://file//home/u/a.kp2"));
        QVERIFY(first.lines().contains("received s:logToConsole=false") || first.waitForLine("received s:logToConsole=false"));

        // A third start while the first still runs is a second instance too.
        Helper third({"primary", key()});
        QVERIFY(third.waitForLine("not primary"));
    }

    void aLockLeftByAKilledInstanceDoesNotStopTheNextStart()
    {
        Helper killed({"primary", key()});
        QVERIFY(killed.waitForLine("primary"));
        killed.kill();
        QCOMPARE(killed.process().exitStatus(), QProcess::CrashExit);

        SingleInstanceChannel next(key());
        QVERIFY(QFile::exists(next.lockPath()));
        QVERIFY(!next.isRunning());
        QVERIFY(next.isPrimary());

        QSignalSpy spy(&next, &SingleInstanceChannel::messageReceived);
        Helper later({"forward", key(), "-file", "/a.kp2"});
        QVERIFY(waitForMessages(spy, 1, &later));
        QCOMPARE(received(spy), QStringList{"file=/a.kp2"});
    }

    void aSecondInstanceTakesOverWhenTheFirstHasGone()
    {
        auto first = std::make_unique<SingleInstanceChannel>(key());
        SingleInstanceChannel second(key());
        QVERIFY(second.isRunning());
        first.reset();
        QVERIFY(!second.isRunning());
        QVERIFY(second.isPrimary());
    }

    void hungAndOversizedClientsDoNotStallTheFirst()
    {
        SingleInstanceChannel first(key());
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
        QCOMPARE(spy.count(), 1);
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
        QVERIFY(!second.sendMessage(QString(SingleInstanceChannel::MaximumMessageSize + 1, QLatin1Char('x')), 200));
        QVERIFY(capture.contains("SingleInstanceChannel: message too long to send:"));
    }
};

FERROW_TEST_MAIN(TestSingleInstanceChannel)
#include "tst_singleinstancechannel.moc"
