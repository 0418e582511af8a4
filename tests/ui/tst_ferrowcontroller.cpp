#include "core/ferrowsettings.h"
#include "core/message.h"
#include "core/servicemanager.h"
#include "records/devicediscoveredmessage.h"
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"
#include "records/deviceremovedmessage.h"
#include "tests/support/testmain.h"
#include "tests/ui/transactionfixture.h"
#include "ui/ferrowcontroller.h"
#include "ui/ferrowtray.h"
#include "ui/ferrowtraymodel.h"
#include "ui/progressdialog.h"
#include "ui/transactionobservercontroller.h"

#include <QSignalSpy>

#include <memory>

// The tray shows the devices the real registry holds: it lists and announces what the registry
// takes, and hears nothing of what the registry refuses.
class TestFerrowController : public QObject
{
    Q_OBJECT

    std::unique_ptr<FerrowSettings> m_settings;
    std::unique_ptr<ServiceManager> m_bus;
    std::unique_ptr<QObject> m_recordOwner;
    std::unique_ptr<DeviceRegistry> m_registry;
    std::unique_ptr<FerrowController> m_controller;
    std::unique_ptr<QSignalSpy> m_balloons;

    DeviceInfo *device(const QString &esn, const QString &description,
                       const QString &endPoint = QStringLiteral("/dev/ttyACM0"))
    {
        auto *info = new DeviceInfo(m_bus.get());
        info->setESN(esn);
        info->setDescription(description);
        info->setEndPoint(endPoint);
        return info;
    }
    // Offers the record to the registry, as the application does with what discovery reports.
    bool discover(DeviceInfo *info) { return m_registry->add(info); }
    void remove(const QString &esn) { m_registry->remove(esn); }
    void announce(TransactionController *controller)
    {
        m_bus->send(new TransactionControllerCreatedMessage(controller, m_bus.get()));
        QCoreApplication::processEvents();
    }
    QStringList listed() const
    {
        QStringList ids;
        for (const FerrowTrayDeviceItem &item : m_controller->trayModel()->devices())
            ids << item.id;
        return ids;
    }
    // Balloons as "I|W title: text".
    QStringList balloons() const
    {
        QStringList texts;
        for (const QList<QVariant> &balloon : *m_balloons) {
            const bool warning = balloon.at(2).toInt() == QSystemTrayIcon::Warning;
            texts << QStringLiteral("%1 %2: %3")
                         .arg(warning ? "W" : "I", balloon.at(0).toString(), balloon.at(1).toString());
        }
        return texts;
    }

    int m_heard = 0;

public slots:
    void hear(Message *) { ++m_heard; }

private slots:
    void cleanupTestCase() { TransactionFixture::release(); }
    void init()
    {
        m_settings = std::make_unique<FerrowSettings>();
        m_bus = std::make_unique<ServiceManager>();
        m_recordOwner = std::make_unique<QObject>();
        m_registry = std::make_unique<DeviceRegistry>(m_recordOwner.get());
        m_controller = std::make_unique<FerrowController>(m_bus.get(), m_registry.get(), m_settings.get());
        m_balloons = std::make_unique<QSignalSpy>(m_controller->tray(), &FerrowTray::balloonShown);
    }
    void cleanup()
    {
        m_balloons.reset();
        m_controller.reset();
        m_registry.reset();
        m_recordOwner.reset();
        m_bus.reset();
        m_settings.reset();
    }

    void discoveredThenRemoved()
    {
        QVERIFY(!m_controller->tray()->trayIcon()->isVisible());
        QVERIFY(discover(device("ESN1", "Tavrin 5")));
        QCOMPARE(listed(), QStringList{"ESN1"});
        // Diagnostic mode switched on in between: the second balloon names the ESN.
        m_settings->setInDiagnosticMode(true);
        remove("ESN1");
        QVERIFY(listed().isEmpty());
        QCOMPARE(balloons(),
                 (QStringList{"I Velotide Express: Your Tavrin 5 is connected and ready to sync.",
                              "W Velotide Express: Your Tavrin 5 (ESN1) is no longer connected."}));
        // The description went with the device: discovered again without one, it says so.
        QVERIFY(discover(device("ESN1", "")));
        QCOMPARE(balloons().last(), QStringLiteral("I Velotide Express: Your  (ESN1) is connected and ready to sync."));
    }

    // A known ESN offered again is announced again, under the record the registry keeps and the
    // program goes on using; the list does not change, and the removal names that record too.
    void discoveredTwice_data()
    {
        QTest::addColumn<QString>("secondEsn");
        QTest::addColumn<QString>("secondEndPoint");
        QTest::newRow("same ESN at the same end point") << "ESN1"
                                                        << "/dev/ttyACM0";
        QTest::newRow("same ESN with a line break at another end point") << "ESN1\r\n"
                                                                         << "/dev/ttyACM1";
    }
    void discoveredTwice()
    {
        QFETCH(QString, secondEsn);
        QFETCH(QString, secondEndPoint);
        QVERIFY(discover(device("ESN1", "Tavrin 5")));
        QVERIFY(!discover(device(secondEsn, "Tavrin 6", secondEndPoint)));
        QCOMPARE(listed(), QStringList{"ESN1"});
        remove("ESN1");
        QVERIFY(listed().isEmpty());
        QCOMPARE(balloons(),
                 (QStringList{"I Velotide Express: Your Tavrin 5 is connected and ready to sync.",
                              "I Velotide Express: Your Tavrin 5 is connected and ready to sync.",
                              "W Velotide Express: Your Tavrin 5 is no longer connected."}));
    }

    // The tray lists and announces exactly the records the registry accepts, under its key.
    void registryRules_data()
    {
        QTest::addColumn<QString>("esn");
        QTest::addColumn<QString>("endPoint");
        QTest::addColumn<QString>("listedAs");
        QTest::newRow("accepted") << "ESN7"
                                  << "/dev/ttyACM0"
                                  << "ESN7";
        QTest::newRow("serial line end trimmed") << "ESN7\r\n"
                                                 << "/dev/ttyACM0"
                                                 << "ESN7";
        QTest::newRow("empty ESN") << ""
                                   << "/dev/ttyACM0"
                                   << "";
        QTest::newRow("blank ESN") << " \r\n"
                                   << "/dev/ttyACM0"
                                   << "";
        QTest::newRow("ESN naming a path") << "../x"
                                           << "/dev/ttyACM0"
                                           << "";
        QTest::newRow("empty end point") << "ESN7"
                                         << ""
                                         << "";
    }
    void registryRules()
    {
        QFETCH(QString, esn);
        QFETCH(QString, endPoint);
        QFETCH(QString, listedAs);
        QCOMPARE(discover(device(esn, "Tavrin 5", endPoint)), !listedAs.isEmpty());
        QCOMPARE(listed(), m_registry->esns());
        if (listedAs.isEmpty()) {
            QVERIFY(listed().isEmpty());
            QVERIFY(balloons().isEmpty());
            // Its removal is not announced either: the registry never held it.
            remove(esn);
            QVERIFY(balloons().isEmpty());
            return;
        }
        QCOMPARE(listed(), QStringList{listedAs});
        QCOMPARE(balloons().size(), 1);
        // The port reports the ESN as it gave it; the removal finds it under the same key.
        remove(esn);
        QVERIFY(listed().isEmpty());
        QCOMPARE(balloons().last(), QStringLiteral("W Velotide Express: Your Tavrin 5 is no longer connected."));
    }

    // Discovery's message goes to the registry, through the application: a tray that heard it
    // too would list a device before, or without, the registry taking it.
    void aDiscoveryMessageAloneShowsNothing()
    {
        // Subscribed after the tray: once this has heard a message, so would the tray have.
        m_heard = 0;
        m_bus->observeMessage(this, SLOT(hear(Message *)));
        m_bus->send(new DeviceDiscoveredMessage(device("ESN1", "Tavrin 5"), m_bus.get()));
        QTRY_COMPARE(m_heard, 1);
        QVERIFY(listed().isEmpty());
        QVERIFY(balloons().isEmpty());
        QVERIFY(discover(device("ESN2", "Tavrin 5")));
        m_bus->send(new DeviceRemovedMessage(QStringLiteral("ESN2"), m_bus.get()));
        QTRY_COMPARE(m_heard, 2);
        QCOMPARE(listed(), QStringList{"ESN2"});
        QCOMPARE(balloons().size(), 1);
    }

    void removalOfAnUnknownEsn()
    {
        remove("NEVER-SEEN");
        QVERIFY(balloons().isEmpty());
        QVERIFY(listed().isEmpty());
    }

    void transactionActivities()
    {
        FerrowTrayModel *model = m_controller->trayModel();
        FakeTransactionController first(42), second(42), other(7);
        // Not started yet, the script may say it is inactive: the activity stays all the same.
        first.setActive(false);
        announce(&first);
        announce(&second);
        announce(&other);
        QCOMPARE(model->activities().size(), 3);
        QVERIFY(m_controller->tray()->isAnimating());
        QCOMPARE(model->activities().first().id, FerrowController::activityId(&first, 42));
        QVERIFY(model->activities().first().id.startsWith(QStringLiteral("42")));

        // The same message again changes nothing.
        announce(&first);
        QCOMPARE(model->activities().size(), 3);

        first.finish();
        QCOMPARE(model->activities().size(), 2);
        first.finish();
        QCOMPARE(model->activities().size(), 2);
        other.finish();
        QVERIFY(m_controller->tray()->isAnimating());
        second.finish();
        QVERIFY(model->activities().isEmpty());
        QVERIFY(!m_controller->tray()->isAnimating());
    }

    // An aborting script marks its transaction finished; the icon must stop turning then, not
    // when the idle sweep takes the controller away.
    void aTransactionMarkedFinishedEndsItsActivity()
    {
        FakeTransactionController controller(6);
        announce(&controller);
        QCOMPARE(m_controller->trayModel()->activities().size(), 1);
        controller.transaction()->setFinished(true);
        QVERIFY(m_controller->trayModel()->activities().isEmpty());
        QVERIFY(!m_controller->tray()->isAnimating());
    }

    void alreadyFinishedAddsNoActivity()
    {
        FakeTransactionController controller(3);
        controller.transaction()->setFinished(true);
        announce(&controller);
        QVERIFY(m_controller->trayModel()->activities().isEmpty());
    }

    void destroyedControllerEndsItsActivity()
    {
        auto *controller = new FakeTransactionController(5);
        announce(controller);
        QCOMPARE(m_controller->trayModel()->activities().size(), 1);
        delete controller;
        QVERIFY(m_controller->trayModel()->activities().isEmpty());
        QVERIFY(!m_controller->tray()->isAnimating());
    }

    void controllerGetsItsWindow()
    {
        FakeTransactionController controller(9);
        controller.wantObserverQuietly(true);
        announce(&controller);
        QPointer<ProgressDialog> dialog = m_controller->observerController()->progressDialog(&controller);
        QVERIFY(dialog);
        QCOMPARE(dialog->transactionId(), 9);
        delete dialog;
    }
};

FERROW_TEST_MAIN(TestFerrowController)
#include "tst_ferrowcontroller.moc"
