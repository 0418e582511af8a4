/*
 * Checks the progress window of a transaction, from how it is built to how it closes and deletes
 * itself. The tests build a ProgressDialog of their own and judge it mainly through its child
 * widgets, which they find by object name. The outcome tests show the window first, because
 * isVisible() on a child is false while its window is hidden; then they report success or failure
 * and look at the texts, the size and the closing.
 */
#include "tests/support/testmain.h"
#include "ui/progressdialog.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QTranslator>

class TestProgressDialog : public QObject
{
    Q_OBJECT

    template<typename T> static T *child(ProgressDialog &dialog, const char *name)
    {
        // Null when no child has both this name and this type. Callers dereference the result
        // directly, so a renamed widget crashes the test instead of failing a check.
        return dialog.findChild<T *>(QString::fromLatin1(name));
    }

private slots:
    void form()
    {
        ProgressDialog dialog(4711);
        QCOMPARE(dialog.objectName(), QStringLiteral("ProgressDialog"));
        QCOMPARE(dialog.transactionId(), 4711);
        QCOMPARE(dialog.property("transactionId").toInt(), 4711);
        QCOMPARE(dialog.size(), QSize(310, 85));
        // Masking out the window type bits leaves the hints alone to be compared; isWindow() below
        // covers the type.
        QCOMPARE(dialog.windowFlags() & ~Qt::WindowType_Mask, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        QVERIFY(dialog.isWindow());
        QVERIFY(!dialog.isModal());
        QVERIFY(dialog.windowTitle().isEmpty());
        QCOMPARE(child<QLabel>(dialog, "lblTID")->text(), QStringLiteral("TID:"));
        QCOMPARE(child<QLabel>(dialog, "lblTIDValue")->text(), QStringLiteral("4711"));
        QCOMPARE(child<QLabel>(dialog, "lblTIDValue")->font().family(), QStringLiteral("Helvetica"));
        QVERIFY(child<QLabel>(dialog, "lblTIDValue")->font().bold());
        QCOMPARE(child<QLabel>(dialog, "lblProgressText")->text(), QStringLiteral("Do not unplug your Tavrin."));
        QCOMPARE(child<QFrame>(dialog, "pnlHeader")->styleSheet(), QStringLiteral("background: rgb(175, 175, 175)"));
        QCOMPARE(child<QFrame>(dialog, "pnlHeader")->maximumHeight(), 18);
        QCOMPARE(dialog.palette().color(QPalette::Active, QPalette::Window), QColor(125, 125, 125));
        QCOMPARE(dialog.palette().color(QPalette::Disabled, QPalette::WindowText), QColor(118, 116, 108));
        QVERIFY(dialog.styleSheet().contains(QStringLiteral("border: 1px solid #000000;")));
        // The dialog is not shown here, so isVisible() would be false for both panels; isHidden()
        // tells which one was hidden explicitly.
        QVERIFY(child<QFrame>(dialog, "pnlFinished")->isHidden());
        QVERIFY(!child<QFrame>(dialog, "pnlProgress")->isHidden());
        QProgressBar *bar = child<QProgressBar>(dialog, "progress");
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(child<QLabel>(dialog, "lblSpinner")->pixmap(Qt::ReturnByValue).width(), 34);
    }

    void progressOutsideTheRangeIsIgnored()
    {
        ProgressDialog dialog(1);
        QProgressBar *bar = dialog.findChild<QProgressBar *>("progress");
        // 30 differs from both limits of the bar, so clamping would show as well: 150 would turn
        // into 100 and -1 into 0.
        dialog.setCurrentProgress(30);
        QCOMPARE(bar->value(), 30);
        dialog.setCurrentProgress(150);
        QCOMPARE(bar->value(), 30);
        dialog.setCurrentProgress(-1);
        QCOMPARE(bar->value(), 30);
    }

    void spinnerStartsWithTheSecondFrame()
    {
        ProgressDialog dialog(1);
        // Pixmaps loaded twice differ in key; compare the pictures.
        auto shownImage = [&dialog]() {
            return dialog.findChild<QLabel *>("lblSpinner")->pixmap(Qt::ReturnByValue).toImage();
        };
        auto frame = [&dialog](int i) {
            return dialog.loadScaledImage(QStringLiteral(":/Images/VelotideExpress_Active_%1.png").arg(i)).toImage();
        };
        // The index counts from zero and the picture files from one: index 1 is the picture
        // numbered 2.
        QCOMPARE(dialog.spinFrameIndex(), 1);
        QCOMPARE(shownImage(), frame(2));
        for (int expected : {3, 4, 1, 2}) {
            QVERIFY(QMetaObject::invokeMethod(&dialog, "advanceSpinImage"));
            QCOMPARE(shownImage(), frame(expected));
        }
        // If neighbouring pictures were the same, the comparisons above could pass with the wrong
        // frame shown.
        QVERIFY(frame(1) != frame(2));
    }

    void outcomes_data()
    {
        QTest::addColumn<bool>("success");
        QTest::newRow("success") << true;
        QTest::newRow("failure") << false;
    }
    void outcomes()
    {
        QFETCH(bool, success);
        // The dialog deletes itself after closing, so it lives on the heap and a QPointer watches
        // it, turning null when it goes.
        QPointer<ProgressDialog> dialog = new ProgressDialog(12);
        // Long enough to look and short enough to wait for: after 100 ms the window must still be
        // there, then it has 3 s to go.
        dialog->setCloseDelay(200);
        dialog->show();
        QVERIFY(!dialog->hasOutcome());
        if (success)
            dialog->transactionSuccessful(QStringLiteral("all well"));
        else
            dialog->transactionFailed(QStringLiteral("Codes: E1"));
        QVERIFY(dialog->hasOutcome());
        QCOMPARE(dialog->findChild<QLabel *>("lblFinishText")->text(),
                 success ? QStringLiteral("all well") : QStringLiteral("Codes: E1"));
        QCOMPARE(dialog->findChild<QLabel *>("lblFinishSuccess")->isVisible(), success);
        QCOMPARE(dialog->findChild<QLabel *>("lblFinishError")->isVisible(), !success);
        QVERIFY(!dialog->findChild<QFrame *>("pnlProgress")->isVisible());
        QVERIFY(dialog->findChild<QFrame *>("pnlFinished")->isVisible());
        QCOMPARE(dialog->size(), QSize(310, 85));
        // Closed and deleted after the (shortened) delay.
        QTest::qWait(100);
        QVERIFY(dialog && dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 3000);
    }

    // A text longer than a line wraps inside the width the window was built with; the window
    // grows down as far as the lines need and no further.
    void aLongOutcomeWrapsInsideTheWidth()
    {
        ProgressDialog dialog(1);
        dialog.show();
        // The text has two line breaks of its own, so it needs more height than the 85 the window
        // starts with, while the width has to stay 310.
        const QString text = QStringLiteral("Le Tavrin a terminé son travail, mais\r\nune erreur s'est produite.\r\n"
                                            "Codes : CCO_014,DTW_006,DTW_001,DTW_008");
        dialog.transactionFailed(text);
        auto *label = dialog.findChild<QLabel *>("lblFinishText");
        QCOMPARE(label->text(), text);
        QCOMPARE(dialog.width(), 310);
        QVERIFY(dialog.height() > 85);
        // Laid out from the event loop.
        QTRY_VERIFY2(
            label->heightForWidth(label->width()) <= label->height(),
            qPrintable(
                QStringLiteral("needs %1, has %2").arg(label->heightForWidth(label->width())).arg(label->height())));
        // Mapped to the dialog's coordinates, so a label that got its height by spilling over the
        // window's edge is caught.
        QVERIFY(dialog.rect().contains(QRect(label->mapTo(&dialog, QPoint(0, 0)), label->size())));
    }

    void closeDelayDefault()
    {
        ProgressDialog dialog(1);
        // Milliseconds: the window stays for 20 seconds unless told otherwise.
        QCOMPARE(dialog.closeDelay(), 20000);
    }
};

FERROW_TEST_MAIN(TestProgressDialog)
#include "tst_progressdialog.moc"
