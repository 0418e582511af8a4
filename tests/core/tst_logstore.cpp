/*
 * Exercises the process-wide log store, from the single record up to the bounds on what is kept.
 * Lines written with qDebug and its relatives pass through the installed Qt message handler into
 * the store, and the tests read them back with logItems or listen through signals and observers.
 * LogScope and LogBuffer sit in between: within a scope, lines are counted or held in a buffer and
 * do not reach the store at once. Each test runs between a Start and a Finish, and those that
 * compare the whole list of messages need the store to begin empty.
 */
#include "core/logbuffer.h"
#include "core/logscope.h"
#include "core/logstore.h"
#include "tests/support/testmain.h"

#include <QThread>

#include <atomic>

namespace {
// Kept at file level because a Qt message handler is a plain function and cannot carry state of
// its own. It outlives the tests, so its user clears it before each look.
QStringList s_forwarded;
void recordingHandler(QtMsgType, const QMessageLogContext &, const QString &text)
{
    s_forwarded << text;
}
}

class TestLogStore : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every test function and again for every data row, so no row sees
    // the records of the row before.
    void init() { LogStore::Start(); }
    // This also runs after tests that have finished the store themselves, so Finish has to accept
    // that there is no store.
    void cleanup() { LogStore::Finish(); }

    void lineFormats_data()
    {
        // The level travels as a number and is cast back to QtMsgType in the test: 0 is debug, 1
        // warning, 2 critical and 3 fatal. A plain int also lets a row use 7, which lies outside
        // the enumeration.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("expected");
        // The date is written month, day, two-digit year, and a colon, not a point, comes before
        // the milliseconds: 14 March 2011 at 9:05:07.042 gives 03/14/11 and 09:05:07:042.
        QTest::newRow("plain debug line") << 0 << "ServiceManager: started" << QStringList()
                                          << "[03/14/11] [09:05:07:042] [DEBUG]: ServiceManager: started\r\n";
        QTest::newRow("record with codes puts the text in parentheses")
            << 1 << "X: failed" << QStringList{"CSV_006", "CTX_009"}
            << "[03/14/11] [09:05:07:042] [WARN]: (X: failed) CSV_006;CTX_009\r\n";
        // If the line were built with chained QString::arg calls, a "%1" inside the message could
        // be taken for a place marker and replaced by a later argument.
        QTest::newRow("a percent sign in the text is kept")
            << 2 << "50%1 %2" << QStringList() << "[03/14/11] [09:05:07:042] [CRITICAL]: 50%1 %2\r\n";
        QTest::newRow("fatal") << 3 << "x" << QStringList() << "[03/14/11] [09:05:07:042] [FATAL]: x\r\n";
        QTest::newRow("unknown level") << 7 << "x" << QStringList() << "[03/14/11] [09:05:07:042] [UNKNOWN]: x\r\n";
    }

    void lineFormats()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QStringList, codes);
        QFETCH(QString, expected);
        // Hour, minute and second have one digit and the milliseconds two, so a field that lost
        // its leading zeros would show in the expected text.
        const QDateTime when(QDate(2011, 3, 14), QTime(9, 5, 7, 42));
        QCOMPARE(LogItem(QtMsgType(type), message, codes, when).toString(), expected);
    }

    void dateAndTimeComeFromOneReading()
    {
        // One millisecond before midnight is where a date and a time taken from separate clock
        // readings could fall on different days.
        const QDateTime lastMoment(QDate(2011, 3, 14), QTime(23, 59, 59, 999));
        const LogItem item(QtDebugMsg, QStringLiteral("x"), {}, lastMoment);
        QCOMPARE(item.datestamp(), QDate(2011, 3, 14));
        // Without a time argument the item takes its own, and both accessors must still agree on
        // the day.
        const LogItem now(QtDebugMsg, QStringLiteral("x"));
        QCOMPARE(now.datestamp(), now.timestamp().date());
    }

    void mapForm()
    {
        // Two codes are needed to show that the map carries them as one string joined with a
        // semicolon, "A;B", and not as a list. The level is likewise its name, not its number.
        const LogItem item(QtWarningMsg, QStringLiteral("m"), {"A", "B"});
        const QVariantMap map = item.toVariant().toMap();
        QCOMPARE(map.value("type").toString(), QStringLiteral("WARN"));
        QCOMPARE(map.value("errorCodes").toString(), QStringLiteral("A;B"));
        QCOMPARE(map.value("message").toString(), QStringLiteral("m"));
        QCOMPARE(map.value("datestamp").toDate(), item.datestamp());
        QCOMPARE(map.value("timestamp").toDateTime(), item.timestamp());
    }

    void handlerStripsQuotes_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("stored");
        // The outer blanks go first and then one pair of enclosing quotes; the blanks outside the
        // quotes would otherwise hide them.
        QTest::newRow("quoted string") << "  \"hello world\"  "
                                       << "hello world";
        // A quote without its partner is part of the text and stays, while the blanks around it
        // still go.
        QTest::newRow("quote at one end only") << " \"half "
                                               << "\"half";
        // Here the same character is both the first and the last, so a check of the two ends alone
        // sees a pair. The stored text is empty.
        QTest::newRow("single quote character") << "\""
                                                << "";
        // This text has quotes but neither starts nor ends with one, so nothing is removed.
        QTest::newRow("plain") << "a: \"b\" c"
                               << "a: \"b\" c";
    }

    void handlerStripsQuotes()
    {
        QFETCH(QString, raw);
        QFETCH(QString, stored);
        // Without noquote, QDebug would put its own quotes around the string and escape those
        // inside, and the handler would see something other than the raw column.
        qDebug().noquote() << raw;
        const QList<LogItem> items = LogStore::Instance()->logItems();
        QCOMPARE(items.last().message(), stored);
        QVERIFY(items.last().errorCodes().isEmpty());
    }

    void fourThreadsLoseNothing()
    {
        // Being a compile-time constant, this can be used in the thread's lambda without being
        // captured.
        constexpr int perThread = 2000;
        std::atomic<int> seen{0};
        // The direct connection runs the lambda in whichever thread logs, hence the atomic
        // counter. A queued one would wait for this thread's event loop, which does not run before
        // the count is compared.
        connect(
            LogStore::Instance(), &LogStore::logItemAdded, this, [&seen](const LogItem &) { ++seen; },
            Qt::DirectConnection);
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([t]() {
                // Thread number and index make every text different, so the 4 * 2000 = 8000
                // records can be told apart afterwards.
                for (int i = 0; i < perThread; ++i)
                    qDebug() << "thread" << t << "record" << i;
            });
        }
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(30000));
            delete thread;
        }
        QCOMPARE(seen.load(), 4 * perThread);
        // The signal count alone would not show a record stored twice in place of another. The set
        // of texts does, as it reaches 8000 only if each one is there.
        QSet<QString> distinct;
        for (const LogItem &item : LogStore::Instance()->logItems())
            distinct.insert(item.message());
        QCOMPARE(distinct.size(), 4 * perThread);
    }

    void lateMessagesDuringFinishAreSafe()
    {
        std::atomic<bool> stop{false};
        // The thread holds a reference to the local flag, so it has to end before this function
        // returns; the wait below sees to that.
        QThread *logger = QThread::create([&stop]() {
            while (!stop)
                LogStore::add(QtDebugMsg, QStringLiteral("late"), QString());
        });
        logger->start();
        // The pauses let the thread log for a while with a store and then, after Finish, without
        // one.
        QThread::msleep(20);
        LogStore::Finish();
        QThread::msleep(20);
        // The store comes back while the thread is still logging, so the change from no store to a
        // new one is covered as well.
        LogStore::Start();
        stop = true;
        QVERIFY(logger->wait(10000));
        delete logger;
    }

    void contextWindows()
    {
        LogStore *store = LogStore::Instance();
        QSignalSpy finished(store, &LogStore::contextFinished);
        // Ending a context that was never started still emits contextFinished, but leaves no entry
        // behind.
        store->endContext(QStringLiteral("never"));
        QCOMPARE(finished.count(), 1);
        QVERIFY(!store->contexts().contains(QStringLiteral("never")));
        QVERIFY(!store->isContextActive(QStringLiteral("never")));

        qDebug() << "before";
        // Records and context limits are compared by time in milliseconds. The short waits keep
        // neighbouring events from sharing a millisecond, where it would be unclear which side of
        // a limit a record falls on.
        QTest::qWait(5);
        store->startContext(QStringLiteral("job"));
        QTest::qWait(5);
        qDebug() << "first inside";
        QTest::qWait(5);
        store->startContext(QStringLiteral("job")); // moves the start
        QTest::qWait(5);
        qDebug() << "second inside";
        QVERIFY(store->isContextActive(QStringLiteral("job")));
        QTest::qWait(5);
        store->endContext(QStringLiteral("job"));
        QTest::qWait(5);
        qDebug() << "after";

        QStringList inJob;
        for (const LogItem &item : store->logItemsForContext(QStringLiteral("job")))
            inJob << item.message();
        // The second startContext moved the window's start past "first inside", so only one record
        // remains between the start and the end.
        QCOMPARE(inJob, QStringList{"second inside"});
        QVERIFY(!store->isContextActive(QStringLiteral("job")));
        const LogItem after = store->logItems().last();
        QVERIFY(!store->inContext(QStringLiteral("job"), after));
        QVERIFY(!store->inContext(QStringLiteral("unknown"), after));
        // For an unknown name the filter gives back every record, although inContext answers false
        // for the same name. A full list is therefore no sign that the context exists.
        QCOMPARE(store->logItemsForContext(QStringLiteral("unknown")).size(), store->logItems().size());
    }

    void timeWindowIncludesBothEnds()
    {
        LogStore *store = LogStore::Instance();
        const QDateTime t(QDate(2020, 1, 1), QTime(10, 0));
        store->add(LogItem(QtDebugMsg, QStringLiteral("a"), {}, t));
        store->add(LogItem(QtDebugMsg, QStringLiteral("b"), {}, t.addMSecs(10)));
        store->add(LogItem(QtDebugMsg, QStringLiteral("c"), {}, t.addMSecs(20)));
        // The window runs from 0 to 10 ms after t. Records "a" and "b" lie exactly on its two ends
        // and both count, while "c" at 20 ms is outside.
        QCOMPARE(store->logItemsForTime(t, t.addMSecs(10)).size(), 2);
        // An invalid start time leaves the window open at that end, so "a", "b" and "c" are all
        // inside.
        QCOMPARE(store->logItemsForTime(QDateTime(), t.addMSecs(20)).size() >= 3, true);
    }

    void boundKeepsOpenContexts()
    {
        LogStore *store = LogStore::Instance();
        store->setMaximumItems(100);
        for (int i = 0; i < 500; ++i)
            LogStore::add(QtDebugMsg, QStringLiteral("old %1").arg(i), QString());
        // The store may run over its maximum by up to a tenth, so 110 is the limit checked here
        // for a maximum of 100.
        QVERIFY(store->logItems().size() <= 110);
        QCOMPARE(store->logItems().last().message(), QStringLiteral("old 499"));

        // The context must start in a later millisecond than the last "old" record, or that record
        // could count as inside and make 501.
        QTest::qWait(2);
        store->startContext(QStringLiteral("transfer"));
        for (int i = 0; i < 500; ++i)
            LogStore::add(QtDebugMsg, QStringLiteral("inside %1").arg(i), QString());
        const QList<LogItem> kept = store->logItemsForContext(QStringLiteral("transfer"));
        // All 500 stay although the maximum is 100, because records of an open context are exempt
        // from trimming.
        QCOMPARE(kept.size(), 500);
        QCOMPARE(kept.first().message(), QStringLiteral("inside 0"));

        // Once the context has ended, its records lose that protection and the later ones push
        // them out.
        store->endContext(QStringLiteral("transfer"));
        QTest::qWait(2);
        for (int i = 0; i < 500; ++i)
            LogStore::add(QtDebugMsg, QStringLiteral("later %1").arg(i), QString());
        QVERIFY(store->logItems().size() <= 110);
    }

    // Long records weigh by their length: a flood of 8,000-character lines stays within the
    // bytes allowed, the newest kept, while an open context still keeps all of its own.
    void boundByBytesKeepsOpenContexts()
    {
        LogStore *store = LogStore::Instance();
        // This is 204,800 bytes. A line of 8,000 characters takes 16,000 bytes as UTF-16 text, so
        // about twelve fit, and fewer than 20 even with the extra tenth.
        const qint64 maximum = 200 * 1024;
        store->setMaximumBytes(maximum);
        const QString line(8000, QLatin1Char('x'));
        for (int i = 0; i < 500; ++i)
            LogStore::add(QtWarningMsg, QStringLiteral("%1 %2").arg(i).arg(line), QString());
        QVERIFY2(store->heldBytes() <= maximum + maximum / 10, qPrintable(QString::number(store->heldBytes())));
        QVERIFY(store->logItems().size() < 20);
        QVERIFY(store->logItems().last().message().startsWith(QStringLiteral("499 ")));

        QTest::qWait(2);
        store->startContext(QStringLiteral("transfer"));
        for (int i = 0; i < 100; ++i)
            LogStore::add(QtDebugMsg, QStringLiteral("inside %1 %2").arg(i).arg(line), QString());
        // A hundred such lines take some 1.6 million bytes, about eight times the maximum, and the
        // open context still keeps them.
        QCOMPARE(store->logItemsForContext(QStringLiteral("transfer")).size(), 100);
        store->endContext(QStringLiteral("transfer"));
        QTest::qWait(2);
        // A single new record after the context's end is enough to bring the store back within its
        // bytes.
        LogStore::add(QtDebugMsg, QStringLiteral("after"), QString());
        QVERIFY(store->heldBytes() <= maximum + maximum / 10);

        // The limit lies one second ahead so that records from the present moment go too. With no
        // records left, the byte count must be exactly zero, so what was added and what was taken
        // off have to match.
        store->clearUntil(QDateTime::currentDateTime().addSecs(1));
        QCOMPARE(store->logItems().size(), 0);
        QCOMPARE(store->heldBytes(), 0);
    }

    // What is logged in a quiet scope is counted, not kept, but for critical lines; the scope
    // ends with its block, and a scope that is not quiet holds nothing back.
    void quietScopeHoldsBackAllButCriticalLines()
    {
        LogStore *store = LogStore::Instance();
        // The count is static and goes on from test to test, so only its growth is compared.
        const qint64 heldBefore = LogScope::heldBackLines();
        {
            const LogScope loud(false);
            qDebug() << "loud";
        }
        {
            const LogScope quiet(true);
            QVERIFY(LogScope::isQuiet());
            qDebug() << "quiet debug";
            qInfo() << "quiet info";
            qWarning() << "quiet warning";
            qCritical() << "quiet critical";
        }
        QVERIFY(!LogScope::isQuiet());
        qDebug() << "after";
        QStringList messages;
        for (const LogItem &item : store->logItems())
            messages << item.message();
        QCOMPARE(messages, (QStringList{"loud", "quiet critical", "after"}));
        // The debug, info and warning lines make three; the critical one went to the store and is
        // not counted.
        QCOMPARE(LogScope::heldBackLines() - heldBefore, qint64(3));
    }

    // A holding scope keeps what is logged in its buffer, critical lines aside, also in the slots
    // it is carried to; its lines are written when the work's end asks, with their own times.
    void aHoldingScopeKeepsItsLinesUntilTheyAreWritten()
    {
        LogStore *store = LogStore::Instance();
        const auto buffer = std::make_shared<LogBuffer>();
        auto *sender = new QObject;
        {
            const LogScope holding(buffer);
            QVERIFY(LogScope::isQuiet());
            QCOMPARE(LogScope::buffer(), buffer.get());
            qDebug() << "held debug";
            qCritical() << "critical at once";
            // The connections made inside the function passed here are the ones that run under
            // this scope when the signal comes, even after the block has ended.
            LogScope::carryOver(sender, &QObject::objectNameChanged, [&] {
                QObject::connect(sender, &QObject::objectNameChanged, [] { qWarning() << "held in a slot"; });
            });
            {
                // A quiet scope inside counts, and the holding one holds again after it.
                const LogScope quiet(true);
                QCOMPARE(LogScope::buffer(), nullptr);
                qDebug() << "counted";
            }
            qDebug() << "held again";
        }
        qDebug() << "outside";
        // The rename emits the signal outside the block, and the slot's warning still goes to the
        // buffer.
        sender->setObjectName(QStringLiteral("x"));
        delete sender;
        QStringList written;
        for (const LogItem &item : store->logItems())
            written << item.message();
        QCOMPARE(written, (QStringList{"critical at once", "outside"}));
        QCOMPARE(buffer->lines(), qint64(3));
        const QList<LogItem> held = buffer->close();
        // Closing hands over the lines and ends the holding: from then on hold refuses a line and
        // returns false.
        QVERIFY(!buffer->hold(LogItem(QtDebugMsg, QStringLiteral("too late"))));
        LogStore::addHeld(held);
        written.clear();
        for (const LogItem &item : store->logItems())
            written << item.message();
        QCOMPARE(written, (QStringList{"critical at once", "outside", "held debug", "held again", "held in a slot"}));
        // Held lines are appended when they are written but keep the time at which they were
        // logged. "held debug" at index 2 is no later than "outside" at index 1, so the list need
        // not be in order of time.
        QVERIFY(store->logItems().at(2).timestamp() <= store->logItems().at(1).timestamp());
    }

    // A buffer keeps the newest lines within its bounds in lines and bytes: the lines that tell
    // why work failed are its last.
    void aBufferKeepsItsNewestLines()
    {
        // The byte bound of 1 MiB is far out of reach, so only the bound of three lines acts. Of
        // ten lines taken, seven are dropped, and lines() still counts all ten.
        LogBuffer byLines(3, 1 << 20);
        for (int i = 0; i < 10; ++i)
            QVERIFY(byLines.hold(LogItem(QtDebugMsg, QString::number(i))));
        QCOMPARE(byLines.lines(), qint64(10));
        QCOMPARE(byLines.dropped(), qint64(7));
        QStringList kept;
        for (const LogItem &item : byLines.close())
            kept << item.message();
        QCOMPARE(kept, (QStringList{"7", "8", "9"}));

        const LogItem line(QtDebugMsg, QString(1000, QLatin1Char('x')));
        // Now the line bound is out of reach, and the bytes allow exactly three lines. Three are
        // kept, so a buffer that just reaches its bound is still within it.
        LogBuffer byBytes(1000, 3 * LogStore::bytesOf(line));
        for (int i = 0; i < 10; ++i)
            byBytes.hold(line);
        QCOMPARE(byBytes.close().size(), 3);
        QCOMPARE(byBytes.dropped(), qint64(7));
    }

    // A scope carried over a signal makes the slots connected in it quiet each time the signal
    // comes, and no others: not those connected after, and not the thread once the sender has
    // gone in one of them.
    void carriedScopeQuietsTheSlotsItConnects_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<bool>("senderGoes");
        QTest::addColumn<QStringList>("kept");
        // "later" comes twice because the signal is sent twice. "in slot" is missing both times,
        // as its slot was connected under the quiet scope.
        QTest::newRow("carried from a quiet scope") << true << false << QStringList{"later", "later", "after"};
        QTest::newRow("carried from a quiet scope, the sender going in its slot")
            << true << true << QStringList{"after"};
        QTest::newRow("carried from no quiet scope")
            << false << false << QStringList{"in slot", "later", "in slot", "later", "after"};
    }

    void carriedScopeQuietsTheSlotsItConnects()
    {
        QFETCH(bool, quiet);
        QFETCH(bool, senderGoes);
        QFETCH(QStringList, kept);
        // Allocated on the heap because in one row the slot itself deletes it.
        auto *sender = new QObject;
        {
            const LogScope scope(quiet);
            LogScope::carryOver(sender, &QObject::objectNameChanged, [&] {
                QObject::connect(sender, &QObject::objectNameChanged, [&] {
                    qDebug() << "in slot";
                    if (senderGoes)
                        delete sender;
                });
            });
        }
        if (!senderGoes)
            QObject::connect(sender, &QObject::objectNameChanged, [] { qDebug() << "later"; });
        // A deleted sender can be renamed only once. Otherwise two different names are set, since
        // objectNameChanged is emitted only when the name really changes.
        for (int i = 0; i < (senderGoes ? 1 : 2); ++i)
            sender->setObjectName(QString::number(i));
        // The quiet state must be undone even when the sender went away in the middle of its own
        // signal.
        QVERIFY(!LogScope::isQuiet());
        qDebug() << "after";
        if (!senderGoes)
            delete sender;
        QStringList messages;
        for (const LogItem &item : LogStore::Instance()->logItems())
            messages << item.message();
        QCOMPARE(messages, kept);
    }

    void previousHandlerOnlyWithoutObservers()
    {
        // The store that init started has to go first: the recording handler must be in place
        // before Start, so that the store finds it as the previous one.
        LogStore::Finish();
        s_forwarded.clear();
        QtMessageHandler before = qInstallMessageHandler(recordingHandler);
        LogStore::Start();
        qDebug() << "unobserved";
        QVERIFY(s_forwarded.contains(QStringLiteral("unobserved")));
        LoggingObserver *observer = LogStore::Instance()->startObserver();
        QCOMPARE(LogStore::Instance()->observerCount(), 1);
        s_forwarded.clear();
        qDebug() << "observed";
        // As long as an observer exists, lines are no longer passed on to the previous handler.
        QVERIFY(s_forwarded.isEmpty());
        delete observer;
        QCOMPARE(LogStore::Instance()->observerCount(), 0);
        // Taken down in reverse order: the store gives up its handler before the one from before
        // the test is put back.
        LogStore::Finish();
        qInstallMessageHandler(before);
    }

    void startTwiceFinishWithoutStore()
    {
        LogStore *first = LogStore::Instance();
        LogStore::Start();
        // A second Start keeps the running store, so pointers to it stay valid.
        QCOMPARE(LogStore::Instance(), first);
        LogStore::Finish();
        QCOMPARE(LogStore::Instance(), nullptr);
        LogStore::Finish();
    }

    void observerActiveContexts()
    {
        LogStore *store = LogStore::Instance();
        LoggingObserver *observer = store->startObserver();
        // The spy listens to the observer, not the store, so it shows that the observer passes
        // records on. The context calls before the qDebug line add no item, which leaves a count
        // of one.
        QSignalSpy added(observer, &LoggingObserver::logItemAdded);
        store->startContext(QStringLiteral("a"));
        store->startContext(QStringLiteral("b"));
        store->endContext(QStringLiteral("a"));
        QCOMPARE(observer->activeContexts(), QStringList{"b"});
        qDebug() << "seen by observer";
        QCOMPARE(added.count(), 1);
    }
};

// The moc output is included after this because the class with Q_OBJECT is defined in a source
// file and not in a header.
FERROW_TEST_MAIN(TestLogStore)
#include "tst_logstore.moc"
