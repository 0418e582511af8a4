// The dialogs as real windows on an X display with a tray host: placed, raised and drawn by the X
// server, then read back from the screen and checked by region.

#include "core/ferrowsettings.h"
#include "core/loggingservice.h"
#include "core/logstore.h"
#include "core/servicemanager.h"
#include "tests/support/screenpixels.h"
#include "tests/support/xsession.h"
#include "ui/aboutdialog.h"
#include "ui/loggerview.h"
#include "ui/optionsdialog.h"
#include "ui/singledialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextBrowser>

#include <functional>
#include <memory>

namespace {

// Takes the viewer's WARN colour, 175, 25, 25, but not the pale edge of a smoothed letter: halfway
// to white it is about 215, 140, 140 and green is too high.
bool reddish(const QColor &c)
{
    return c.red() > 120 && c.green() < 100 && c.blue() < 100;
}
// Takes the mark's colour, 51, 51, 204. The three tests exclude each other, so a pixel counts for
// one of them at most.
bool bluish(const QColor &c)
{
    return c.blue() > 150 && c.red() < 130 && c.green() < 130;
}
bool dark(const QColor &c)
{
    return c.red() < 90 && c.green() < 90 && c.blue() < 90;
}

using ScreenPixels::count;

// What the X server shows in a widget's rectangle (or part of it), read from the root window.
QImage onScreen(QWidget *widget, QRect part = QRect())
{
    return ScreenPixels::grab(widget, part);
}

// The window's geometry as the X server has it: "x y width height".
QRect serverGeometry(WId window)
{
    const QByteArray info =
        XSessionTest::session()->run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    // Reads the number between the first colon after the name and the end of that line, so "Width:
    // 520" gives 520. A name that is not in the output gives -1.
    auto field = [&info](const char *name) {
        const int at = info.indexOf(name);
        if (at < 0)
            return -1;
        const int colon = info.indexOf(':', at);
        return info.mid(colon + 1, info.indexOf('\n', colon) - colon - 1).trimmed().toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

} // namespace

// Opens each dialog through SingleDialog, waits until it is drawn, then compares what the X server
// reports and shows with what the dialog should be. Positions and sizes come from xwininfo,
// colours from counting pixels in a part of the screen. The tests share one service manager, on
// which the log viewer is built, while windows are deleted after each test.
class TestDialogWindows : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceManager> m_manager;

    void waitDrawn(QWidget *window)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Exposed means only that the window is on the screen; the pause leaves time for the
        // painting and the window manager's placing to settle.
        QTest::qWait(200);
    }

private slots:
    void initTestCase()
    {
        FERROW_REQUIRE_XSESSION();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.5.60"));
        LogStore::Start();
        FerrowSettings::Instance()->setLogToFileMode(QStringLiteral("Never"));
        m_manager = std::make_unique<ServiceManager>();
        m_manager->registerService(new LoggingService(m_manager.get()));
    }

    void cleanup()
    {
        // Runs after a failed test too, so windows left by an early return cannot cover those of
        // the next one. The list is a copy, so deleting windows does not disturb the loop.
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows)
            delete window;
        FerrowSettings::Instance()->rollback();
    }

    void cleanupTestCase() { m_manager.reset(); }

    void optionsOutsideDiagnosticModeIsShorterWithOnlyThePreferences()
    {
        FerrowSettings *settings = FerrowSettings::Instance();
        // Set before the dialog is made, as the dialog takes its form from the mode at that time.
        settings->setInDiagnosticMode(false);
        SingleDialog plainOptions([] { return new OptionsDialog; });
        QDialog *plain = plainOptions.open();
        waitDrawn(plain);
        const QRect plainOnServer = serverGeometry(plain->winId());
        // Centred on the screen when opened.
        QCOMPARE(plainOnServer.topLeft(),
                 SingleDialog::centredPosition(QGuiApplication::primaryScreen()->availableGeometry(), plain->size()));
        QVERIFY(plain->findChild<QGroupBox *>(QStringLiteral("grpAppPrefences"))->isVisible());
        // The buttons are drawn right under the preferences: the window's lower part holds them,
        // not an empty band where the hidden groups were.
        auto *ok = plain->findChild<QPushButton *>(QStringLiteral("btnOk"));
        // The button's lower edge in the dialog's own coordinates must lie in the last 30 pixels:
        // in a window 200 high, below 170.
        QVERIFY(ok->mapTo(plain, QPoint(0, ok->height())).y() > plain->height() - 30);
        QTRY_VERIFY(count(onScreen(ok), dark) > 10);
        const QRect lowerBand(0, plain->height() / 2, plain->width(), plain->height() / 2);
        QVERIFY(count(onScreen(plain, lowerBand), dark) > 10);

        settings->setInDiagnosticMode(true);
        // A SingleDialog of its own, since the first one still has its window open and would hand
        // that one back.
        SingleDialog fullOptions([] { return new OptionsDialog; });
        QDialog *full = fullOptions.open();
        waitDrawn(full);
        const QRect fullOnServer = serverGeometry(full->winId());
        // At least 151 pixels must lie between the two: 200 against 350 fails, 200 against 351
        // passes. The check for more than 0 rules out the -1 of a height that could not be read,
        // which would pass as shorter.
        QVERIFY2(plainOnServer.height() > 0 && plainOnServer.height() + 150 < fullOnServer.height(),
                 qPrintable(QStringLiteral("%1 vs %2").arg(plainOnServer.height()).arg(fullOnServer.height())));
        // Both dialogs are open while the mode is on, so this also shows that a dialog already
        // open does not gain the groups when the mode changes.
        for (const char *group : {"grpUpdateSettings", "grpLogging", "grpInternal"}) {
            QVERIFY(!plain->findChild<QGroupBox *>(QString::fromLatin1(group))->isVisible());
            QVERIFY(full->findChild<QGroupBox *>(QString::fromLatin1(group))->isVisible());
        }
    }

    void logLinesAreColouredAndMarkedOnScreen()
    {
        // A second ahead, so that entries logged just now go as well and the three lines added
        // below are blocks 0, 1 and 2.
        LogStore::Instance()->clearUntil(QDateTime::currentDateTime().addSecs(1));
        QTest::qWait(5);
        LogStore::add(QtWarningMsg, QStringLiteral("DialogWindowsTest: the handheld refused the block"), QStringList());
        LogStore::add(QtDebugMsg, QStringLiteral("DialogWindowsTest: plain line"), QStringList());
        LogStore::add(QtDebugMsg, QStringLiteral("DialogWindowsTest: the needle line"), QStringList());
        ServiceManager *manager = m_manager.get();
        SingleDialog log([manager] { return new LoggerView(manager); });
        auto *view = qobject_cast<LoggerView *>(log.open());
        view->resize(700, 300);
        // The filter marks the matching line and hides none: the two lines without the word are
        // still read below as blocks 0 and 1.
        view->findChild<QLineEdit *>(QStringLiteral("txtFilter"))->setText(QStringLiteral("needle"));
        view->findChild<QPushButton *>(QStringLiteral("btnFilter"))->click();
        waitDrawn(view);

        auto *browser = view->findChild<QTextBrowser *>(QStringLiteral("logBrowser"));
        QWidget *viewport = browser->viewport();
        // Cuts a line in two at its character 11, where the time stamp begins after the date.
        // cursorRect answers in the viewport's coordinates, the ones onScreen takes for a part.
        // With the time stamp at x 80 in a viewport 680 wide, the parts are 80 and 600 wide.
        auto lineParts = [browser](int blockNumber) {
            QTextCursor cursor(browser->document()->findBlockByNumber(blockNumber));
            const QRect first = browser->cursorRect(cursor);
            // Cursor positions count from the start of the document, so the block's own start is
            // added to the 11.
            cursor.setPosition(cursor.block().position() + 11);
            const QRect timeStamp = browser->cursorRect(cursor);
            const int width = browser->viewport()->width();
            return qMakePair(QRect(0, first.top(), timeStamp.left(), first.height()),
                             QRect(timeStamp.left(), first.top(), width - timeStamp.left(), first.height()));
        };

        // The WARN line: the date in the default colour, red from the time stamp on.
        const auto warn = lineParts(0);
        // This check retries and so also waits for the text to be painted; those after it read the
        // screen once.
        QTRY_VERIFY(count(onScreen(viewport, warn.second), reddish) > 30);
        QCOMPARE(count(onScreen(viewport, warn.first), reddish), 0);
        // No red would also be true of an empty area, so the date must be seen there in dark
        // pixels.
        QVERIFY(count(onScreen(viewport, warn.first), dark) > 10);
        // A DEBUG line has no red and no blue.
        const auto plain = lineParts(1);
        QCOMPARE(count(onScreen(viewport, plain.second), reddish), 0);
        QCOMPARE(count(onScreen(viewport, plain.second), bluish), 0);
        // The marked line: rgb(51, 51, 204) from the time stamp on.
        const auto marked = lineParts(2);
        QVERIFY(count(onScreen(viewport, marked.second), bluish) > 30);
        QCOMPARE(count(onScreen(viewport, marked.first), bluish), 0);
    }

    void theAboutIconIsBlueOnScreen()
    {
        SingleDialog about([] { return new AboutDialog; });
        QDialog *box = about.open();
        waitDrawn(box);
        QCOMPARE(serverGeometry(box->winId()).size(), QSize(520, 190));
        QLabel *icon = box->findChild<QLabel *>(QStringLiteral("lblIcon"));
        const QImage shown = onScreen(icon);
        // One pixel of the label is one pixel of the screen here, which the count below relies on.
        QCOMPARE(shown.size(), QSize(64, 64));
        // More than a third of the icon must be blue: over 1365 of its 4096 pixels. On failure the
        // message names the colour halfway across and a quarter down.
        QVERIFY2(count(shown, bluish) > 64 * 64 / 3, qPrintable(shown.pixelColor(32, 16).name()));
        QCOMPARE(box->findChild<QLabel *>(QStringLiteral("lblVersion"))->text(), QStringLiteral("Version: 1.5.60"));
    }

    // Asked for again while open, a window is not doubled: the one there comes to the front and
    // takes the keyboard; closed, it comes back as a new window, centred.
    void aWindowOpenedTwiceComesToTheFrontOnce()
    {
        int optionsMade = 0;
        SingleDialog options([&optionsMade] {
            // Counts the dialogs made, which tells a window brought back from one built anew.
            ++optionsMade;
            return new OptionsDialog;
        });
        SingleDialog about([] { return new AboutDialog; });
        QDialog *first = options.open();
        waitDrawn(first);
        // Away from the centre, so that the checks below can tell a window left where it was from
        // one placed afresh.
        first->move(40, 50);
        QDialog *box = about.open();
        waitDrawn(box);
        // The about box must have the keyboard first, or the options window being active later
        // would prove nothing.
        QTRY_COMPARE(QApplication::activeWindow(), box);

        QCOMPARE(options.open(), first);
        QCOMPARE(optionsMade, 1);
        QTRY_COMPARE(QApplication::activeWindow(), first);
        const QByteArray focus =
            XSessionTest::session()->run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
        // The server's own answer, beside Qt's idea of the active window; xdotool prints the
        // window's id as a decimal number.
        QCOMPARE(focus.trimmed().toULongLong(), quint64(first->winId()));
        QTRY_COMPARE(serverGeometry(first->winId()).topLeft(), QPoint(40, 50));

        QPointer<QDialog> closing = first;
        first->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
        // The closed dialog may be deleted only once events run, so the null pointer is waited for
        // before the next open.
        QTRY_VERIFY(closing.isNull());
        QDialog *again = options.open();
        // The count is compared and not the pointers, since a new dialog may get the address of
        // the deleted one.
        QCOMPARE(optionsMade, 2);
        waitDrawn(again);
        QTRY_COMPARE(
            serverGeometry(again->winId()).topLeft(),
            SingleDialog::centredPosition(QGuiApplication::primaryScreen()->availableGeometry(), again->size()));
    }
};

FERROW_XSESSION_TEST_MAIN(TestDialogWindows)
#include "tst_dialogwindows.moc"
