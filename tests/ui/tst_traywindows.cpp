// The tray and the progress windows as a person sees them: on a private X display with a tray
// host, the icon embedded and read back from the screen, the balloon beside it, the progress
// windows drawn and checked by region.

#include "core/ferrowsettings.h"
#include "tests/support/bundletranslation.h"
#include "tests/support/messagecapture.h"
#include "tests/support/screenpixels.h"
#include "tests/support/xsession.h"
#include "tests/ui/transactionfixture.h"
#include "ui/ferrowtray.h"
#include "ui/ferrowtraymodel.h"
#include "ui/progressdialog.h"
#include "ui/transactionobservercontroller.h"

#include <QLabel>
#include <QScreen>
#include <QTranslator>

#include <functional>
#include <memory>

namespace {

// The four colour tests take disjoint bands of red, so no pixel counts for two of them: blue needs
// red below 80, green below 90, grey 101 to 179, amber above 200. Grey compares only neighbouring
// channels, so red and blue may lie up to 22 apart.
bool grey(const QColor &c)
{
    return qAbs(c.red() - c.green()) < 12 && qAbs(c.green() - c.blue()) < 12 && c.red() > 100 && c.red() < 180;
}
bool blue(const QColor &c)
{
    return c.blue() > 150 && c.red() < 80 && c.green() < 130;
}
// For flat fills with a known colour; blended pixels at the edges of letters do not match, which
// is why callers ask for a share of the area and not for all of it.
bool exactly(const QColor &c, int r, int g, int b)
{
    return c.red() == r && c.green() == g && c.blue() == b;
}
bool green(const QColor &c)
{
    return c.green() > 130 && c.red() < 90 && c.blue() < 110;
}
bool amber(const QColor &c)
{
    return c.red() > 200 && c.green() > 140 && c.green() < 210 && c.blue() < 80;
}

using ScreenPixels::count;

QImage screenRect(const QRect &rect)
{
    return ScreenPixels::grab(rect);
}

QImage onScreen(QWidget *widget)
{
    return ScreenPixels::grab(widget);
}

// The icon's window as the X server has it: its place on the screen while it is mapped (embedded
// in the tray host), an empty rectangle otherwise.
QRect iconOnServer()
{
    // The icon's widget belongs to a private class of Qt, so it can only be found by its class
    // name among the top-level widgets. If several exist, the last one in the list wins.
    QWidget *icon = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QSystemTrayIconSys"))
            icon = widget;
    }
    if (!icon)
        return QRect();
    // The X server is asked through xwininfo instead of Qt, so the answer is independent of what
    // Qt believes about its own window and can be compared with trayGeometry().
    const QByteArray info = XSessionTest::session()->run(QStringLiteral("xwininfo"),
                                                         {QStringLiteral("-id"), QString::number(icon->winId())});
    if (!info.contains("IsViewable"))
        return QRect();
    // Reads the number between the colon after the name and the end of that line: "Width: 24"
    // gives 24. A name that is not in the output gives -1, and a width or height of -1 makes the
    // returned rectangle empty, which callers take as not embedded.
    auto field = [&info](const char *name) {
        const int at = info.indexOf(name);
        const int colon = info.indexOf(':', at);
        return at < 0 ? -1 : info.mid(colon + 1, info.indexOf('\n', colon) - colon - 1).trimmed().toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

QWidget *balloon()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // The visibility check passes over a balloon that exists but is hidden. The null result
        // when none is found lets callers poll this function directly as a condition.
        if (widget->inherits("QBalloonTip") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

} // namespace

// Each test function, and each row of a data-driven one, gets new settings, model and tray from
// init(). The tests change the model or a fake transaction, then judge the result by pixels and
// window geometry. Embedding, drawing and layout happen asynchronously, so most conditions are
// polled with a timeout.
class TestTrayWindows : public QObject
{
    Q_OBJECT

    std::unique_ptr<FerrowSettings> m_settings;
    std::unique_ptr<FerrowTrayModel> m_model;
    std::unique_ptr<FerrowTray> m_tray;

    // The place is looked up again for each picture, so a moved icon is still followed; each call
    // runs xwininfo once.
    QImage iconOnScreen() const { return screenRect(iconOnServer()); }

private slots:
    void cleanupTestCase() { TransactionFixture::release(); }
    void initTestCase() { FERROW_REQUIRE_XSESSION(); }

    void init()
    {
        m_settings = std::make_unique<FerrowSettings>();
        m_model = std::make_unique<FerrowTrayModel>(nullptr, nullptr, m_settings.get());
        m_tray = std::make_unique<FerrowTray>(m_model.get(), nullptr, m_settings.get());
    }
    void cleanup()
    {
        // Reverse order of init(): the tray was handed raw pointers to the model and the settings,
        // and the model one to the settings, so each goes before what it points to.
        m_tray.reset();
        m_model.reset();
        m_settings.reset();
        // Windows a test left open would otherwise still be found by iconOnServer() or balloon()
        // in the next test, or cover the pixels it reads.
        for (QWidget *window : QApplication::topLevelWidgets())
            delete window;
        // One test stops the tray host. Should it fail before starting it again, this restores the
        // host for the tests that follow.
        if (!XSessionTest::session()->trayHostRunning())
            XSessionTest::session()->startTrayHost();
    }

    void iconIsEmbeddedAndFollowsTheModel()
    {
        m_tray->show();
        QTRY_VERIFY_WITH_TIMEOUT(!iconOnServer().isEmpty(), 10000);
        const QRect icon = iconOnServer();
        // What the tray reports of itself is where the X server has it.
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->trayGeometry(), icon, 5000);
        const QSize screen = QGuiApplication::primaryScreen()->size();
        // trayer sits at the bottom right.
        QVERIFY2(icon.left() > screen.width() / 2 && icon.top() > screen.height() / 2,
                 qPrintable(QStringLiteral("%1,%2").arg(icon.left()).arg(icon.top())));
        // A quarter of the icon's area is the threshold for its main colour: an icon of 24 by 24
        // has 576 pixels, so more than 144 must match. The rest is left to background, outlines
        // and arrows.
        const int pixels = icon.width() * icon.height();
        QTRY_VERIFY_WITH_TIMEOUT(count(iconOnScreen(), grey) > pixels / 4, 5000);
        QCOMPARE(count(iconOnScreen(), blue), 0);

        m_model->addDevice("ESN1", QString());
        QTRY_VERIFY_WITH_TIMEOUT(count(iconOnScreen(), blue) > pixels / 4, 5000);
        // With a device but no activity the icon must stand still: two pictures 300 ms apart have
        // to be identical.
        const QImage still = iconOnScreen();
        QTest::qWait(300);
        QCOMPARE(iconOnScreen(), still);

        // Working: the arrows turn, so the pictures on screen change from frame to frame.
        m_model->addActiviy("Transaction", "1");
        QSet<qint64> seen;
        // Pictures are compared whole, so a frame that comes round again is not counted twice.
        // Three different ones rule out a single change of state.
        QList<QImage> distinct;
        QElapsedTimer timer;
        timer.start();
        while (distinct.size() < 3 && timer.elapsed() < 5000) {
            const QImage now = iconOnScreen();
            if (!distinct.contains(now))
                distinct << now;
            // Waiting through the event loop lets the animation advance between two pictures; a
            // blocking sleep would freeze it.
            QTest::qWait(30);
        }
        QVERIFY2(distinct.size() >= 3, qPrintable(QString::number(distinct.size())));
        QVERIFY(count(distinct.last(), blue) > pixels / 4);

        m_model->removeActiviy("Transaction", "1");
        m_model->removeDevice("ESN1");
        // Both colours are checked in one polled condition, since the icon may be redrawn some
        // time after the model has changed.
        QTRY_VERIFY_WITH_TIMEOUT(count(iconOnScreen(), blue) == 0 && count(iconOnScreen(), grey) > pixels / 4, 5000);
    }

    void balloonStandsBesideTheIcon()
    {
        m_tray->show();
        QTRY_VERIFY_WITH_TIMEOUT(!iconOnServer().isEmpty(), 10000);
        // The balloon is placed by the icon's position, so the tray's own idea of it must have
        // settled before the message is shown.
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->trayGeometry(), iconOnServer(), 5000);
        m_tray->showInformation("Velotide Express", "Your Tavrin 5 is connected and ready to sync.");
        QTRY_VERIFY_WITH_TIMEOUT(balloon(), 5000);
        QWidget *tip = balloon();
        const QRect icon = m_tray->trayGeometry();
        const QRect shown = tip->frameGeometry();
        // Beside the icon at the bottom of the screen: its arrow points at the icon, its box
        // stands above.
        QVERIFY2(shown.adjusted(-30, -30, 30, 30).contains(icon.center()) && shown.top() < icon.top() - 20,
                 qPrintable(QStringLiteral("tip %1,%2 %3x%4 icon %5,%6")
                                .arg(shown.x())
                                .arg(shown.y())
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(icon.x())
                                .arg(icon.y())));
        // The text may be in any of the balloon's labels, so all of them are searched.
        bool hasText = false;
        for (QLabel *label : tip->findChildren<QLabel *>())
            hasText = hasText || label->text().contains("ready to sync");
        QVERIFY(hasText);
    }

    void iconAppearsWhenTheTrayHostStartsLater()
    {
        XSessionTest::session()->stopTrayHost();
        QTest::qWait(300);
        // Set up before show(), so that whatever is logged while no host is there counts.
        MessageCapture log;
        m_tray->show();
        // A fixed wait, because absence cannot be polled: a polled check for an empty rectangle
        // would pass at once, before the icon had its chance to appear.
        QTest::qWait(500);
        QVERIFY(iconOnServer().isEmpty());
        // No tray host is no fault: nothing is reported.
        QCOMPARE(log.countOfType(QtWarningMsg) + log.countOfType(QtCriticalMsg), 0);
        // show() is not called again: the tray that is already shown has to notice the new host by
        // itself.
        QVERIFY(XSessionTest::session()->startTrayHost());
        QTRY_VERIFY_WITH_TIMEOUT(!iconOnServer().isEmpty(), 10000);
        const QRect icon = iconOnServer();
        QTRY_VERIFY_WITH_TIMEOUT(count(iconOnScreen(), grey) > icon.width() * icon.height() / 4, 5000);
    }

    void progressWindowsOnScreen()
    {
        m_tray->show();
        QTRY_VERIFY_WITH_TIMEOUT(!iconOnServer().isEmpty(), 10000);
        TransactionObserverController observer(m_tray.get());
        // The numbers are the transaction ids; 4711 is expected again as the text of the window's
        // id label.
        FakeTransactionController good(4711), bad(815);
        observer.registerTransactionController(&good);
        observer.registerTransactionController(&bad);
        good.wantObserver(true);
        bad.wantObserver(true);
        ProgressDialog *goodWindow = observer.progressDialog(&good);
        ProgressDialog *badWindow = observer.progressDialog(&bad);
        QVERIFY(QTest::qWaitForWindowExposed(goodWindow));
        QVERIFY(QTest::qWaitForWindowExposed(badWindow));
        QTest::qWait(200);

        // Side by side at the bottom right of the available area, the first nearest the edge.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // QRect::right() is the last column inside, hence the + 1. In an area 1024 wide starting
        // at 0, area.right() is 1023, so the frame's last column must be 972.
        QCOMPARE(goodWindow->frameGeometry().right() + 1, area.right() - 50);
        // The second window touches the first without a gap: its last column is directly left of
        // the first window's first one.
        QCOMPARE(badWindow->frameGeometry().right() + 1, goodWindow->frameGeometry().left());
        // With an area 768 high starting at 0 and a frame of 200, the top is 767 - 200 = 567 and
        // the frame's last row is 766.
        QCOMPARE(goodWindow->frameGeometry().top(), area.bottom() - goodWindow->frameGeometry().height());

        QWidget *header = goodWindow->findChild<QWidget *>("pnlHeader");
        const QImage headerPixels = onScreen(header);
        QVERIFY(count(headerPixels, [](const QColor &c) { return exactly(c, 175, 175, 175); })
                > headerPixels.width() * headerPixels.height() / 2);
        // The id's letters are drawn light on it, at the right.
        QWidget *idLabel = goodWindow->findChild<QWidget *>("lblTIDValue");
        // The label's right edge, converted to the header's coordinates, must lie within 20 pixels
        // of the header's own.
        QVERIFY(idLabel->mapTo(header, QPoint(idLabel->width(), 0)).x() > header->width() - 20);
        // Few pixels are asked for, because thin letters leave little of their full colour.
        QVERIFY(count(onScreen(idLabel), [](const QColor &c) { return c.red() > 200 && c.red() == c.green(); }) > 5);
        QCOMPARE(goodWindow->findChild<QLabel *>("lblTIDValue")->text(), QStringLiteral("4711"));
        QWidget *text = goodWindow->findChild<QWidget *>("lblProgressText");
        QVERIFY(count(onScreen(text), [](const QColor &c) { return exactly(c, 125, 125, 125); })
                > text->width() * text->height() / 2);

        good.addStep(TransactionStep::Stop);
        good.finish();
        // The failure code is what sets this transaction apart; both otherwise get the same Stop
        // step and finish.
        bad.addStep(TransactionStep::Stop, {{"FailureCode", "E42"}});
        bad.finish();
        QTest::qWait(300);
        QTRY_VERIFY(count(onScreen(goodWindow->findChild<QWidget *>("lblFinishSuccess")), green) > 100);
        QTRY_VERIFY(count(onScreen(badWindow->findChild<QWidget *>("lblFinishError")), amber) > 100);
        // Checked crosswise too, so that a window showing both outcomes fails.
        QCOMPARE(count(onScreen(goodWindow), amber), 0);
        QCOMPARE(count(onScreen(badWindow), green), 0);
    }

    // A translated failure wraps inside the window's width: the whole text is drawn within the
    // window, and the window stays on the screen.
    void failurePanelsReadWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("French") << "fr";
        QTest::newRow("German") << "de";
    }
    void failurePanelsReadWhole()
    {
        QFETCH(QString, language);
        QTranslator translator;
        QVERIFY(loadBundleTranslation(translator, language));
        // Installed before the observer and its window exist, so that their texts are made in this
        // language. If a check below fails and returns early, the translator's destructor removes
        // it from the application.
        QCoreApplication::installTranslator(&translator);
        m_tray->show();
        TransactionObserverController observer(m_tray.get());
        FakeTransactionController controller(1);
        observer.registerTransactionController(&controller);
        controller.wantObserver(true);
        ProgressDialog *window = observer.progressDialog(&controller);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Kept from before the failure text arrives, to show at the end that the text wrapped
        // instead of widening the window.
        const int width = window->width();
        controller.addStep(TransactionStep::Stop, {{"FailureCode0", "CCO_014"}, {"FailureCode1", "DTW_006"}});
        controller.finish();
        // Built while the translator is installed, so it is in the same language as the label.
        const QString expected = TransactionObserverController::failureText({"CCO_014", "DTW_006"});
        // Guards against comparing two untranslated texts. Every language other than "fr" is taken
        // as German here, so a new row needs its own word.
        QVERIFY(expected.contains(language == "fr" ? "mais" : "aber"));
        auto *text = window->findChild<QLabel *>("lblFinishText");
        QCOMPARE(text->text(), expected);
        QTRY_VERIFY(text->isVisible());
        QCoreApplication::removeTranslator(&translator);

        // Once laid out and drawn: the width it was built with, the window within the screen,
        // the label within the window with room for every line of the text, and on the screen
        // the text's white letters (searched from the label's left edge to past the window's
        // right one) all inside the label, at least the three lines the text has.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Letters do not fill their lines to the top and bottom, so four fifths of three line
        // heights is enough: a font height of 15 gives 45 * 4 / 5 = 36 pixels.
        const int lines = 3 * text->fontMetrics().height() * 4 / 5;
        // Declared outside the lambda so that the failure message can report the last measurement.
        QRect frame, label, drawn;
        auto settled = [&]() {
            frame = window->frameGeometry();
            label = QRect(text->mapToGlobal(QPoint(0, 0)), text->size());
            // Reaches 30 pixels past the window's right edge, so letters drawn outside the label
            // are seen as well; the intersection keeps the band on the screen.
            const QRect band = QRect(label.topLeft(), QPoint(frame.right() + 30, label.bottom())) & screen;
            const QImage shot = screenRect(band);
            // Emptied on each attempt, since the loop only ever enlarges it; letters from an
            // earlier layout would otherwise stay in the box.
            drawn = QRect();
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    // Grows the bounding box of all pure white pixels, moved back to screen
                    // coordinates: pixel 5,3 of a band at 800,600 counts as 805,603.
                    if (exactly(shot.pixelColor(x, y), 255, 255, 255))
                        drawn |= QRect(band.left() + x, band.top() + y, 1, 1);
                }
            }
            // The height the wrapped text needs at the label's present width must not exceed the
            // label's height, or lines would be cut off. With no white pixel found the box has
            // height 0 and the attempt fails.
            return screen.contains(frame) && frame.contains(label)
                && text->heightForWidth(text->width()) <= text->height() && drawn.height() >= lines
                && label.contains(drawn);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            settled(),
            qPrintable(QStringLiteral("window %1,%2 %3x%4, label %5,%6 %7x%8 needing %9, text drawn at %10,%11 %12x%13")
                           .arg(frame.x())
                           .arg(frame.y())
                           .arg(frame.width())
                           .arg(frame.height())
                           .arg(label.x())
                           .arg(label.y())
                           .arg(label.width())
                           .arg(label.height())
                           .arg(text->heightForWidth(text->width()))
                           .arg(drawn.x())
                           .arg(drawn.y())
                           .arg(drawn.width())
                           .arg(drawn.height())),
            5000);
        QCOMPARE(window->width(), width);
    }
};

FERROW_XSESSION_TEST_MAIN(TestTrayWindows)
#include "tst_traywindows.moc"
