/*
 * Tests the writer that takes records from a LogStore observer and appends them to Log.txt in the
 * background. Each test puts a real writer to work in a fresh temporary folder, logs with qDebug,
 * and then looks into the file, polling where the moment of writing is not fixed. Folder, wait
 * interval and limits are set before start, and the writer is deleted before the test ends.
 * Further tests cover the rolling of a log that has grown too long, the clearing of old rolled
 * files, and two helper processes for cases that cannot run in the test process itself.
 */
#include "core/logstore.h"
#include "core/plaintextloggingwriter.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {
using TestFiles::makeFile;
using TestFiles::readFile;
// Long enough that only a wake-up, never the wait's end, can explain a batch in the file.
constexpr int NeverWithinTheTest = 600000;

// Polls until the text is there and returns false after the timeout, leaving it to the caller to
// fail the test.
bool waitForFileContaining(const QString &path, const QByteArray &text, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!readFile(path).contains(text)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Events are processed while waiting because the main thread must go on delivering
        // whatever is queued in it; the pause after it keeps the loop from using a whole
        // processor.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}
}

class TestPlainTextLoggingWriter : public QObject
{
    Q_OBJECT

private:
    // Replaced before each test. Resetting the pointer deletes the previous folder with all its
    // files, so no log is carried over.
    QScopedPointer<QTemporaryDir> m_dir;
    // One capture serves all the tests, so a test that counts messages has to clear it first.
    MessageCapture *m_capture = nullptr;

    QString logPath() const { return m_dir->path() + QStringLiteral("/Log.txt"); }

    // The writer comes back configured but not started, so that a test can change further settings
    // first. The default wait of 20 ms makes batches come quickly; tests about wake-ups pass
    // NeverWithinTheTest instead.
    PlainTextLoggingWriter *makeWriter(int waitInterval = 20)
    {
        auto *writer = new PlainTextLoggingWriter(LogStore::Instance()->startObserver(), this);
        writer->setLogFolder(m_dir->path());
        writer->setWaitInterval(waitInterval);
        return writer;
    }

    void startAndWaitForStartUpLine(PlainTextLoggingWriter *writer)
    {
        writer->start();
        QVERIFY(waitForFileContaining(logPath(), "PlainTextLoggingWriter: starting up."));
    }

private slots:
    void initTestCase()
    {
        // Both names become part of the default log path, which a later test spells out in full.
        QCoreApplication::setOrganizationName(QStringLiteral("Morvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Velotide Express"));
        m_capture = new MessageCapture;
    }

    void cleanupTestCase() { delete m_capture; }

    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void writesEveryKindOfLineInItsFormat()
    {
        // Logged before any writer exists, so it can reach the file only as part of the history
        // that the store has kept.
        qDebug() << "before the writer" << QStringLiteral("with a value");
        PlainTextLoggingWriter *writer = makeWriter();
        const QDateTime appStart(QDate(2011, 3, 14), QTime(9, 5, 7));
        writer->setApplicationStartTime(appStart);
        startAndWaitForStartUpLine(writer);
        qWarning() << "a warning after the start";
        LogStore::Instance()->startContext(QStringLiteral("Transfer 7"));
        LogStore::Instance()->endContext(QStringLiteral("Transfer 7"));
        LogStore::add(QtCriticalMsg, QStringLiteral("failed"),
                      QStringList() << "CSV_006"
                                    << "CTX_009");
        // Lets anything still queued in this thread arrive before the writer is stopped.
        QCoreApplication::processEvents();
        writer->stop();
        delete writer;

        const QString text = QString::fromLatin1(readFile(logPath()));
        // The file opens with two line breaks, and this line has a time but no date, unlike the
        // records after it. The start time given above comes out in ISO form.
        QRegularExpression startUp(
            QStringLiteral("^\r\n\r\n\\[\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\] PlainTextLoggingWriter: starting up. "
                           "Application start: 2011-03-14T09:05:07\r\n"));
        QVERIFY2(startUp.match(text).hasMatch(), qPrintable(text.left(200)));
        // No context is open at this point, which is why the quotes in the expected line have
        // nothing between them.
        QVERIFY(QRegularExpression(
                    QStringLiteral(
                        "\r\n\\[\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\] PlainTextLoggingWriter started with the following "
                        "active contexts: '' on \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\r\n"))
                    .match(text)
                    .hasMatch());
        // The history of the run comes first, then what arrived later.
        QVERIFY(
            QRegularExpression(
                QStringLiteral(
                    "\\[\\d\\d/\\d\\d/\\d\\d\\] \\[\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\] \\[DEBUG\\]: before the writer "
                    "\"with a value\"\r\n"))
                .match(text)
                .hasMatch());
        QVERIFY(text.indexOf(QStringLiteral("before the writer")) < text.indexOf(QStringLiteral("a warning after")));
        QVERIFY(text.contains(QStringLiteral("[WARN]: a warning after the start\r\n")));
        // The two quotes after the context's name are part of the line as it is written. The
        // pattern expects both.
        QVERIFY(QRegularExpression(QStringLiteral("\\] \\[\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\] Logging Context: 'Transfer "
                                                  "7'' started at \\d{4}-[^\r]*\r\n"))
                    .match(text)
                    .hasMatch());
        QVERIFY(text.contains(QStringLiteral("Logging Context: 'Transfer 7'' ended at ")));
        QVERIFY(text.contains(QStringLiteral("[CRITICAL]: (failed) CSV_006;CTX_009\r\n")));
        // The closing line has an ISO date and time in its brackets and is followed by an empty
        // line; the "$" shows that nothing comes after it.
        QVERIFY(
            QRegularExpression(
                QStringLiteral(
                    "\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\] PlainTextLoggingWriter: shutting down\r\n\r\n$"))
                .match(text)
                .hasMatch());
    }

    void writesCharactersOutsideLatin1AsQuestionMarks()
    {
        PlainTextLoggingWriter *writer = makeWriter();
        startAndWaitForStartUpLine(writer);
        // The umlaut and the sharp s exist in Latin-1 and stay single bytes, while the check mark
        // and the Japanese character do not and become one question mark each.
        qDebug().noquote() << QStringLiteral("Grüße \u2713 \u65E5");
        QCoreApplication::processEvents();
        delete writer;
        // The literal is split before the "e" because a hexadecimal escape takes in every hex
        // digit that follows, and "e" would count as one.
        QVERIFY(readFile(logPath()).contains("Gr\xFC\xDF"
                                             "e ? ?\r\n"));
    }

    void stopWritesThePendingLinesBeforeTheShuttingDownLine()
    {
        // With a wait of ten minutes, the three lines below can get into the file only because
        // stop wakes the writer.
        PlainTextLoggingWriter *writer = makeWriter(NeverWithinTheTest);
        startAndWaitForStartUpLine(writer);
        // The start-up batch has gone; three new lines stay below the wake-up count.
        QVERIFY(waitForFileContaining(logPath(), "started with the following active contexts"));
        qDebug() << "last words one";
        qDebug() << "last words two";
        qDebug() << "last words three";
        QCoreApplication::processEvents();
        // Makes sure the lines are still pending, or the rest would prove nothing about stop.
        QVERIFY(!readFile(logPath()).contains("last words one"));
        QElapsedTimer timer;
        timer.start();
        writer->stop();
        // A lost wake-up would leave stop() waiting for the writer's ten-minute wait.
        QVERIFY(timer.elapsed() < 60000);
        // stop has returned, so the file is read without polling: the pending lines and the
        // closing line must already be there, in order.
        const QByteArray text = readFile(logPath());
        const int three = text.indexOf("last words three");
        QVERIFY(text.indexOf("last words one") > 0);
        QVERIFY(three > text.indexOf("last words two"));
        QVERIFY(text.indexOf("PlainTextLoggingWriter: shutting down") > three);
        delete writer;
    }

    void sixPendingLinesGoOutAtOnceAndFiveWait()
    {
        PlainTextLoggingWriter *writer = makeWriter(NeverWithinTheTest);
        startAndWaitForStartUpLine(writer);
        QVERIFY(waitForFileContaining(logPath(), "started with the following active contexts"));
        // Five waiting lines are one too few to wake the writer before its interval is over.
        for (int i = 1; i <= 5; ++i)
            qDebug() << "queued line" << i;
        QCoreApplication::processEvents();
        // Gives a writer that woke too early time to show it.
        QThread::msleep(300);
        QVERIFY(!readFile(logPath()).contains("queued line 1"));
        qDebug() << "queued line" << 6;
        QCoreApplication::processEvents();
        QVERIFY(waitForFileContaining(logPath(), "queued line 6"));
        // The sixth line sends the whole queue, so the first five arrive with it.
        QVERIFY(readFile(logPath()).contains("queued line 1"));
        delete writer;
    }

    void aWriterDestroyedWhileRunningStopsFirst()
    {
        PlainTextLoggingWriter *writer = makeWriter(NeverWithinTheTest);
        startAndWaitForStartUpLine(writer);
        qDebug() << "said just before deletion";
        QCoreApplication::processEvents();
        // No stop comes before this: the destructor has to end the thread, write what is pending
        // and add the closing line.
        delete writer;
        const QByteArray text = readFile(logPath());
        QVERIFY(text.contains("said just before deletion"));
        QVERIFY(text.endsWith("PlainTextLoggingWriter: shutting down\r\n\r\n"));
    }

    void writesToTheLoggingFolderOfTheDataFolderByDefault()
    {
        auto *writer = new PlainTextLoggingWriter(LogStore::Instance()->startObserver(), this);
        // The expected path is built from XDG_DATA_HOME, so the variable has to be set for this
        // run.
        const QString expected =
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Morvane/Velotide Express/Logging/Log.txt");
        // The path is known before start, without a file having been made.
        QCOMPARE(writer->logFilePath(), expected);
        writer->start();
        QVERIFY(waitForFileContaining(expected, "starting up"));
        delete writer;
    }

    void aFileThatCannotBeOpenedDropsTheBlockWithAWarning()
    {
        PlainTextLoggingWriter *writer = makeWriter();
        // Opening a file for writing does not create missing folders, so this path cannot be
        // opened.
        writer->setLogFolder(m_dir->path() + QStringLiteral("/missing/folder"));
        writer->start();
        // The comparison stops at "Message:" because what follows is the system's own wording.
        QVERIFY(m_capture->waitFor(QStringLiteral("PlainTextLoggingWriter: could not open file \"") + m_dir->path()
                                   + QStringLiteral("/missing/folder/Log.txt\" to write logging data to. Message:")));
        delete writer;
    }

    // A warning every wait interval (some 1,800 an hour) used to stand for one unwritable file.
    void anUnwritableFileIsReportedOnceThenRemindedOfRarely()
    {
        PlainTextLoggingWriter *writer = makeWriter();
        writer->setLogFolder(m_dir->path() + QStringLiteral("/missing/folder"));
        // Shortened to 400 ms so that two reminders come within a short test.
        writer->setUnwritableReminderInterval(400);
        // The test before this one logs the same "could not open file" warning, which would spoil
        // the count of exactly one.
        m_capture->clear();
        writer->start();
        QElapsedTimer clock;
        clock.start();
        const QString reminder = QStringLiteral("PlainTextLoggingWriter: still cannot write to");
        // Lines keep coming, as they do in a running program: each batch fails to be written. They
        // come until a second reminder, however long a loaded machine takes to get there, and the
        // reminders are then judged against the time that really passed.
        int batches = 0;
        while (m_capture->count(reminder) < 2 && clock.elapsed() < 60000) {
            qDebug() << "a line for an unwritable log";
            QTest::qWait(10);
            ++batches;
        }
        const qint64 elapsed = clock.elapsed();
        delete writer;
        // The first failure gets the full warning, and later ones only the reminder, however many
        // there are.
        QCOMPARE(m_capture->count(QStringLiteral("PlainTextLoggingWriter: could not open file")), 1);
        const int reminders = m_capture->count(reminder);
        QVERIFY2(reminders >= 2, qPrintable(QString::number(reminders)));
        // Never more often than the interval allows, although nearly every batch failed.
        QVERIFY2(reminders <= elapsed / 400 + 1,
                 qPrintable(QStringLiteral("%1 reminders in %2 ms").arg(reminders).arg(elapsed)));
        // Shows that the interval really held warnings back: with a turn of the loop about every
        // 10 ms, there are many more turns than reminders.
        QVERIFY2(batches > 2 * reminders, qPrintable(QStringLiteral("%1 batches").arg(batches)));
    }

    void aLogThatGrowsPastTheLimitWhileRunningIsRolled()
    {
        const QDateTime base(QDate(2020, 1, 1), QTime(12, 0));
        // Five rolled files are already there, which is as many as are kept, and their times are a
        // second apart so that Log_old0 is clearly the oldest.
        for (int i = 0; i < 5; ++i)
            makeFile(m_dir->path() + QStringLiteral("/Log_old%1.txt").arg(i), 10, base.addSecs(i));
        PlainTextLoggingWriter *writer = makeWriter();
        writer->setRollSize(4000);
        const QStringList rolledFilter{QStringLiteral("Log_*")};
        // With so small a limit, the records earlier tests left waiting can roll the start-up line
        // away (more than five times) before this test could read it: wait for the start instead.
        QSignalSpy started(writer, &PlainTextLoggingWriter::rollChecked);
        writer->start();
        // The signal may have come before the wait begins, and wait would then look only for
        // another one. The count is therefore checked first.
        QVERIFY(started.count() > 0 || started.wait(15000));
        QElapsedTimer clock;
        clock.start();
        // The oldest rolled file goes once a roll while running has added a sixth.
        while (QFileInfo::exists(m_dir->path() + QStringLiteral("/Log_old0.txt")) && clock.elapsed() < 20000) {
            qDebug() << "a line that makes the log grow" << QString(100, QLatin1Char('x'));
            QTest::qWait(5);
        }
        QVERIFY(!QFileInfo::exists(m_dir->path() + QStringLiteral("/Log_old0.txt")));
        // A roll adds the sixth file before the clearing removes one, so for a moment there can be
        // more than five.
        QTRY_COMPARE(QDir(m_dir->path()).entryList(rolledFilter, QDir::Files).size(), 5);
        delete writer;
        // Each roll takes the file once it has passed the limit by at most one batch.
        QVERIFY(QFileInfo(logPath()).size() < 40000);
        // QDir::Time sorts the newest first, so first() is the latest roll and not one of the
        // 10-byte files made above.
        const QFileInfoList rolled = QDir(m_dir->path()).entryInfoList(rolledFilter, QDir::Files, QDir::Time);
        QVERIFY(rolled.first().size() > 4000);
    }

    void rolledFileNameWritesMinutesWithOneDigit()
    {
        const QDateTime modified(QDate(2011, 3, 14), QTime(10, 5, 30, 123));
        // The digits are year, month, day, hour, minute, second and milliseconds. Five past ten
        // gives "10" and "5", so the name has 14 digits where the later one has 15. Names of
        // rolled files therefore do not sort by age.
        QCOMPARE(PlainTextLoggingWriter::rolledFileName(modified), QStringLiteral("Log_11031410530123.txt"));
        const QDateTime later(QDate(2011, 3, 14), QTime(10, 45, 3, 7));
        QCOMPARE(PlainTextLoggingWriter::rolledFileName(later), QStringLiteral("Log_110314104503007.txt"));
    }

    void rollsAtWriterStart_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("takenNames");
        QTest::addColumn<bool>("rolled");
        // The limit itself is still allowed; only a longer file is rolled at the start.
        QTest::newRow("a file of exactly 512000 bytes stays") << qint64(512000) << 0 << false;
        QTest::newRow("a file one byte longer is rolled") << qint64(512001) << 0 << true;
        QTest::newRow("a taken name gets a zero before .txt") << qint64(600000) << 1 << true;
        QTest::newRow("two taken names get two zeros") << qint64(600000) << 2 << true;
    }

    void rollsAtWriterStart()
    {
        QFETCH(qint64, size);
        QFETCH(int, takenNames);
        QFETCH(bool, rolled);
        const QDateTime modified(QDate(2011, 3, 14), QTime(10, 5, 30, 123));
        // The rolled file is named after the log's modification time, so the test sets that time
        // to know the name beforehand.
        makeFile(logPath(), size, modified);
        QString base = m_dir->path() + QStringLiteral("/Log_11031410530123");
        // With two taken names this makes the files ending in 123.txt and 1230.txt and leaves base
        // ending in 12300, which is the first free name.
        for (int i = 0; i < takenNames; ++i) {
            makeFile(base + QStringLiteral(".txt"), 10, QDateTime::currentDateTime());
            base += QLatin1Char('0');
        }
        PlainTextLoggingWriter *writer = makeWriter();
        if (rolled) {
            startAndWaitForStartUpLine(writer);
        } else {
            // Grown past the limit by the start-up line, the file is rolled while the writer runs,
            // so the line may be found in the rolled file.
            writer->start();
            // Three outcomes count as started: the line is in the log, the log is gone for a
            // moment because it is being rolled, or one more rolled file has appeared.
            QTRY_VERIFY(readFile(logPath()).contains("PlainTextLoggingWriter: starting up.")
                        || !QFileInfo::exists(logPath())
                        || QDir(m_dir->path()).entryList(QStringList() << "Log_*", QDir::Files).size() > takenNames);
        }
        delete writer;
        const QString expectedRoll = base + QStringLiteral(".txt");
        QCOMPARE(QFileInfo::exists(expectedRoll), rolled);
        if (rolled) {
            // The same size shows that the old log was moved whole, with nothing appended to it
            // first.
            QCOMPARE(QFileInfo(expectedRoll).size(), size);
            QVERIFY(QFileInfo(logPath()).size() < 10000);
        } else {
            // Whichever file holds the start-up line begins with the whole earlier log.
            QStringList files = QDir(m_dir->path()).entryList(QStringList() << "Log*", QDir::Files);
            bool found = false;
            for (const QString &name : files) {
                const QByteArray bytes = readFile(m_dir->path() + QLatin1Char('/') + name);
                if (bytes.contains("PlainTextLoggingWriter: starting up.")) {
                    found = true;
                    QVERIFY(bytes.size() > size);
                }
            }
            QVERIFY(found);
        }
    }

    void clearsOldRolledFiles_data()
    {
        QTest::addColumn<int>("rolledFiles");
        QTest::addColumn<bool>("autoDelete");
        QTest::addColumn<int>("removedOldest");
        // Five rolled files are kept, so seven lose two.
        QTest::newRow("seven rolled files lose the two oldest") << 7 << true << 2;
        QTest::newRow("five rolled files are all kept") << 5 << true << 0;
        QTest::newRow("three rolled files are all kept") << 3 << true << 0;
        // Nine would lose four if deletion were on, so this row shows that the switch is obeyed.
        QTest::newRow("nothing is removed with automatic deletion off") << 9 << false << 0;
    }

    void clearsOldRolledFiles()
    {
        QFETCH(int, rolledFiles);
        QFETCH(bool, autoDelete);
        QFETCH(int, removedOldest);
        // Names in an order unlike their ages, so only the modification time can decide; one
        // in lower case, which counts as rolled all the same.
        QStringList names;
        const QDateTime base(QDate(2020, 1, 1), QTime(12, 0));
        for (int i = 0; i < rolledFiles; ++i) {
            // The numbers run 900, 893, 899, 892 and so on, so sorting by name would give another
            // order than sorting by age. The index at the end keeps the names distinct. The
            // lower-case name is the second oldest, and so among the two that must go in the row
            // with seven files.
            const QString name = (i == 1 ? QStringLiteral("log_") : QStringLiteral("Log_"))
                + QString::number(900 - i * 7 % 13) + QStringLiteral("_") + QString::number(i) + QStringLiteral(".txt");
            makeFile(m_dir->path() + QLatin1Char('/') + name, 100, base.addSecs(3600 * i));
            names << name; // oldest first
        }
        // Older than all the rest, but without the prefix of a rolled file, so the clearing must
        // leave it alone.
        makeFile(m_dir->path() + QStringLiteral("/Other.txt"), 100, base.addDays(-30));
        PlainTextLoggingWriter *writer = makeWriter();
        // Set before start, because the clearing takes place as the writer starts.
        writer->setWillAutoDeleteLogs(autoDelete);
        startAndWaitForStartUpLine(writer);
        // QDir compares names without regard to case unless told otherwise, so the lower-case file
        // is included in this count.
        QTRY_VERIFY(QDir(m_dir->path()).entryList(QStringList() << "Log_*", QDir::Files).size()
                    == rolledFiles - removedOldest);
        QCoreApplication::processEvents();
        // The list runs from oldest to newest, so exactly the first removedOldest names must be
        // missing.
        for (int i = 0; i < rolledFiles; ++i)
            QCOMPARE(QFileInfo::exists(m_dir->path() + QLatin1Char('/') + names.at(i)), i >= removedOldest);
        QVERIFY(QFileInfo::exists(m_dir->path() + QStringLiteral("/Other.txt")));
        delete writer;
    }

    void aRollAtStartIsCountedByTheClearingThatFollows()
    {
        const QDateTime base(QDate(2020, 1, 1), QTime(12, 0));
        for (int i = 0; i < 5; ++i)
            makeFile(m_dir->path() + QStringLiteral("/Log_old%1.txt").arg(i), 10, base.addSecs(i));
        // One byte over the limit, so it is rolled at the start and becomes the sixth rolled file.
        // Its time, a day after the others, makes it the newest, and it is kept.
        makeFile(logPath(), 512001, base.addDays(1));
        PlainTextLoggingWriter *writer = makeWriter();
        startAndWaitForStartUpLine(writer);
        // If the clearing came before the roll it would find five files, remove none, and six
        // would be left.
        QTRY_COMPARE(QDir(m_dir->path()).entryList(QStringList() << "Log_*", QDir::Files).size(), 5);
        QVERIFY(!QFileInfo::exists(m_dir->path() + QStringLiteral("/Log_old0.txt")));
        QVERIFY(QFileInfo::exists(m_dir->path() + QStringLiteral("/Log_old1.txt")));
        delete writer;
    }

    void aFatalRecordReachesTheFileBeforeTheProcessAborts()
    {
        QProcess helper;
        // A fatal message aborts the process it is logged in, so it has to happen in a separate
        // program, which gets the log folder as its argument.
        helper.start(QStringLiteral(FERROW_FATAL_HELPER), QStringList() << m_dir->path());
        QVERIFY(helper.waitForFinished(30000));
        // The abort shows as a crash. A normal exit would mean that the fatal message had not
        // ended the helper.
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        const QByteArray text = readFile(logPath());
        QVERIFY2(text.contains("[DEBUG]: pending before the fatal one"), text.constData());
        QVERIFY(text.contains("[FATAL]: the helper gives up\r\n"));
        QVERIFY(text.indexOf("pending before the fatal one") < text.indexOf("the helper gives up"));
        // The fatal line must come exactly once, not a second time through the ordinary queue.
        QCOMPARE(text.count("the helper gives up"), 1);
    }

    // A full disk or a file-size limit ends a write part way: what reaches the file is whole
    // records, as many as fit, and never the front of one.
    void aFileThatCannotGrowGetsWholeRecordsOnly()
    {
        const qint64 limit = 6000;
        QProcess helper;
        helper.start(QStringLiteral(FERROW_LIMITED_LOG_HELPER), {m_dir->path(), QString::number(limit)});
        QVERIFY(helper.waitForFinished(60000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        const QByteArray text = readFile(logPath());
        // The file may end short of the limit, since a record that does not fit is left out whole.
        QVERIFY(text.size() <= limit);
        QVERIFY2(text.endsWith("\r\n"), text.right(200).constData());
        // Captures the four-digit number, the run of x and whatever is left of the line, so that a
        // record cut off anywhere after its number still matches and fails the checks below.
        const QRegularExpression record(QStringLiteral("record (\\d{4}) (x*)(.*)$"));
        int records = 0;
        // Splitting at the line feed leaves the carriage return on each line, which is why the
        // expected ending is " end" followed by "\r".
        for (const QByteArray &line : text.split('\n')) {
            const QRegularExpressionMatch match = record.match(QString::fromLatin1(line));
            if (!match.hasMatch())
                continue;
            ++records;
            // The run of x depends on the record's number: record 0100 must have 100 % 97 = 3 of
            // them. A record with a piece missing would not agree with its own number.
            QCOMPARE(match.captured(2).size(), match.captured(1).toInt() % 97);
            QCOMPARE(match.captured(3), QStringLiteral(" end\r"));
        }
        QVERIFY(records > 0);
        // The last records must be missing; if this one were there, the limit would not have been
        // reached and the test would have shown nothing.
        QVERIFY(!text.contains("record 0399"));
    }
};

FERROW_TEST_MAIN(TestPlainTextLoggingWriter)
#include "tst_plaintextloggingwriter.moc"
