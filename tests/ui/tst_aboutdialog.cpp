/*
 * Checks the about box against fixed values: version line, size, label places, texts, links and
 * icon. Each test builds its own dialog and finds the labels by object name through one shared
 * helper. The application version is state of the whole process: it is set once before the first
 * test, and the test that changes it puts it back for those that follow. The link test also
 * replaces the desktop's handler for https links for a moment, with a recorder that must stay
 * empty.
 */
#include "tests/support/testmain.h"
#include "ui/aboutdialog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>

// Stands in for the desktop: records every https link handed to it.
class LinkRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Called by its name, given as the string "open" to setUrlHandler, so it has to stay a slot
    // taking one QUrl.
    void open(const QUrl &url) { opened << url; }
};

class TestAboutDialog : public QObject
{
    Q_OBJECT

    static QLabel *label(QWidget *dialog, const char *name)
    {
        // Gives null when the dialog has no label of that name; the geometry test checks for this
        // before it uses the result.
        return dialog->findChild<QLabel *>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("1.5.60")); }

    void showsTheApplicationVersion()
    {
        AboutDialog dialog;
        QCOMPARE(label(&dialog, "lblVersion")->text(), QStringLiteral("Version: 1.5.60"));
        // A second dialog after a change of version shows that the text follows the application's
        // version and is no constant of the form.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.1"));
        AboutDialog later;
        QCOMPARE(label(&later, "lblVersion")->text(), QStringLiteral("Version: 2.0.1"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.5.60"));
    }

    void isFixedAt520By190()
    {
        AboutDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.size(), QSize(520, 190));
        QCOMPARE(dialog.minimumSize(), QSize(520, 190));
        QCOMPARE(dialog.maximumSize(), QSize(520, 190));
        // Qt holds a resize within the minimum and maximum size, so 800 by 400 ends as 520 by 190
        // again.
        dialog.resize(800, 400);
        QCOMPARE(dialog.size(), QSize(520, 190));
        QVERIFY(!dialog.isSizeGripEnabled());
        QVERIFY(!dialog.isModal());
        QVERIFY(dialog.windowFlags() & Qt::CustomizeWindowHint);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("About Velotide Express"));
    }

    void labelsStandWhereTheFormPutsThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        // Each rectangle is x, y, width, height within the dialog. The notice, for one, is centred
        // in the 520 pixels: 140 + 240 + 140.
        QTest::newRow("icon") << "lblIcon" << QRect(10, 10, 64, 64);
        QTest::newRow("technologies") << "lblTechnologies" << QRect(30, 100, 371, 61);
        QTest::newRow("description") << "lblDescription" << QRect(84, 10, 421, 51);
        QTest::newRow("technologies heading") << "lblTechnologiesLabel" << QRect(15, 84, 401, 16);
        QTest::newRow("notice") << "lblCopyright" << QRect(140, 170, 240, 20);
        QTest::newRow("version") << "lblVersion" << QRect(390, 170, 121, 20);
    }

    void labelsStandWhereTheFormPutsThem()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        AboutDialog dialog;
        QLabel *widget = label(&dialog, name.toLatin1().constData());
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
        // A geometry counts from the parent's corner, so the numbers above mean a place in the
        // dialog only if the dialog is the direct parent.
        QCOMPARE(widget->parentWidget(), &dialog);
    }

    void texts()
    {
        AboutDialog dialog;
        QCOMPARE(label(&dialog, "lblDescription")->text(),
                 QStringLiteral("Velotide Express allows your Tavrin to talk with the Pelgrid website."));
        QCOMPARE(label(&dialog, "lblTechnologiesLabel")->text(),
                 QStringLiteral("Velotide Express uses the following technologies:"));
        QCOMPARE(label(&dialog, "lblCopyright")->text(), QStringLiteral("© Morvane"));
        QCOMPARE(label(&dialog, "lblCopyright")->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
        QVERIFY(label(&dialog, "lblDescription")->wordWrap());
        QCOMPARE(label(&dialog, "lblDescription")->font().pointSize(), 14);
        QVERIFY(label(&dialog, "lblDescription")->font().bold());
    }

    // One paragraph per library this build uses: the name and its home page as an underlined
    // link, which the box does not open.
    void theTechnologyListNamesWhatThisBuildUses()
    {
        AboutDialog dialog;
        QLabel *list = label(&dialog, "lblTechnologies");
        QCOMPARE(list->textFormat(), Qt::AutoText);
        // With AutoText the label itself decides whether its text is HTML, by this same test; were
        // it false, the tags would show as text.
        QVERIFY(Qt::mightBeRichText(list->text()));
        QTextDocument document;
        // Parsed as a document, so that the checks below see paragraphs and character formats and
        // do not depend on how the markup is written.
        document.setHtml(list->text());
        QCOMPARE(document.toPlainText(),
                 QStringLiteral("Qt (https://www.qt.io)\nlibusb (https://libusb.info)\n"
                                "hidapi (https://github.com/libusb/hidapi)"));
        QCOMPARE(document.blockCount(), 3);
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            bool sawLink = false;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                // A paragraph splits into fragments where the format changes: the name with its
                // opening bracket, the address, the closing bracket. Only the address is an
                // anchor.
                if (!format.isAnchor())
                    continue;
                sawLink = true;
                QCOMPARE(format.anchorHref(), it.fragment().text());
                QVERIFY(format.fontUnderline());
                QCOMPARE(format.foreground().color(), QColor(0, 0, 255));
            }
            QVERIFY2(sawLink, qPrintable(block.text()));
        }
        for (const char *unused : {"QJson", "qextserialport", "Prototype"})
            QVERIFY(!list->text().contains(QLatin1String(unused)));
        QVERIFY(!list->openExternalLinks());
        LinkRecorder desktop;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &desktop, "open");
        // With openExternalLinks off the label only emits this signal on a click. Emitting it by
        // hand shows whether anything connected to it passes the link on to the desktop.
        emit list->linkActivated(QStringLiteral("https://www.qt.io"));
        QCoreApplication::processEvents();
        // Taken off before the check, because a failing QVERIFY leaves the function at once and
        // the handler would stay set.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QVERIFY(desktop.opened.isEmpty());
    }

    void theIconIsTheBusyTrayBadge()
    {
        AboutDialog dialog;
        QLabel *icon = label(&dialog, "lblIcon");
        QVERIFY(icon->hasScaledContents());
        // The pixmap is twice the label's 64 pixels each way; the scaled contents checked above
        // bring it down to fit.
        QCOMPARE(icon->pixmap(Qt::ReturnByValue).size(), QSize(128, 128));
        const QImage drawn = icon->grab().toImage();
        // Sampled by fractions of the grabbed image, halfway across and a quarter down, so the
        // point stays the same at another device pixel ratio.
        const QColor centre = drawn.pixelColor(drawn.width() / 2, drawn.height() / 4);
        QVERIFY2(centre.blue() > centre.red() + 80 && centre.blue() > centre.green() + 40, qPrintable(centre.name()));
    }
};

FERROW_TEST_MAIN(TestAboutDialog)
#include "tst_aboutdialog.moc"
