/*
 * Checks that a SingleDialog keeps one window at a time and centres it in the screen's available
 * area. The factory given to it counts its calls: open() runs it when there is no window and
 * otherwise returns the existing one, centred again only if it was hidden. A window still alive at
 * the end of a test is deleted there, since it has no parent. The window tests take their expected
 * position from centredPosition(), whose arithmetic is checked separately with fixed numbers.
 */
#include "tests/support/testmain.h"
#include "ui/singledialog.h"

#include <QScreen>

class TestSingleDialog : public QObject
{
    Q_OBJECT

    static QDialog *makeDialog(int *made)
    {
        ++*made;
        auto *dialog = new QDialog;
        dialog->setFixedSize(301, 200);
        return dialog;
    }

    static QPoint expectedCentre(QWidget *dialog)
    {
        return SingleDialog::centredPosition(QGuiApplication::primaryScreen()->availableGeometry(), dialog->size());
    }

private slots:
    void centredPosition_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("topLeft");
        // Centre pixel ((left + right) / 2, (top + bottom) / 2), right and bottom being the last
        // column and row; halves truncate toward zero.
        QTest::newRow("even area, even window") << QRect(0, 0, 800, 600) << QSize(200, 100) << QPoint(299, 249);
        // Right is 799, so the centre column is 799 / 2 = 399; half of 201 truncates to 100 and
        // the left edge is 299, the same as for a width of 200.
        QTest::newRow("odd window") << QRect(0, 0, 800, 600) << QSize(201, 101) << QPoint(299, 249);
        QTest::newRow("odd area") << QRect(0, 0, 801, 601) << QSize(200, 100) << QPoint(300, 250);
        // The area's offset counts: bottom is 32 + 992 - 1 = 1023, the centre row (32 + 1023) / 2
        // = 527, and 527 - 95 = 432.
        QTest::newRow("area below a top panel") << QRect(0, 32, 1280, 992) << QSize(520, 190) << QPoint(379, 432);
        QTest::newRow("area right of a side panel") << QRect(64, 0, 1216, 1024) << QSize(359, 574) << QPoint(492, 224);
        // Nothing is clamped to the area: 399 / 2 - 300 = 199 - 300 = -101, so the window
        // overhangs it.
        QTest::newRow("window larger than the area") << QRect(0, 0, 400, 300) << QSize(600, 500) << QPoint(-101, -101);
    }

    void centredPosition()
    {
        QFETCH(QRect, area);
        QFETCH(QSize, size);
        QFETCH(QPoint, topLeft);
        QCOMPARE(SingleDialog::centredPosition(area, size), topLeft);
    }

    void opensOneWindowAndBringsItForwardWhereItIs()
    {
        int made = 0;
        SingleDialog single([&made] { return makeDialog(&made); });
        QVERIFY(!single.dialog());
        QDialog *first = single.open();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QVERIFY(!first->parent());
        QCOMPARE(first->pos(), expectedCentre(first));

        // Moved by the user, then asked for again: the same window, where the user left it.
        first->move(10, 20);
        QCOMPARE(single.open(), first);
        QCOMPARE(made, 1);
        QCOMPARE(first->pos(), QPoint(10, 20));
        delete first;
    }

    void aFinishedWindowGoesAndComesBackNewAndCentred()
    {
        int made = 0;
        SingleDialog single([&made] { return makeDialog(&made); });
        QPointer<QDialog> first = single.open();
        first->move(10, 20);
        first->reject();
        // The deletion may need the event loop, so the check retries.
        QTRY_VERIFY(first.isNull());
        QVERIFY(!single.dialog());

        QDialog *second = single.open();
        QCOMPARE(made, 2);
        QVERIFY(second->isVisible());
        QCOMPARE(second->pos(), expectedCentre(second));
        delete second;
    }

    void aHiddenWindowIsShownCentredAgain()
    {
        int made = 0;
        SingleDialog single([&made] { return makeDialog(&made); });
        QDialog *dialog = single.open();
        dialog->move(5, 5);
        dialog->hide();
        QCOMPARE(single.open(), dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->pos(), expectedCentre(dialog));
        delete dialog;
    }

    void aFactoryThatMakesNothingOpensNothing()
    {
        SingleDialog single([] { return static_cast<QDialog *>(nullptr); });
        QVERIFY(!single.open());
        // A null dialog has to be accepted; getting past this call is the check.
        SingleDialog::ensureDialog(nullptr);
    }
};

FERROW_TEST_MAIN(TestSingleDialog)
#include "tst_singledialog.moc"
