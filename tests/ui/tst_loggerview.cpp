/*
 * Checks the log viewer window as a whole: which LogStore records it shows, how it follows new
 * ones, and how a chosen context, a find text and clearing change the display. One ServiceManager
 * with a LoggingService serves the whole run, while init() clears earlier records from the store
 * before each test. Tests mostly log through log(), which returns the display line to expect, open
 * a view with openView(), and compare shownLines() or the ranges from TextFormats::describe().
 * Records and context spans are told apart by time, so tick() has to separate those that must not
 * mix.
 */
#include "core/ferrowsettings.h"
#include "core/loggingservice.h"
#include "core/logstore.h"
#include "core/servicemanager.h"
#include "tests/support/testmain.h"
#include "tests/ui/textformats.h"
#include "ui/loggerview.h"
#include "ui/loggerviewhighlighter.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>

#include <memory>

// The service manager lives from initTestCase() to cleanupTestCase(), so the tests share one
// logging service; a view lasts no longer than the test that opened it.
class TestLoggerView : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceManager> m_manager;

    // A view on the running logging service, as the tray opens it.
    LoggerView *openView()
    {
        // The view has no parent, so cleanup() deletes it with the other top-level windows, unless
        // the test has already done so.
        auto *view = new LoggerView(m_manager.get());
        view->show();
        return view;
    }

    // Widgets are looked up by object name and the callers use the result without a null check, so
    // a widget renamed in the form has to be renamed here too.
    static QTextBrowser *browser(LoggerView *view)
    {
        return view->findChild<QTextBrowser *>(QStringLiteral("logBrowser"));
    }
    static QComboBox *contexts(LoggerView *view) { return view->findChild<QComboBox *>(QStringLiteral("cmbContexts")); }

    static QStringList shownLines(LoggerView *view)
    {
        QStringList lines;
        // The offscreen platform warns about size hints whenever a window shows; that record is
        // the platform's, not the test's.
        for (QTextBlock block = browser(view)->document()->begin(); block.isValid(); block = block.next()) {
            if (!block.text().contains(QLatin1String("This plugin does not support")))
                lines << block.text();
        }
        // An empty QTextDocument still has one empty block, which would otherwise count as a shown
        // line.
        if (lines == QStringList{QString()})
            return {};
        return lines;
    }

    // The display line that shows a record's first line.
    static QTextBlock blockOf(LoggerView *view, const QString &line)
    {
        for (QTextBlock block = browser(view)->document()->begin(); block.isValid(); block = block.next()) {
            // The whole text has to match, so callers pass the trimmed line that log() returned;
            // of several equal lines the first is taken.
            if (block.text() == line)
                return block;
        }
        // An invalid block, whose text is empty, tells that the line is not shown.
        return QTextBlock();
    }

    // Entries come in display order with duplicates kept, so a test can count how often a context
    // is listed.
    static QStringList comboEntries(LoggerView *view)
    {
        QStringList entries;
        for (int i = 0; i < contexts(view)->count(); ++i)
            entries << contexts(view)->itemText(i);
        return entries;
    }

    // The find text is applied through the button, so both steps are needed; an empty text takes
    // the marking away.
    static void mark(LoggerView *view, const QString &text)
    {
        view->findChild<QLineEdit *>(QStringLiteral("txtFilter"))->setText(text);
        view->findChild<QPushButton *>(QStringLiteral("btnFilter"))->click();
    }

    static void choose(LoggerView *view, const QString &entry)
    {
        // findText() returns the first match, so of two contexts with the same name only the
        // earlier entry can be chosen this way.
        const int index = contexts(view)->findText(entry);
        // On failure QVERIFY returns from this helper only; the calling test carries on, already
        // recorded as failed.
        QVERIFY(index >= 0);
        contexts(view)->setCurrentIndex(index);
    }

    // Logs one record and returns its first display line.
    static QString log(QtMsgType type, const QString &message)
    {
        // The record goes straight into the store, not through Qt's message handler, and is read
        // back as the newest item. Its text includes the time stamp, which a test cannot know
        // beforehand, so expectations are built from the returned line.
        LogStore::add(type, message, QStringList());
        const QList<LogItem> items = LogStore::Instance()->logItems();
        // Of a message such as "reply follows\n   status: busy" only the part up to "reply
        // follows" is returned. It is trimmed because the viewer trims its paragraphs as well.
        return items.last().toString().split(QLatin1Char('\n')).first().trimmed();
    }

    // Lets the clock move on, so that records and contexts made before and after do not share a
    // time stamp.
    static void tick() { QTest::qWait(3); }

private slots:
    void initTestCase()
    {
        LogStore::Start();
        // With both outputs switched off, the run writes no log file and does not echo its records
        // to the console.
        FerrowSettings::Instance()->setLogToFileMode(QStringLiteral("Never"));
        FerrowSettings::Instance()->setLogToConsole(false);
        m_manager = std::make_unique<ServiceManager>();
        // A view gets its observer by way of this service; with a manager that lacks it, the view
        // has none.
        m_manager->registerService(new LoggingService(m_manager.get()));
    }

    void init()
    {
        // The first wait puts the previous test's records before the cut-off, the second puts the
        // coming test's records after it. Records sharing a millisecond with the cut-off could
        // otherwise fall on the wrong side.
        tick();
        LogStore::Instance()->clearUntil(QDateTime::currentDateTime());
        tick();
    }

    void cleanup()
    {
        // The list is a copy, so windows can be deleted while it is walked.
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows)
            delete window;
    }

    void cleanupTestCase() { m_manager.reset(); }

    void theFormAsBuilt()
    {
        LoggerView *view = openView();
        QCOMPARE(view->objectName(), QStringLiteral("LoggerView"));
        QCOMPARE(view->windowTitle(), QStringLiteral("Dialog"));
        QCOMPARE(comboEntries(view).first(), QStringLiteral("(Everything)"));
        QCOMPARE(contexts(view)->currentIndex(), 0);
        // Entry 0 stands for no context at all: currentContext() is then a null string, not the
        // text "(Everything)".
        QVERIFY(view->currentContext().isNull());
        QVERIFY(!view->shouldFilter());
        QVERIFY(view->observer());
        // An ordinary window with minimise and maximise buttons, not a dialog-type window.
        QVERIFY(view->windowType() != Qt::Dialog);
        QVERIFY(view->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(view->windowFlags() & Qt::WindowMaximizeButtonHint);
        QCOMPARE(view->findChild<QPushButton *>(QStringLiteral("btnFilter"))->width(), 120);
    }

    // Two records are in the store before the view opens and one arrives afterwards, so both ways
    // into the display have to give the same text and keep the order.
    void showsTheStoredRecordsThenEachNewOne()
    {
        const QString first = log(QtDebugMsg, QStringLiteral("LoggerViewTest: stored first"));
        const QString second = log(QtWarningMsg, QStringLiteral("LoggerViewTest: stored second"));
        LoggerView *view = openView();
        QCOMPARE(shownLines(view), (QStringList{first, second}));
        const QString third = log(QtCriticalMsg, QStringLiteral("LoggerViewTest: arrived later"));
        QCOMPARE(shownLines(view), (QStringList{first, second, third}));
    }

    // The message splits into four pieces at its line breaks. The blank third one gives no
    // paragraph, which leaves the head line, "status: busy" and "end", without the spaces and the
    // tab around them.
    void aMultiLineRecordBecomesOneTrimmedParagraphPerLine()
    {
        LoggerView *view = openView();
        const QString head =
            log(QtWarningMsg, QStringLiteral("LoggerViewTest: reply follows\n   status: busy   \n\n\tend"));
        QCOMPARE(shownLines(view), (QStringList{head, QStringLiteral("status: busy"), QStringLiteral("end")}));
        QVERIFY(head.startsWith(QLatin1Char('[')) && head.endsWith(QStringLiteral("reply follows")));
    }

    // Device and web replies end up in the log; markup in them is shown as it came, never taken
    // for rich text.
    void aLineHoldingMarkupIsShownLiterally_data()
    {
        // Each message holds exactly one line break, because the test expects a head line and a
        // single continuation line, parts.at(1).
        QTest::addColumn<QString>("message");
        QTest::newRow("a continuation line that looks like HTML")
            << QStringLiteral("LoggerViewTest: page said\n<b>Not found</b> <img src=\"x.png\">");
        QTest::newRow("a whole document")
            << QStringLiteral("LoggerViewTest:\n<html><body><p>hidden?</p></body></html>");
        QTest::newRow("entities stay entities") << QStringLiteral("LoggerViewTest:\n&lt;tag&gt; &amp; <!-- note -->");
    }

    void aLineHoldingMarkupIsShownLiterally()
    {
        QFETCH(QString, message);
        LoggerView *view = openView();
        const QString head = log(QtDebugMsg, message);
        const QStringList parts = message.split(QLatin1Char('\n'));
        QCOMPARE(shownLines(view), (QStringList{head, parts.at(1)}));
        // Only the end is compared, since the platform's own record, which shownLines() filters
        // out, may stand before these lines.
        QVERIFY(browser(view)->toPlainText().endsWith(head + QLatin1Char('\n') + parts.at(1)));
    }

    void theHighlighterSeesTheRealText()
    {
        LoggerView *view = openView();
        const QString line = log(QtWarningMsg, QStringLiteral("<i>device</i> refused"));
        QCOMPARE(shownLines(view), QStringList{line});
        // Ranges name their first and last character. The bracketed date and the space after it
        // fill 0 to 10, and the level format runs from the time stamp at 11 to the end. Tags that
        // were swallowed or escaped would change the length and so move that end.
        QCOMPARE(TextFormats::describe(blockOf(view, line)),
                 QStringLiteral("0-10 plain, 11-%1 WARN").arg(line.length() - 1));
    }

    // A context covers the time from startContext() to endContext(), and choosing it shows the
    // records of that span. The waits keep "before" and "after" off the time stamps of the span's
    // two ends.
    void aContextNarrowsTheViewAndLaterArrivalsFollowIt()
    {
        const QString before = log(QtDebugMsg, QStringLiteral("LoggerViewTest: before the context"));
        tick();
        LoggerView *view = openView();
        LogStore::Instance()->startContext(QStringLiteral("LoggerViewTest-narrow"));
        // A context started while the view is open is added at the end of the list, but the
        // selection stays where it was until the user picks.
        QCOMPARE(comboEntries(view).last(), QStringLiteral("LoggerViewTest-narrow"));
        QCOMPARE(contexts(view)->currentIndex(), 0);
        const QString inside = log(QtDebugMsg, QStringLiteral("LoggerViewTest: inside"));

        choose(view, QStringLiteral("LoggerViewTest-narrow"));
        QCOMPARE(view->currentContext(), QStringLiteral("LoggerViewTest-narrow"));
        QCOMPARE(shownLines(view), QStringList{inside});
        // The context has not ended yet, so a record arriving now still belongs to it and is shown
        // at once.
        const QString later = log(QtWarningMsg, QStringLiteral("LoggerViewTest: later, still inside"));
        QCOMPARE(shownLines(view), (QStringList{inside, later}));

        tick();
        LogStore::Instance()->endContext(QStringLiteral("LoggerViewTest-narrow"));
        tick();
        const QString after = log(QtDebugMsg, QStringLiteral("LoggerViewTest: after the context"));
        QCOMPARE(shownLines(view), (QStringList{inside, later}));

        choose(view, QStringLiteral("(Everything)"));
        QVERIFY(view->currentContext().isNull());
        // Leaving the context brings back the records it had hidden, each at its place in time.
        QCOMPARE(shownLines(view), (QStringList{before, inside, later, after}));
    }

    void theContextsKnownAtOpeningAreListedInTheStoresOrder()
    {
        LogStore::Instance()->startContext(QStringLiteral("LoggerViewTest-listed-a"));
        LogStore::Instance()->startContext(QStringLiteral("LoggerViewTest-listed-b"));
        LoggerView *view = openView();
        // The expected list is read from the store, so contexts that other tests may have left
        // there do not matter.
        QCOMPARE(comboEntries(view), QStringList{QStringLiteral("(Everything)")} + LogStore::Instance()->contexts());
    }

    void aContextStartedTwiceIsListedAgainAndShowsItsLatestSpan()
    {
        LoggerView *view = openView();
        const QString name = QStringLiteral("LoggerViewTest-twice");
        LogStore::Instance()->startContext(name);
        log(QtDebugMsg, QStringLiteral("LoggerViewTest: in the first span"));
        tick();
        LogStore::Instance()->endContext(name);
        tick();
        LogStore::Instance()->startContext(name);
        const QString second = log(QtDebugMsg, QStringLiteral("LoggerViewTest: in the second span"));
        QCOMPARE(comboEntries(view).count(name), 2);
        QCOMPARE(contexts(view)->currentIndex(), 0);
        // Both entries have the same text and choose() would land on the first, so the newer one
        // is picked by its position at the end.
        contexts(view)->setCurrentIndex(contexts(view)->count() - 1);
        QCOMPARE(shownLines(view), QStringList{second});
    }

    void markingFollowsTheTrimmedFindText()
    {
        const QString hit = log(QtWarningMsg, QStringLiteral("LoggerViewTest: needle here"));
        const QString miss = log(QtDebugMsg, QStringLiteral("LoggerViewTest: nothing"));
        LoggerView *view = openView();
        // A hit marks the whole range from the time stamp to the end of the line, not just the
        // word found, so marked and unmarked expectations differ only in the format's name.
        const QString hitMarked = QStringLiteral("0-10 plain, 11-%1 mark").arg(hit.length() - 1);
        const QString hitPlain = QStringLiteral("0-10 plain, 11-%1 WARN").arg(hit.length() - 1);
        const QString missPlain = QStringLiteral("0-10 plain, 11-%1 DEBUG").arg(miss.length() - 1);

        mark(view, QString());
        QVERIFY(view->filterText().isNull());
        QCOMPARE(TextFormats::describe(blockOf(view, hit)), hitPlain);

        mark(view, QStringLiteral("  needle "));
        QCOMPARE(view->filterText(), QStringLiteral("needle"));
        QVERIFY(view->shouldFilter());
        QCOMPARE(TextFormats::describe(blockOf(view, hit)), hitMarked);
        QCOMPARE(TextFormats::describe(blockOf(view, miss)), missPlain);

        // The same text again changes nothing; a new record with it is marked as it arrives.
        mark(view, QStringLiteral("needle"));
        QCOMPARE(view->filterText(), QStringLiteral("needle"));
        const QString arrived = log(QtDebugMsg, QStringLiteral("LoggerViewTest: another needle"));
        QCOMPARE(TextFormats::describe(blockOf(view, arrived)),
                 QStringLiteral("0-10 plain, 11-%1 mark").arg(arrived.length() - 1));

        // An emptied field takes the mark off every line and marks nothing.
        mark(view, QStringLiteral("   "));
        QVERIFY(!view->shouldFilter());
        QCOMPARE(TextFormats::describe(blockOf(view, hit)), hitPlain);
        QCOMPARE(TextFormats::describe(blockOf(view, arrived)),
                 QStringLiteral("0-10 plain, 11-%1 DEBUG").arg(arrived.length() - 1));
    }

    // The find text outlives the clearing, so a record logged afterwards is marked without another
    // press of btnFilter.
    void clearEmptiesTheViewAndNewRecordsStillArriveMarked()
    {
        log(QtDebugMsg, QStringLiteral("LoggerViewTest: cleared away"));
        LoggerView *view = openView();
        mark(view, QStringLiteral("needle"));
        view->findChild<QPushButton *>(QStringLiteral("pushButtonClear"))->click();
        QCOMPARE(shownLines(view), QStringList());
        QCOMPARE(view->filterText(), QStringLiteral("needle"));
        const QString next = log(QtDebugMsg, QStringLiteral("LoggerViewTest: a needle after clearing"));
        QCOMPARE(shownLines(view), QStringList{next});
        QCOMPARE(TextFormats::describe(blockOf(view, next)),
                 QStringLiteral("0-10 plain, 11-%1 mark").arg(next.length() - 1));
    }

    void theViewFollowsTheEndOnlyWhileItIsThere()
    {
        LoggerView *view = openView();
        view->resize(400, 300);
        // The scroll bar's range depends on the laid-out size, so the window has to be up before
        // positions mean anything.
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QScrollBar *bar = browser(view)->verticalScrollBar();
        for (int i = 0; i < 200; ++i)
            log(QtDebugMsg, QStringLiteral("LoggerViewTest: line %1").arg(i));
        // Without a range to scroll in, the next comparison would pass as 0 == 0.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        // Moving to the top leaves the end, so the 20 records that follow must lengthen the
        // document without moving the position.
        bar->setValue(0);
        for (int i = 0; i < 20; ++i)
            log(QtDebugMsg, QStringLiteral("LoggerViewTest: more %1").arg(i));
        QCOMPARE(bar->value(), 0);
    }

    void aClosedViewLetsGoOfItsObserver()
    {
        // The count is taken before opening, so observers already registered do not disturb the
        // comparison.
        const int before = LogStore::Instance()->observerCount();
        LoggerView *view = openView();
        // QPointer turns null when its object is deleted, which lets the test ask about the
        // observer after the view is gone.
        QPointer<LoggingObserver> observer = view->observer();
        QVERIFY(observer);
        QCOMPARE(LogStore::Instance()->observerCount(), before + 1);
        delete view;
        QVERIFY(!observer);
        QCOMPARE(LogStore::Instance()->observerCount(), before);
    }

    void withoutALoggingObserverTheViewStaysEmptyAndStillWorks()
    {
        log(QtDebugMsg, QStringLiteral("LoggerViewTest: never shown"));
        ServiceManager bare;
        // The view is held in a QPointer because it goes away by itself after pushButtonDone; bare
        // is declared first and so outlives it.
        QPointer<LoggerView> view = new LoggerView(&bare);
        view->show();
        QVERIFY(!view->observer());
        QCOMPARE(comboEntries(view), QStringList{QStringLiteral("(Everything)")});
        QCOMPARE(shownLines(view), QStringList());
        LogStore::Instance()->startContext(QStringLiteral("LoggerViewTest-unseen"));
        log(QtDebugMsg, QStringLiteral("LoggerViewTest: still not shown"));
        QCOMPARE(comboEntries(view).size(), 1);
        QCOMPARE(shownLines(view), QStringList());

        mark(view, QStringLiteral("x"));
        QCOMPARE(view->filterText(), QStringLiteral("x"));
        view->findChild<QPushButton *>(QStringLiteral("pushButtonClear"))->click();
        view->findChild<QPushButton *>(QStringLiteral("pushButtonDone"))->click();
        // The result has to be read before the event loop runs again, as the view does not last
        // much longer.
        QCOMPARE(view->result(), int(QDialog::Accepted));
        // The form deletes a finished view by itself.
        QTRY_VERIFY(view.isNull());

        // A null manager is accepted too and likewise gives a view without an observer.
        LoggerView none(nullptr);
        QVERIFY(!none.observer());
    }
};

FERROW_TEST_MAIN(TestLoggerView)
#include "tst_loggerview.moc"
