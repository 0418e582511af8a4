// The sample package's transaction controller with a request that never ends: the web service
// (a server on 127.0.0.1 of the test's own) hands out a download step whose file it drips a byte
// at a time, or drips its answer to the step's status report. However the transaction ends
// meanwhile, the request's connection is closed at once (the server sees it) and nothing lands in
// the handheld's folder, even when the server then sends the rest.
#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "platform/datafolder.h"
#include "scripting/scriptengine.h"
#include "tests/support/dripserver.h"
#include "tests/support/testmain.h"
#include "transactions/model/transaction.h"
#include "transactions/remotetransactionmanagementservice.h"
#include "transactions/transactioncontroller.h"
#include "transactions/transactionservice.h"
#include "web/server/httpservice.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <memory>

namespace {
// In milliseconds, handed to each DripServer that init() builds.
constexpr int DripIntervalMs = 50;
constexpr int TransactionId = 61;
// Used at both ends of the test: as the ActiveESN of the download step and to find the folder
// checked for leftovers. The two must agree, or the final check would look into a folder this step
// does not concern.
const char Esn[] = "SIM0000061";

QJsonObject parameter(const QString &key, const QString &value)
{
    return {{QStringLiteral("Key"), key}, {QStringLiteral("Value"), value}};
}

// The transaction web service's answers: the download step first, every status report taken,
// unless its answer is to drip (an empty answer).
QByteArray webService(const QByteArray &body, const QString &fileUrl, bool dripStatusReport)
{
    // The body is form encoded, so it parses like a URL query. A body without an action yields an
    // empty string, matches none of the cases and gets the 500 answer.
    const QString action = QUrlQuery(QString::fromUtf8(body)).queryItemValue(QStringLiteral("action"));
    if (action == QLatin1String("getFirstStep")) {
        const QJsonObject step{{QStringLiteral("StepID"), 1},
                               {QStringLiteral("StepType"), 18},
                               {QStringLiteral("StepStatus"), 1},
                               {QStringLiteral("StepParameters"),
                                QJsonArray{parameter(QStringLiteral("ActiveESN"), QString::fromLatin1(Esn)),
                                           parameter(QStringLiteral("FileUrl"), fileUrl),
                                           parameter(QStringLiteral("FileName"), QStringLiteral("drip.bin"))}}};
        // The count has to agree with the array: one step, so 1.
        const QJsonObject answer{{QStringLiteral("NextSteps"), QJsonArray{step}}, {QStringLiteral("NextStepCount"), 1}};
        return DripServer::reply("200 OK", "application/json", QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }
    // The empty array is what makes the server drip. With dripStatusReport set, the report is the
    // request left hanging, instead of the file.
    if (action == QLatin1String("setStepStatus"))
        return dripStatusReport ? QByteArray() : DripServer::reply("200 OK", "application/json", "1");
    // Answered whole, since an empty answer would start a second drip and upset the count of one
    // that the test ends on.
    if (action == QLatin1String("abortTransaction"))
        return DripServer::reply("200 OK", "application/json", "true");
    return DripServer::reply("500 Internal Server Error", "text/plain", "unexpected " + action.toUtf8());
}

// Aborted calls abort() on the controller itself; IdleSwept goes through the service's idle limits
// and its sweep.
enum class End { Aborted, IdleSwept };
} // namespace

// Lets addColumn and QFETCH carry End in a QVariant. The macro has to stand at global scope, hence
// after the unnamed namespace is closed.
Q_DECLARE_METATYPE(End)

class TestE2ETransactionTransfers : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    std::unique_ptr<DripServer> m_server;
    std::unique_ptr<ServiceManager> m_manager;
    std::unique_ptr<ScriptEngine> m_engine;
    // Not deleted by the test: it is registered with m_manager, set anew by each init() and not to
    // be used once cleanup() has run.
    TransactionService *m_transactions = nullptr;
    // The server's handler reads this at each request, not when it is built, so a test may set it
    // after init() as long as it does so before starting the controller.
    bool m_dripStatusReport = false;

private slots:
    void init()
    {
        // Paths outside the web service, such as /files/drip.bin, get the empty answer and
        // therefore drip. The handler uses m_server itself, which works because it runs only when
        // a request comes in, after reset() has stored the pointer.
        m_server.reset(new DripServer(DripIntervalMs, [this](const QByteArray &path, const QByteArray &body) {
            if (!path.contains("TransactionManagementService"))
                return QByteArray();
            return webService(body, m_server->url(QStringLiteral("/files/drip.bin")), m_dripStatusReport);
        }));
        // The settings are one shared instance that outlives each row, while the server is new
        // every time, so the host has to be set again here.
        FerrowSettings::Instance()->setHttpServerEnabled(false);
        FerrowSettings::Instance()->setWebServiceHost(m_server->host());

        m_manager.reset(new ServiceManager);
        m_engine.reset(new ScriptEngine);
        m_engine->setScriptDebuggerAttached(false);
        // The registrar gets its service manager and joins the engine's list before the package is
        // loaded, so it is in place when the scripts are. Without FERROW_BUNDLE_DIR the path
        // shrinks to /Resources/ScriptManifest.xml.package and the load is looked for at the file
        // system's root.
        auto *registrar = new FerrowRegistrar(m_engine.get());
        registrar->setServiceManager(m_manager.get());
        m_engine->registrars.append(registrar);
        QVERIFY(m_engine->loadPackage(qEnvironmentVariable("FERROW_BUNDLE_DIR")
                                      + QStringLiteral("/Resources/ScriptManifest.xml.package")));
        m_manager->registerService(new HttpService(m_manager.get()));
        m_manager->registerService(new RemoteTransactionManagementService(m_manager.get()));
        m_transactions = new TransactionService(m_engine.get(), m_manager.get());
        m_manager->registerService(m_transactions);
    }

    void cleanup()
    {
        // The manager goes first because the TransactionService registered with it was built on
        // the engine's pointer. The server goes last, so it is there for as long as the program
        // side might hold a connection to it.
        m_manager.reset();
        m_engine.reset();
        m_server.reset();
    }

    void anEndedTransactionClosesItsRequestAndPlacesNothing_data()
    {
        QTest::addColumn<End>("end");
        QTest::addColumn<bool>("dripStatusReport");
        QTest::newRow("a download, aborted by the program") << End::Aborted << false;
        QTest::newRow("a download, aborted by the idle sweep") << End::IdleSwept << false;
        QTest::newRow("a status report, aborted by the program") << End::Aborted << true;
    }

    void anEndedTransactionClosesItsRequestAndPlacesNothing()
    {
        QFETCH(End, end);
        QFETCH(bool, dripStatusReport);
        m_dripStatusReport = dripStatusReport;
        auto *transaction = new Transaction;
        transaction->setCreatedBy(TransactionRequest::Remote);
        transaction->setTransactionID(TransactionId);
        const TStatusResult<TransactionController *> added = m_transactions->addController(transaction);
        QVERIFY(added.isSuccessful());
        QPointer<TransactionController> controller = added.value();
        m_transactions->startController(controller);
        // Ending the transaction makes sense only once a request is hanging. This runs the event
        // loop until the server has exactly one drip under way, be it the file or the status
        // report.
        QTRY_COMPARE(m_server->drips(), 1);
        QVERIFY(controller->isActive());

        if (end == End::Aborted) {
            controller->abort(QStringLiteral("Cancelled"));
        } else {
            // Every running transaction counts as idle too long.
            m_transactions->setIdleLimits(TransactionService::DefaultFinishedIdleLimitSeconds, 0);
            // Called directly, so the row does not depend on when a sweep would come round. Only
            // the second limit is zero; the one for finished transactions keeps its default.
            m_transactions->maybeTimeoutControllers();
        }
        // Plain checks, without waiting: the controller must be inactive and the transaction
        // finished by the time abort() or the sweep returns. Only the closed connection needs the
        // event loop before the server can see it.
        QVERIFY(!controller->isActive());
        QVERIFY(transaction->finished());
        QTRY_COMPARE(m_server->closedByClient(), 1);

        // The server sending the rest reaches nobody.
        m_server->completeAll();
        // Hidden entries are listed too, so a partial file under a dotted name would also count. A
        // folder that was never created lists as empty and passes.
        const QDir folder(DataFolder::esnDataFolder(QString::fromLatin1(Esn)));
        QTRY_COMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // Still one: no request was repeated and no later one left dripping after the end.
        QCOMPARE(m_server->drips(), 1);
    }
};

FERROW_TEST_MAIN(TestE2ETransactionTransfers)
#include "tst_e2etransactiontransfers.moc"
