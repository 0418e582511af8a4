// The sample package's transaction controller as the program drives it: through the program's
// TransactionController with the script bindings and a service bus. The bus here has no
// transaction management service, so the first step request goes unanswered; whole transactions
// on the simulated handheld are proved in tst_e2etransactions.
#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/servicemanager.h"
#include "scripting/scriptengine.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionstep.h"
#include "transactions/transactioncontroller.h"

#include <QPointer>
#include <QSignalSpy>

class TestE2ESampleController : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    QScopedPointer<ServiceManager> m_manager;
    QScopedPointer<ScriptEngine> m_engine;

    static Transaction *localTransaction(int id)
    {
        auto *transaction = new Transaction;
        transaction->setCreatedBy(TransactionRequest::Local);
        transaction->setTransactionID(id);
        return transaction;
    }

    static QString parameter(const TransactionStep *step, const QString &key)
    {
        for (const QVariant &entry : step->StepParameters()) {
            if (entry.toMap().value(QStringLiteral("Key")).toString() == key)
                return entry.toMap().value(QStringLiteral("Value")).toString();
        }
        return QString();
    }

private slots:
    void init()
    {
        m_manager.reset(new ServiceManager);
        m_engine.reset(new ScriptEngine);
        m_engine->setScriptDebuggerAttached(false);
        auto *registrar = new FerrowRegistrar(m_engine.data());
        registrar->setServiceManager(m_manager.data());
        m_engine->registrars.append(registrar);
        QVERIFY(m_engine->loadPackage(qEnvironmentVariable("FERROW_BUNDLE_DIR")
                                      + QStringLiteral("/Resources/ScriptManifest.xml.package")));
    }

    void cleanup()
    {
        m_engine.reset();
        m_manager.reset();
    }

    // The transaction service passes on whether whoever started the transaction wants a window.
    void asksForAProgressWindowOnlyWhenItsStarterDid_data()
    {
        QTest::addColumn<bool>("wanted");
        QTest::newRow("a remote start by URL or route") << false;
        QTest::newRow("an opened document") << true;
    }

    void asksForAProgressWindowOnlyWhenItsStarterDid()
    {
        QFETCH(bool, wanted);
        TransactionController controller(localTransaction(7), m_engine.data());
        QVERIFY(controller.hasScriptObject());
        controller.setNeedsObserver(wanted);
        controller.start();
        QCOMPARE(controller.needsObserver(), wanted);
    }

    // An end without a Stop step from the service leaves the transaction finished, on a Stop
    // step carrying the failed request's code, as the window and the status route read it.
    void anAbortEndsFinishedWithTheRequestsCode()
    {
        MessageCapture capture;
        QPointer<Transaction> transaction = localTransaction(8);
        TransactionController controller(transaction, m_engine.data());
        QSignalSpy finished(&controller, &TransactionController::finished);
        controller.start();
        QTRY_VERIFY(transaction->finished());
        QCOMPARE(finished.count(), 1);
        QVERIFY(!controller.isActive());
        TransactionStep *stop = transaction->currentStep();
        QVERIFY(stop);
        QCOMPARE(stop->StepType(), TransactionStep::Stop);
        QCOMPARE(parameter(stop, QStringLiteral("FailureCode0")), QStringLiteral("CSV_006"));
        QCOMPARE(transaction->steps().size(), 1);
        QVERIFY2(capture.count(QStringLiteral("transaction 8: finished with CSV_006")) == 1,
                 qPrintable(capture.messages().join('\n')));
        QCOMPARE(capture.count(QStringLiteral("unhandled script")), 0);
    }
};

FERROW_TEST_MAIN(TestE2ESampleController)
#include "tst_e2esamplecontroller.moc"
