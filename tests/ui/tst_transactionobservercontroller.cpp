#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tests/ui/transactionfixture.h"
#include "ui/progressdialog.h"
#include "ui/transactionobservercontroller.h"

#include <QLabel>
#include <QProgressBar>

#include <memory>

using Parameters = QList<QPair<QString, QString>>;
Q_DECLARE_METATYPE(Parameters)

class TestTransactionObserverController : public QObject
{
    Q_OBJECT

    std::unique_ptr<TransactionObserverController> m_observer;
    QRect m_area;

    static QString finishText(ProgressDialog *dialog) { return dialog->findChild<QLabel *>("lblFinishText")->text(); }
    static bool showsWarning(ProgressDialog *dialog) { return dialog->findChild<QLabel *>("lblFinishError")->isVisible(); }
    static int progress(ProgressDialog *dialog) { return dialog->findChild<QProgressBar *>("progress")->value(); }

    ProgressDialog *openWindow(FakeTransactionController &controller)
    {
        controller.wantObserver(true);
        return m_observer->progressDialog(&controller);
    }

private slots:
    void cleanupTestCase() { TransactionFixture::release(); }
    void init()
    {
        m_area = QRect(0, 0, 1280, 1000);
        m_observer = std::make_unique<TransactionObserverController>(nullptr);
        m_observer->setAvailableAreaSource([this]() { return m_area; });
    }
    void cleanup()
    {
        for (ProgressDialog *dialog : m_observer->progressDialogs())
            delete dialog;
        m_observer.reset();
    }

    void outcomes_data()
    {
        QTest::addColumn<Parameters>("earlier");
        QTest::addColumn<bool>("withStop");
        QTest::addColumn<Parameters>("stop");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("failed");
        const QString ok = QStringLiteral("Tavrin finished working.");
        const QString codes = QStringLiteral("Tavrin finished working, but\r\nan error has occurred.\r\nCodes: ");
        QTest::newRow("stop step without parameters") << Parameters{} << true << Parameters{} << ok << false;
        QTest::newRow("no stop step") << Parameters{{"FailureCode", "E1"}} << false << Parameters{} << ok << false;
        QTest::newRow("lower-case failurecode only") << Parameters{} << true << Parameters{{"failurecode", "E9"}} << codes << true;
        QTest::newRow("any case, anything after the prefix")
            << Parameters{} << true << Parameters{{"FAILURECODE_2", "E3"}, {"FailureCode", "E4"}} << codes + "E4" << true;
        QTest::newRow("a code repeated across steps")
            << Parameters{{"FailureReason", "E1"}, {"StepWarning", "W2"}} << true
            << Parameters{{"FailureCode", "E1"}, {"FailureCode2", "E5"}} << codes + "E1,W2,E5" << true;
        QTest::newRow("Failure not at the key's start: listed, but no failure by itself")
            << Parameters{{"LastFailure", "E7"}} << true << Parameters{{"LastFailure", "E7"}} << ok << false;
        QTest::newRow("failure and warning in other cases are not listed")
            << Parameters{{"failure", "x"}, {"WARNING", "y"}} << true << Parameters{{"FailureCode", "E2"}} << codes + "E2" << true;
        QTest::newRow("missing key and value") << Parameters{{"", ""}} << true << Parameters{{"FailureCode", ""}} << codes << true;
    }
    void outcomes()
    {
        QFETCH(Parameters, earlier);
        QFETCH(bool, withStop);
        QFETCH(Parameters, stop);
        QFETCH(QString, expected);
        QFETCH(bool, failed);

        MessageCapture log;
        FakeTransactionController controller(31);
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = openWindow(controller);
        QVERIFY(dialog);
        controller.addStep(TransactionStep::GetTavrinStatus, earlier);
        if (withStop)
            controller.addStep(TransactionStep::Stop, stop);
        QVERIFY(!dialog->hasOutcome());
        controller.finish();
        QVERIFY(dialog->hasOutcome());
        QCOMPARE(finishText(dialog), expected);
        QCOMPARE(showsWarning(dialog), failed);
        QCOMPARE(TransactionObserverController::outcomeOf(controller.transaction()).failed, failed);
        QCOMPARE(log.contains("no stop step found for transaction: 31"), !withStop);
    }

    void progressFollowsTheCurrentStep()
    {
        FakeTransactionController controller(5);
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = openWindow(controller);
        QCOMPARE(progress(dialog), 0);
        TransactionStep *first = controller.addStep(TransactionStep::GetTavrinStatus);
        first->setStepProgress(40);
        QCOMPARE(progress(dialog), 40);
        TransactionStep *second = controller.addStep(TransactionStep::GetUserData);
        second->setStepProgress(70);
        QCOMPARE(progress(dialog), 70);
        // An earlier step still reports; the bar shows the current step's progress.
        first->setStepProgress(90);
        QCOMPARE(progress(dialog), 70);
    }

    void windowRequests()
    {
        MessageCapture log;
        FakeTransactionController controller(8);
        controller.wantObserverQuietly(true);
        // Already wanting an observer: the window opens during registration.
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = m_observer->progressDialog(&controller);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        controller.wantObserver(true);
        QCOMPARE(m_observer->progressDialogs().size(), 1);
        QVERIFY(log.contains("TransactionObserverController: a progress dialog for transaction already exists. Transaction Id: 8"));
        // A wish withdrawn closes nothing.
        controller.wantObserver(false);
        QCOMPARE(m_observer->progressDialog(&controller), dialog);

        // The flag the signal carries is not believed: the controller is asked.
        FakeTransactionController other(9);
        m_observer->registerTransactionController(&other);
        emit other.needsObserverChanged(true);
        QVERIFY(!m_observer->progressDialog(&other));
    }

    void alreadyFinishedShowsItsOutcomeAtOnce()
    {
        FakeTransactionController controller(4);
        controller.addStep(TransactionStep::Stop);
        controller.transaction()->setFinished(true);
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = openWindow(controller);
        QVERIFY(dialog->hasOutcome());
        QCOMPARE(finishText(dialog), QStringLiteral("Tavrin finished working."));
    }

    void twoControllersWithOneId()
    {
        FakeTransactionController local(3), remote(3);
        m_observer->registerTransactionController(&local);
        m_observer->registerTransactionController(&remote);
        ProgressDialog *localWindow = openWindow(local);
        ProgressDialog *remoteWindow = openWindow(remote);
        QVERIFY(localWindow && remoteWindow && localWindow != remoteWindow);
        QCOMPARE(remoteWindow->transactionId(), 3);
        remote.addStep(TransactionStep::GetUserData)->setStepProgress(60);
        QCOMPARE(progress(remoteWindow), 60);
        QCOMPARE(progress(localWindow), 0);
        local.addStep(TransactionStep::Stop, {{"FailureCode", "E1"}});
        local.finish();
        QVERIFY(showsWarning(localWindow));
        QVERIFY(!remoteWindow->hasOutcome());

        QCOMPARE(m_observer->activeTransactionCount(), 1);
        QCOMPARE(m_observer->property("activeTransactionCount"), QVariant(true));
        remote.setActive(false);
        QCOMPARE(m_observer->property("activeTransactionCount"), QVariant(false));
    }

    // A controller that goes before its transaction is marked finished must not leave its
    // always-on-top window behind for good.
    void controllerGoneBeforeItsOutcome()
    {
        m_observer->setCloseDelay(300);
        auto *controller = new FakeTransactionController(12);
        m_observer->registerTransactionController(controller);
        QPointer<ProgressDialog> dialog = openWindow(*controller);
        controller->addStep(TransactionStep::GetUserData)->setStepProgress(30);
        delete controller;
        QVERIFY(dialog);
        QVERIFY(dialog->hasOutcome());
        QVERIFY(showsWarning(dialog));
        QCOMPARE(finishText(dialog), QStringLiteral("Tavrin finished working, but\r\nan error has occurred.\r\nCodes: "));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 5000);
        QVERIFY(m_observer->progressDialogs().isEmpty());
    }

    void controllerGoneAfterItsOutcome()
    {
        m_observer->setCloseDelay(300);
        auto *controller = new FakeTransactionController(13);
        m_observer->registerTransactionController(controller);
        QPointer<ProgressDialog> dialog = openWindow(*controller);
        controller->addStep(TransactionStep::Stop);
        controller->finish();
        delete controller;
        QCOMPARE(finishText(dialog), QStringLiteral("Tavrin finished working."));
        QVERIFY(!showsWarning(dialog));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 5000);
    }

    void arrangement_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<bool>("top");
        QTest::newRow("task bar at the bottom") << QRect(0, 0, 1280, 1000) << false;
        QTest::newRow("menu bar at the top") << QRect(0, 24, 1280, 1000) << true;
    }
    void arrangement()
    {
        QFETCH(QRect, area);
        QFETCH(bool, top);
        m_area = area;
        FakeTransactionController a(1), b(2), c(3);
        QList<ProgressDialog *> windows;
        for (FakeTransactionController *controller : {&a, &b, &c}) {
            m_observer->registerTransactionController(controller);
            windows << openWindow(*controller);
        }
        const int w = windows.first()->frameGeometry().width();
        const int h = windows.first()->frameGeometry().height();
        const int right = area.right();
        const int y = top ? area.top() : area.bottom() - h;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(windows.at(i)->frameGeometry().topLeft(), QPoint(right - 50 - (i + 1) * w, y));

        // The middle one closes: the third moves into its place.
        QPointer<ProgressDialog> middle = windows.at(1);
        middle->accept();
        QTRY_VERIFY(!middle);
        QCOMPARE(windows.at(0)->frameGeometry().topLeft(), QPoint(right - 50 - w, y));
        QCOMPARE(windows.at(2)->frameGeometry().topLeft(), QPoint(right - 50 - 2 * w, y));

        // A hidden window is left out and keeps its place.
        windows.at(0)->hide();
        const QPoint hiddenAt = windows.at(0)->pos();
        FakeTransactionController d(4);
        m_observer->registerTransactionController(&d);
        ProgressDialog *fourth = openWindow(d);
        QCOMPARE(windows.at(0)->pos(), hiddenAt);
        QCOMPARE(windows.at(2)->frameGeometry().topLeft(), QPoint(right - 50 - w, y));
        QCOMPARE(fourth->frameGeometry().topLeft(), QPoint(right - 50 - 2 * w, y));
    }

    void observerGoneTakesItsWindows()
    {
        FakeTransactionController controller(2);
        m_observer->registerTransactionController(&controller);
        QPointer<ProgressDialog> dialog = openWindow(controller);
        m_observer.reset();
        QTRY_VERIFY(!dialog);
        m_observer = std::make_unique<TransactionObserverController>(nullptr);
    }
};

FERROW_TEST_MAIN(TestTransactionObserverController)
#include "tst_transactionobservercontroller.moc"
