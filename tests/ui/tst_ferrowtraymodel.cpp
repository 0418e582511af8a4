/*
 * Exercises the model behind the tray without a tray: its device and activity lists, the opening
 * of the data folder, its single windows and the question asked on exit. Most tests make a model
 * of their own, call it directly and watch its signals with spies. The window and exit tests also
 * need a running event loop, since dialogs close and answers arrive through it. The exit test has
 * to stay last, because its final row tells the application to quit.
 */
#include "core/ferrowsettings.h"
#include "platform/datafolder.h"
#include "tests/support/desktopopenerstub.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "ui/aboutdialog.h"
#include "ui/ferrowtraymodel.h"
#include "ui/loggerview.h"
#include "ui/optionsdialog.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

class TestFerrowTrayModel : public QObject
{
    Q_OBJECT

    // Runs exit() inside an event loop of our own and answers its question with `answer`;
    // returns whether the application was told to quit (the loop ended by quit, not by the guard).
    bool runExit(FerrowTrayModel &model, const std::function<void(QMessageBox *)> &answer, int *boxWidth = nullptr)
    {
        // The test object is the connection's context, which is what lets disconnect(this) below
        // remove it. The zero timer puts the answer off until the signal's emission is over and an
        // event loop runs again; with the box as its context, it does not fire if the box is gone
        // by then.
        connect(&model, &FerrowTrayModel::exitQuestionShown, this, [&](QMessageBox *box) {
            QTimer::singleShot(0, box, [box, answer, boxWidth]() {
                if (boxWidth)
                    *boxWidth = box->width();
                answer(box);
            });
        });
        QEventLoop loop;
        bool quitAsked = false;
        // The loop is the context, so this connection, with its reference to quitAsked, ends with
        // this call.
        connect(qApp, &QCoreApplication::aboutToQuit, &loop, [&]() { quitAsked = true; });
        QTimer::singleShot(0, &model, &FerrowTrayModel::exit);
        // exit() returns into this loop; without a quit it is ended here, with code 7.
        QTimer::singleShot(500, &loop, [&loop]() { loop.exit(7); });
        const int code = loop.exec();
        // The handler holds `answer` by reference, so it must not stay connected once this
        // function has returned.
        model.disconnect(this);
        // With "No" nothing ends the loop until the guard does: the code is 7, quitAsked is false
        // and the result is false. A quit ends the loop earlier with another code, and the result
        // is true.
        return code != 7 || quitAsked;
    }

private slots:
    void devicesAndActivities_data()
    {
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("expectedItems");
        // Counts the operations that change a list, not the calls: "+A", "-A", "-A" gives 2, as
        // the second removal finds nothing.
        QTest::addColumn<int>("expectedSignals");
        // +id adds, -id removes; the table's items end in the order they were added.
        QTest::newRow("a device added twice") << QStringList{"+A", "+A"} << QStringList{"A"} << 1;
        QTest::newRow("an absent id removed") << QStringList{"-B"} << QStringList{} << 0;
        QTest::newRow("added, removed, removed again") << QStringList{"+A", "-A", "-A"} << QStringList{} << 2;
        // All five operations change the list, hence five signals. Removing A closes the gap and D
        // goes to the end, leaving C, B, D.
        QTest::newRow("insertion order kept")
            << QStringList{"+C", "+A", "+B", "-A", "+D"} << QStringList{"C", "B", "D"} << 5;
    }
    void devicesAndActivities()
    {
        QFETCH(QStringList, operations);
        QFETCH(QStringList, expectedItems);
        QFETCH(int, expectedSignals);

        FerrowTrayModel model;
        QSignalSpy deviceSignals(&model, &FerrowTrayModel::devicesChanged);
        QSignalSpy activitySignals(&model, &FerrowTrayModel::activitiesChanged);
        // Each operation goes to the devices and to the activities under the same id, so one
        // expected list and one signal count serve for both.
        for (const QString &operation : operations) {
            const QString id = operation.mid(1);
            if (operation.startsWith('+')) {
                model.addDevice(id, QStringLiteral("name ") + id);
                model.addActiviy(QStringLiteral("Transaction"), id);
            } else {
                model.removeDevice(id);
                model.removeActiviy(QStringLiteral("Transaction"), id);
            }
        }
        QStringList devices, activities;
        for (const FerrowTrayDeviceItem &item : model.devices())
            devices << item.id;
        for (const FerrowTrayActivityItem &item : model.activities()) {
            QCOMPARE(item.type, QStringLiteral("Transaction"));
            activities << item.id;
        }
        QCOMPARE(devices, expectedItems);
        QCOMPARE(activities, expectedItems);
        QCOMPARE(deviceSignals.count(), expectedSignals);
        QCOMPARE(activitySignals.count(), expectedSignals);
        // A spy that recorded nothing has no last() to read.
        if (expectedSignals > 0) {
            // Each signal carries the whole list as it is after the change.
            const auto last = deviceSignals.last().at(0).value<QList<FerrowTrayDeviceItem>>();
            QCOMPARE(last.size(), expectedItems.size());
        }
    }

    void secondAddKeepsTheFirstName()
    {
        FerrowTrayModel model;
        model.addDevice(QStringLiteral("E1"), QStringLiteral("first"));
        // A known ESN is ignored whole: the entry is neither doubled nor renamed.
        model.addDevice(QStringLiteral("E1"), QStringLiteral("second"));
        QCOMPARE(model.devices().size(), 1);
        QCOMPARE(model.devices().first().name, QStringLiteral("first"));
    }

    void activityKeyAndAddedTwiceRemovedOnce()
    {
        QCOMPARE(FerrowTrayModel::activityKey(QStringLiteral("Transaction"), QStringLiteral("42")),
                 QStringLiteral("Transaction:42"));
        FerrowTrayModel model;
        QSignalSpy spy(&model, &FerrowTrayModel::activitiesChanged);
        model.addActiviy(QStringLiteral("Transaction"), QStringLiteral("7"));
        model.addActiviy(QStringLiteral("Transaction"), QStringLiteral("7"));
        // Adds are not counted, so one removal undoes both. The spy sees two signals, one for the
        // first add and one for the removal.
        model.removeActiviy(QStringLiteral("Transaction"), QStringLiteral("7"));
        QVERIFY(model.activities().isEmpty());
        QCOMPARE(spy.count(), 2);
    }

    // The desktop's opener gets the folder; when it cannot open it, or there is none, the user
    // is told where the folder is.
    void dataFolderGoesToTheDesktop_data()
    {
        QTest::addColumn<bool>("withOpener");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("told");
        QTest::newRow("an opener that opens it") << true << 0 << false;
        QTest::newRow("an opener with no method for folders") << true << 3 << true;
        // The exit code plays no part in this row: with PATH pointing at an empty folder, the stub
        // is not to be called.
        QTest::newRow("no opener at all") << false << 0 << true;
    }

    void dataFolderGoesToTheDesktop()
    {
        QFETCH(bool, withOpener);
        QFETCH(int, exitCode);
        QFETCH(bool, told);
        DesktopOpenerStub desktop(exitCode);
        QVERIFY(desktop.isValid());
        // Read after the stub is made, so what is put back is the PATH in force with the stub in
        // place.
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir empty;
        if (!withOpener)
            qputenv("PATH", QFile::encodeName(empty.path()));
        // Runs on every way out, including the early return of a failed check, so a later test
        // does not inherit the empty PATH. Declared after the stub, it also runs before the stub
        // is destroyed.
        const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });
        // Registered before the spy is made, so that the spy can store the signal's box pointer in
        // a QVariant.
        qRegisterMetaType<QMessageBox *>();
        FerrowTrayModel model;
        QSignalSpy toldSpy(&model, &FerrowTrayModel::dataFolderNotOpened);
        // Must exist before the call below, whose warning it is to catch.
        MessageCapture capture;
        model.openDataFolder();
        // Done once the opener ended and was let go.
        QTRY_VERIFY_WITH_TIMEOUT(model.findChildren<QProcess *>().isEmpty(), 20000);
        QCOMPARE(desktop.wasCalled(), withOpener);
        QCOMPARE(toldSpy.count(), told ? 1 : 0);
        const QString folder = DataFolder::appDataFolder();
        QVERIFY(QFileInfo(folder).isDir());
        if (told) {
            auto *box = toldSpy.at(0).at(0).value<QMessageBox *>();
            QVERIFY(box);
            QVERIFY2(box->text().contains(folder), qPrintable(box->text()));
            QVERIFY(capture.contains(QStringLiteral("FerrowTrayModel: could not open the data folder")));
            // Closed here so that the box does not stay open into the tests that follow.
            box->close();
        }
    }

    // Each window of the menu once at most: a second choice brings the open one forward where it
    // is; closed, it comes back as a new window, centred on the available area.
    void singleWindows_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("options") << 0;
        QTest::newRow("about") << 1;
        QTest::newRow("log") << 2;
    }
    void singleWindows()
    {
        QFETCH(int, which);
        // Declared before the model, which holds a pointer to it, and so destroyed after it.
        FerrowSettings settings;
        FerrowTrayModel model(nullptr, nullptr, &settings);
        auto open = [&]() {
            if (which == 0)
                model.openOptions();
            else if (which == 1)
                model.openAbout();
            else
                model.openLoggingDialog();
        };
        auto current = [&]() -> QDialog * {
            return which == 0 ? model.optionsDialog() : which == 1 ? model.aboutDialog() : model.loggingDialog();
        };
        QVERIFY(!current());
        open();
        // A QPointer turns null when the dialog is deleted, which is how the test tells a
        // destroyed window from one that is merely hidden.
        QPointer<QDialog> first = current();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QVERIFY(!first->parent());
        if (which == 0)
            QVERIFY(qobject_cast<OptionsDialog *>(first));
        else if (which == 1)
            QVERIFY(qobject_cast<AboutDialog *>(first));
        else
            QVERIFY(qobject_cast<LoggerView *>(first));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(first->pos(), SingleDialog::centredPosition(area, first->size()));

        // Moves the window off centre, so that a second open() that centred it again, or made a
        // new one, would show.
        first->move(first->pos() + QPoint(13, 17));
        const QPoint moved = first->pos();
        open();
        QCOMPARE(current(), first.data());
        QCOMPARE(first->pos(), moved);

        first->reject();
        // Waits for the deletion, not just the closing; only then does the model have to make a
        // new window.
        QTRY_VERIFY(!first);
        QVERIFY(!current());
        open();
        QVERIFY(current());
        // The new window is centred again and does not take over the place the first one was moved
        // to.
        QCOMPARE(current()->pos(), SingleDialog::centredPosition(area, current()->size()));
        current()->reject();
        QTRY_VERIFY(!current());
    }

    // The last test function (see its table).
    void exitAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("quits");
        QTest::newRow("No") << "No" << false;
        QTest::newRow("Escape") << "Escape" << false;
        // Last of all: once the application is told to quit, no event loop of this process runs
        // again.
        QTest::newRow("Yes") << "Yes" << true;
    }
    void exitAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, quits);
        FerrowTrayModel model;
        int width = 0;
        QString informative;
        // runExit() returns only after its loop has ended, so the lambda may safely write to these
        // locals by reference.
        const bool quit = runExit(
            model,
            [&](QMessageBox *box) {
                informative = box->informativeText();
                QCOMPARE(box->icon(), QMessageBox::Question);
                QVERIFY(box->text().isEmpty());
                // Escape goes in as a key press, to show that dismissing the box counts as "No".
                if (answer == "No")
                    box->button(QMessageBox::No)->click();
                else if (answer == "Yes")
                    box->button(QMessageBox::Yes)->click();
                else
                    QTest::keyClick(box, Qt::Key_Escape);
            },
            &width);
        QCOMPARE(quit, quits);
        // The width stays 0 if the box was never shown, so this check also covers the question not
        // being asked.
        QVERIFY2(width >= FerrowTrayModel::ExitBoxMinimumWidth, qPrintable(QString::number(width)));
        QVERIFY(informative.startsWith(QStringLiteral("<b>Velotide Express</b> allows your Tavrin")));
        QVERIFY(informative.endsWith(QStringLiteral("Are you sure you want to exit?")));
    }
};

FERROW_TEST_MAIN(TestFerrowTrayModel)
#include "tst_ferrowtraymodel.moc"
