/*
 * Checks the tray's icon, menus and balloons by changing a model and looking at what the tray
 * shows in response. The settings, the model and the tray are built anew for each test function
 * and data row. The tests add or remove devices and activities in the model, or flip the
 * diagnostic setting, then read the result back from the tray. The animation is mostly stepped by
 * hand, so the order of the pictures does not depend on timing.
 */
#include "core/ferrowsettings.h"
#include "tests/support/testmain.h"
#include "ui/ferrowtray.h"
#include "ui/ferrowtraymodel.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <memory>

class TestFerrowTray : public QObject
{
    Q_OBJECT

    std::unique_ptr<FerrowSettings> m_settings;
    std::unique_ptr<FerrowTrayModel> m_model;
    std::unique_ptr<FerrowTray> m_tray;

    // Icons are compared by cacheKey(), which copies of a QIcon share, because QIcon has no
    // equality operator.
    qint64 shown() const { return m_tray->currentIcon().cacheKey(); }
    // Calls the timer's handler by name, without waiting for the timer. The tray lives in this
    // thread, so the call has finished when tick() returns; a name the meta-object does not know
    // makes invokeMethod() return false and fails the test.
    void tick() { QVERIFY(QMetaObject::invokeMethod(m_tray.get(), "animationTimerTimeOut")); }
    QStringList deviceEntries() const
    {
        QStringList entries;
        for (QAction *action : m_tray->devicesMenu()->actions())
            entries << action->text();
        return entries;
    }

private slots:
    void init()
    {
        m_settings = std::make_unique<FerrowSettings>();
        m_model = std::make_unique<FerrowTrayModel>(nullptr, nullptr, m_settings.get());
        m_tray = std::make_unique<FerrowTray>(m_model.get(), nullptr, m_settings.get());
    }
    void cleanup()
    {
        // The tray was given plain pointers to the model and the settings, and the model one to
        // the settings, so they go in the reverse of the order init() made them.
        m_tray.reset();
        m_model.reset();
        m_settings.reset();
    }

    void imagesAndMenu()
    {
        QVERIFY(!m_tray->inactiveIcon().isNull());
        QVERIFY(!m_tray->activeIcon().isNull());
        QCOMPARE(m_tray->animationFrames().size(), 4);
        // value(0) gives an invalid QSize when the icon lists no sizes, so an empty icon fails the
        // comparison instead of reading past the list.
        QCOMPARE(m_tray->inactiveIcon().availableSizes().value(0), QSize(128, 128));
        QVERIFY(!m_tray->trayIcon()->isVisible());
        QVERIFY(m_tray->trayIcon()->toolTip().isEmpty());
        QCOMPARE(m_tray->trayIcon()->contextMenu(), m_tray->menu());

        QStringList texts;
        // Separators are written as "-", so a single comparison covers the entries, their order
        // and their grouping.
        for (QAction *action : m_tray->menu()->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(
            texts,
            (QStringList{"Tavrins (0)", "-", "&Options", "&Open Data Folder", "&Diagnostics", "-", "&About", "&Exit"}));
        QCOMPARE(m_tray->diagnosticsMenu()->actions().size(), 1);
        QCOMPARE(m_tray->diagnosticsMenu()->actions().first()->text(), QStringLiteral("Show &Log Output"));
        QVERIFY(deviceEntries().isEmpty());

        m_tray->show();
        QVERIFY(m_tray->trayIcon()->isVisible());
        m_tray->hide();
        QVERIFY(!m_tray->trayIcon()->isVisible());
    }

    void iconFollowsDevicesAndActivities_data()
    {
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing: grey") << QStringList{} << "inactive";
        QTest::newRow("a device: blue") << QStringList{"+dev"} << "active";
        QTest::newRow("a device gone: grey") << QStringList{"+dev", "-dev"} << "inactive";
        QTest::newRow("activity: animating") << QStringList{"+act"} << "animating";
        QTest::newRow("activity over with a device: blue") << QStringList{"+dev", "+act", "-act"} << "active";
        QTest::newRow("last activity over with no device: grey")
            << QStringList{"+act", "+act2", "-act", "-act2"} << "inactive";
        // The activity outranks the device: losing the device must not turn the icon grey while
        // something is still running.
        QTest::newRow("device gone while animating") << QStringList{"+dev", "+act", "-dev"} << "animating";
    }
    void iconFollowsDevicesAndActivities()
    {
        QFETCH(QStringList, operations);
        QFETCH(QString, expected);
        // The first character says add or remove and the rest says what. "+act2" gives add = true
        // and what = "act2", which becomes the activity's id; "dev" stands for the one device
        // ESN1.
        for (const QString &operation : operations) {
            const QString what = operation.mid(1);
            const bool add = operation.startsWith('+');
            if (what == "dev")
                add ? m_model->addDevice("ESN1", QString()) : m_model->removeDevice("ESN1");
            else
                add ? m_model->addActiviy("Transaction", what) : m_model->removeActiviy("Transaction", what);
        }
        QCOMPARE(m_tray->isAnimating(), expected == "animating");
        // "animating" takes the else branch too: the turn starts on the active icon, and no event
        // loop has run since, so the timer has had no chance to put a frame there.
        if (expected == "inactive")
            QCOMPARE(shown(), m_tray->inactiveIcon().cacheKey());
        else
            QCOMPARE(shown(), m_tray->activeIcon().cacheKey());
    }

    void framesTurnInOrder()
    {
        const QList<QIcon> frames = m_tray->animationFrames();
        m_model->addActiviy("Transaction", "1");
        QVERIFY(m_tray->isAnimating());
        QCOMPARE(shown(), m_tray->activeIcon().cacheKey());
        // Four frames and five ticks: the last one checks that the turn wraps from frame 3 to
        // frame 0.
        for (int i : {0, 1, 2, 3, 0}) {
            tick();
            QCOMPARE(shown(), frames.at(i).cacheKey());
        }
        // A second activity does not restart the turn.
        m_model->addActiviy("Transaction", "2");
        QCOMPARE(shown(), frames.at(0).cacheKey());
        tick();
        QCOMPARE(shown(), frames.at(1).cacheKey());
        // Stopped and started again: the active icon first, then the frame after the last shown.
        m_model->removeActiviy("Transaction", "1");
        m_model->removeActiviy("Transaction", "2");
        QVERIFY(!m_tray->isAnimating());
        m_model->addActiviy("Transaction", "3");
        QCOMPARE(shown(), m_tray->activeIcon().cacheKey());
        tick();
        // Frame 1 was the last one before the stop, so this tick gives frame 2. The timer then
        // needs two timeouts, to frame 3 and on to frame 0, to end the wait below.
        QCOMPARE(shown(), frames.at(2).cacheKey());
        // And the timer itself turns them, every 100 ms.
        QTRY_COMPARE_WITH_TIMEOUT(shown(), frames.at(0).cacheKey(), 2000);
    }

    void deviceSubmenu()
    {
        m_model->addDevice("ESN-B", QString());
        m_model->addDevice("ESN-A", "a name the tray does not show");
        QCOMPARE(m_tray->devicesMenu()->title(), QStringLiteral("Tavrins (2)"));
        // Entries keep the order of adding, B before A, and show the ESN, not the name given with
        // it.
        QCOMPARE(deviceEntries(), (QStringList{"ESN-B", "ESN-A"}));
        // Choosing a device does nothing: nothing is connected to it.
        m_tray->devicesMenu()->actions().first()->trigger();
        QVERIFY(!m_model->optionsDialog() && !m_model->aboutDialog() && !m_model->loggingDialog());
        m_model->removeDevice("ESN-B");
        QCOMPARE(m_tray->devicesMenu()->title(), QStringLiteral("Tavrins (1)"));
        QCOMPARE(deviceEntries(), QStringList{"ESN-A"});
    }

    void diagnosticsFollowsTheSettingLive()
    {
        // Whether a submenu is offered in its parent menu is the visibility of its menuAction();
        // the QMenu itself counts as visible only while it is popped up.
        QAction *diagnostics = m_tray->diagnosticsMenu()->menuAction();
        QVERIFY(!diagnostics->isVisible());
        m_settings->setInDiagnosticMode(true);
        QVERIFY(diagnostics->isVisible());
        m_settings->setInDiagnosticMode(false);
        QVERIFY(!diagnostics->isVisible());

        // A tray made while the mode is on shows it from the start.
        m_settings->setInDiagnosticMode(true);
        // Lives on the stack, so it is gone before cleanup() releases the model and the settings
        // it points to.
        FerrowTray second(m_model.get(), nullptr, m_settings.get());
        QVERIFY(second.diagnosticsMenu()->menuAction()->isVisible());
    }

    void balloons()
    {
        QSignalSpy spy(m_tray.get(), &FerrowTray::balloonShown);
        m_tray->showInformation("Title", "Information text");
        m_tray->showWarning("Title 2", "Warning text");
        QCOMPARE(spy.count(), 2);
        // The signal's arguments are the title, the text and the icon kind, in that order.
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("Information text"));
        QCOMPARE(spy.at(0).at(2).toInt(), int(QSystemTrayIcon::Information));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("Title 2"));
        QCOMPARE(spy.at(1).at(2).toInt(), int(QSystemTrayIcon::Warning));
    }

    void menuEntriesReachTheModel()
    {
        // The About entry opens the About box through the model; Exit is left to the model's test.
        QAction *about = nullptr;
        for (QAction *action : m_tray->menu()->actions()) {
            if (action->text() == QStringLiteral("&About"))
                about = action;
        }
        QVERIFY(about);
        about->trigger();
        QVERIFY(m_model->aboutDialog());
        QVERIFY(m_model->aboutDialog()->isVisible());
        m_model->aboutDialog()->reject();
        // Polled, because the model's pointer may clear only after the event loop has run.
        QTRY_VERIFY(!m_model->aboutDialog());
    }

    void leftClickOpensTheMenu()
    {
        // Emitting the icon's own signal stands in for a click, so no desktop tray has to deliver
        // one.
        emit m_tray->trayIcon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(m_tray->menu()->isVisible());
        // Hidden first, or the menu left over from the single click would fail the check after the
        // double click.
        m_tray->menu()->hide();
        emit m_tray->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        // Gives a menu that opens late the time to appear; checking at once would pass too early.
        QTest::qWait(50);
        QVERIFY(!m_tray->menu()->isVisible());
    }
};

FERROW_TEST_MAIN(TestFerrowTray)
#include "tst_ferrowtray.moc"
