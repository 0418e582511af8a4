#include "core/ferrowsettings.h"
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

class TestFerrowController : public QObject
{
    Q_OBJECT

    std::unique_ptr<FerrowSettings> m_settings;
    std::unique_ptr<ServiceManager> m_bus;
    std::unique_ptr<FerrowController> m_controller;
    std::unique_ptr<QSignalSpy> m_balloons;

    DeviceInfo *device(const QString &esn, const QString &description, const QString &endPoint = QStringLiteral("/dev/ttyACM0"))
    {
        auto *info = new DeviceInfo(m_bus.get());
        info->setESN(esn);
        info->setDescription(description);
        info->setEndPoint(endPoint);
        return info;
    }
    // Sends as discovery does and lets the queued delivery run.
    void discover(DeviceInfo *info)
    {
        m_bus->send(new DeviceDiscoveredMessage(info, m_bus.get()));
        QCoreApplication::processEvents();
    }
    void remove(const QString &esn)
    {
        m_bus->send(new DeviceRemovedMessage(esn, m_bus.get()));
        QCoreApplication::processEvents();
    }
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
            texts << QStringLiteral("%1 %2: %3").arg(warning ? "W" : "I", balloon.at(0).toString(), balloon.at(1).toString());
        }
        return texts;
    }

private slots:
    void cleanupTestCase() { TransactionFixture::release(); }
    void init()
    {
        m_settings = std::make_unique<FerrowSettings>();
        m_bus = std::make_unique<ServiceManager>();
        m_controller = std::make_unique<FerrowController>(m_bus.get(), m_settings.get());
        m_balloons = std::make_unique<QSignalSpy>(m_controller->tray(), &FerrowTray::balloonShown);
    }
    void cleanup()
    {
        m_balloons.reset();
        m_controller.reset();
        m_bus.reset();
        m_settings.reset();
    }

    void discoveredThenRemoved()
    {
        QVERIFY(!m_controller->tray()->trayIcon()->isVisible());
        discover(device("ESN1", "Tavrin 5"));
        QCOMPARE(listed(), QStringList{"ESN1"});
        // Diagnostic mode switched on in between: the second balloon names the ESN.
        m_settings->setInDiagnosticMode(true);
        remove("ESN1");
        QVERIFY(listed().isEmpty());
        QCOMPARE(balloons(), (QStringList{"I Velotide Express: Your Tavrin 5 is connected and ready to sync.",
                                          "W Velotide Express: Your Tavrin 5 (ESN1) is no longer connected."}));
        // The description went with the device: discovered again without one, it says so.
        discover(device("ESN1", ""));
        QCOMPARE(balloons().last(), QStringLiteral("I Velotide Express: Your  (ESN1) is connected and ready to sync."));
    }

    void discoveredTwice()
    {
        discover(device("ESN1", "Tavrin 5"));
        discover(device("ESN1", "Tavrin 6"));
        QCOMPARE(listed(), QStringList{"ESN1"});
        remove("ESN1");
        QCOMPARE(balloons(), (QStringList{"I Velotide Express: Your Tavrin 5 is connected and ready to sync.",
                                          "I Velotide Express: Your Tavrin 6 is connected and ready to sync.",
                                          "W Velotide Express: Your Tavrin 6 is no longer connected."}));
    }

    // The tray lists and announces exactly the records the registry accepts, under its key.
    void registryRules_data()
    {
        QTest::addColumn<QString>("esn");
        QTest::addColumn<QString>("endPoint");
        QTest::addColumn<QString>("listedAs");
        QTest::newRow("accepted") << "ESN7" << "/dev/ttyACM0" << "ESN7";
        QTest::newRow("serial line end trimmed") << "ESN7\r\n" << "/dev/ttyACM0" << "ESN7";
        QTest::newRow("empty ESN") << "" << "/dev/ttyACM0" << "";
        QTest::newRow("blank ESN") << " \r\n" << "/dev/ttyACM0" << "";
        QTest::newRow("ESN naming a path") << "../x" << "/dev/ttyACM0" << "";
        QTest::newRow("empty end point") << "ESN7" << "" << "";
    }
    void registryRules()
    {
        QFETCH(QString, esn);
        QFETCH(QString, endPoint);
        QFETCH(QString, listedAs);
        DeviceInfo *info = device(esn, "Tavrin 5", endPoint);
        QCOMPARE(DeviceRegistry::refusalFor(info) == DeviceRegistry::Refusal::None, !listedAs.isEmpty());
        DeviceRegistry registry(m_bus.get());
        discover(info);
        if (listedAs.isEmpty()) {
            QVERIFY(listed().isEmpty());
            QVERIFY(balloons().isEmpty());
            QVERIFY(!registry.add(info));
            // Its removal is not announced either: the tray never listed it.
            remove(esn);
            QVERIFY(balloons().isEmpty());
            return;
        }
        QCOMPARE(listed(), QStringList{listedAs});
        QVERIFY(registry.add(info));
        QCOMPARE(registry.esns(), QStringList{listedAs});
        QCOMPARE(balloons().size(), 1);
        // The port reports the ESN as it gave it; the removal finds it under the same key.
        remove(esn);
        QVERIFY(listed().isEmpty());
        QCOMPARE(balloons().last(), QStringLiteral("W Velotide Express: Your Tavrin 5 is no longer connected."));
    }

    void recordGoneBeforeDelivery()
    {
        DeviceInfo *info = device("ESN1", "Tavrin 5");
        m_bus->send(new DeviceDiscoveredMessage(info, m_bus.get()));
        delete info;
        QCoreApplication::processEvents();
        QVERIFY(listed().isEmpty());
        QVERIFY(balloons().isEmpty());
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
