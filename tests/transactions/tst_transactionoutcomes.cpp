// How the status route reports a transaction that the web service ends with a plain Stop after a
// step failed: the package's own transaction controller script runs each transaction of the fake
// web service (tools/fakeweb), started on the loopback route, with a small handheld of its own or
// none. Whatever failed on the way, the transaction has not succeeded, and the route names the
// code of the failed step; its Stop step reads done once reached.

#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/jsonhelper.h"
#include "core/servicemanager.h"
#include "interfaces/connecteddevices.h"
#include "interfaces/deviceinterfacefactory.h"
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"
#include "scripting/scriptengine.h"
#include "tests/support/fakeweb.h"
#include "tests/support/loopbackclient.h"
#include "tests/support/loopbacktls.h"
#include "tests/support/testmain.h"
#include "tests/support/testtime.h"
#include "transactions/remotetransactionmanagementservice.h"
#include "transactions/transactionservice.h"
#include "web/client/httpfiletransferresponse.h"
#include "web/server/httpservice.h"

#include <QFile>
#include <QScriptEngine>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handheld script and the path lookup in the test body spell this serial out as 'E1', so the
// three must change together.
const char HandheldEsn[] = "E1";
const char GoneEsn[] = "GONE01";
const QByteArray Rounds = QByteArray("round 1: 72\n").repeated(4000);

// A handheld as the package's interface scripts present one, answering at once: its status, its
// rounds (the file the test put in its folder), loads and commands.
const char HandheldScript[] = R"(
function TestHandheld(proxy) { this.cppProxy = proxy; this.lastStatus = null; }
TestHandheld.prototype.typeIdentifier = function () { return 'TestHandheld'; };
TestHandheld.prototype.close = function () {};
TestHandheld.prototype.readStatus = function (done) {
    this.lastStatus = { status: 'Ready', rounds: 3 };
    done(cResult.Success());
};
TestHandheld.prototype.readFile = function (name, path, done) {
    done(cResult.Success(), ferrowInterface.deviceFileSize('E1', name));
};
TestHandheld.prototype.loadFile = function (path, name, size, done) { done(cResult.Success()); };
TestHandheld.prototype.command = function (line, done) { done(cResult.Success()); };
registrar.registerType('deviceInterface', 'TestHandheld');
)";

// A step as the web service hands it out, planned, with its parameters.
QString step(int id, int type, const QList<QPair<QString, QString>> &parameters = {})
{
    // Parameters keep their order as a list of Key and Value maps, and a step without parameters
    // carries an empty list. A step naming the serial GONE01 holds
    // [{"Key":"ActiveESN","Value":"GONE01"}].
    QVariantList list;
    for (const auto &pair : parameters)
        list.append(QVariantMap{{QStringLiteral("Key"), pair.first}, {QStringLiteral("Value"), pair.second}});
    return QString::fromUtf8(JsonHelper::serialize(QVariantMap{{QStringLiteral("StepID"), id},
                                                               {QStringLiteral("StepType"), type},
                                                               {QStringLiteral("StepStatus"), 1},
                                                               {QStringLiteral("StepParameters"), list}}));
}

// The web service's port as met by a service whose files come over TLS with a certificate the
// program does not trust: plain calls reach the fake service behind it, a TLS handshake meets the
// loopback certificate, trusted by nobody here.
class ServiceFront : public QTcpServer
{
public:
    explicit ServiceFront(quint16 service) : m_service(service) { }

protected:
    // Taking over this call keeps Qt from wrapping the descriptor in a QTcpSocket of its own; from
    // here on the descriptor belongs to this method, which must close it or hand it to a socket on
    // every path.
    void incomingConnection(qintptr descriptor) override
    {
        // Which kind of client has connected shows only in its first byte, which may not have
        // arrived yet, so the choice waits for the descriptor to become readable instead of
        // blocking.
        auto *notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, descriptor] {
            // Switched off before a socket takes the descriptor, since two read notifiers on one
            // descriptor would compete; deleteLater() because this lambda runs inside the
            // notifier's own signal.
            notifier->setEnabled(false);
            notifier->deleteLater();
            char first = 0;
            // MSG_PEEK leaves the byte in the kernel's buffer, so whichever socket takes over
            // reads the stream from its start. A plain GET shows 'G', 0x47, and is relayed.
            const ssize_t got = ::recv(int(descriptor), &first, 1, MSG_PEEK);
            // Zero means the client closed without sending, -1 an error; no socket owns the
            // descriptor yet, so it is closed by hand.
            if (got != 1) {
                ::close(int(descriptor));
                return;
            }
            // A TLS record of the handshake begins with 22.
            if (first == 0x16) {
                QSslSocket *tls = encryptingLoopbackSocket(descriptor, this);
                connect(tls, &QAbstractSocket::disconnected, tls, &QObject::deleteLater);
                return;
            }
            relay(descriptor);
        });
    }

private:
    // Joins two sockets, the client's and a new one to the fake service, and copies bytes both
    // ways without looking at them. A request that arrives while the second is still connecting
    // waits in its write buffer.
    void relay(qintptr descriptor)
    {
        auto *page = new QTcpSocket(this);
        page->setSocketDescriptor(descriptor);
        auto *service = new QTcpSocket(this);
        service->connectToHost(QHostAddress::LocalHost, m_service);
        // The receiving socket is the context of the lambda, so the connection goes with it and a
        // late signal never writes to a deleted socket.
        connect(page, &QIODevice::readyRead, service, [page, service] { service->write(page->readAll()); });
        connect(service, &QIODevice::readyRead, page, [page, service] { page->write(service->readAll()); });
        // disconnectFromHost() first sends what is still waiting to be written, so a service that
        // closes right after its reply does not cost the client the end of it.
        connect(page, &QAbstractSocket::disconnected, service, &QAbstractSocket::disconnectFromHost);
        connect(service, &QAbstractSocket::disconnected, page, &QAbstractSocket::disconnectFromHost);
        connect(page, &QAbstractSocket::disconnected, page, &QObject::deleteLater);
        connect(service, &QAbstractSocket::disconnected, service, &QObject::deleteLater);
    }

    const quint16 m_service;
};

} // namespace

// One stack of services, scripts and fake web service is built in initTestCase() and shared by
// every row. Rows therefore stay apart through a new transaction id each and through cleanup(),
// which puts back the limits and empties the registry.
class TestTransactionOutcomes : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    QScopedPointer<FakeWeb> m_fake;
    QScopedPointer<ServiceFront> m_front;
    QScopedPointer<ScriptEngine> m_engine;
    ServiceManager *m_manager = nullptr;
    HttpService *m_http = nullptr;
    DeviceRegistry *m_registry = nullptr;
    DeviceInterfaceFactory *m_factory = nullptr;
    ConnectedDevices *m_devices = nullptr;
    // Counts up for each run: the service keeps finished transactions, so a reused id could be
    // refused, and failedStepCode() tells runs apart by id alone.
    int m_nextId = 70;

    // A reply without the transaction gives an empty map, since value(0) of an empty list is an
    // invalid variant; "finished" then reads false and run() simply asks again.
    QVariantMap reported(int id)
    {
        const QByteArray reply =
            LoopbackClient::get(quint16(m_http->listeningPort()), QStringLiteral("/transaction/%1/status").arg(id));
        return JsonHelper::parse(LoopbackClient::body(reply))
            .toMap()
            .value(QStringLiteral("Transactions"))
            .toList()
            .value(0)
            .toMap();
    }

    // The code of the step the program told the service had failed in the transaction.
    QString failedStepCode(int id)
    {
        // Each recorded request holds its fields as a list of name and value pairs; they go into a
        // map first because a match needs three of them together: the action, the transaction and
        // the final status. The first match wins.
        for (const QVariant &entry : m_fake->requests()) {
            QVariantMap fields;
            for (const QVariant &pair : entry.toMap().value(QStringLiteral("fields")).toList())
                fields.insert(pair.toList().value(0).toString(), pair.toList().value(1));
            if (fields.value(QStringLiteral("action")) == QLatin1String("getNextStep")
                && fields.value(QStringLiteral("transactionID")).toInt() == id
                && fields.value(QStringLiteral("currentStepFinalStatus")) == QLatin1String("Failed"))
                return JsonHelper::parse(fields.value(QStringLiteral("stepResults")).toByteArray())
                    .toList()
                    .value(0)
                    .toMap()
                    .value(QStringLiteral("Value"))
                    .toString();
        }
        return QString();
    }

    // Gives each step as "type:status", so that one list comparison covers number, order and
    // outcome: a failed step of type 18 followed by a completed Stop reads "18:5", "5:6".
    static QStringList stepsOf(const QVariantMap &transaction)
    {
        QStringList steps;
        for (const QVariant &step : transaction.value(QStringLiteral("Steps")).toList())
            steps << QStringLiteral("%1:%2")
                         .arg(step.toMap().value(QStringLiteral("StepType")).toInt())
                         .arg(step.toMap().value(QStringLiteral("StepStatus")).toInt());
        return steps;
    }

    // Runs one transaction of these steps to its end; the transaction as the route reports it.
    QVariantMap run(const QStringList &steps)
    {
        const int id = m_nextId++;
        // The steps are put in last, so a percent sign within their URLs is never taken for a
        // place marker.
        const QByteArray scenario =
            QStringLiteral("{\"transactions\": [{\"TransactionID\": %1, \"TransactionType\": 6, "
                           "\"steps\": [%2]}]}")
                .arg(id)
                .arg(steps.join(QLatin1Char(',')))
                .toUtf8();
        // Loaded before the start, because the controller script asks the fake service for its
        // steps once it runs. The empty map returned on a refusal fails the caller's check of
        // "finished".
        if (!m_fake->loadScenario(scenario))
            return {};
        const QByteArray started =
            LoopbackClient::get(quint16(m_http->listeningPort()), QStringLiteral("/transaction/%1/start").arg(id));
        if (LoopbackClient::statusLine(started) != "HTTP/1.1 200 OK")
            return {};
        // Declared outside the lambda, which overwrites it on every poll, so the report that ended
        // the wait is the one returned. qWaitFor() runs the event loop between polls, and the
        // services of this process need that to make progress.
        QVariantMap transaction;
        const bool finished =
            QTest::qWaitFor([&] { return (transaction = reported(id)).value(QStringLiteral("finished")).toBool(); },
                            TestTime::ms(30000));
        return finished ? transaction : QVariantMap();
    }

private slots:
    void initTestCase()
    {
        // The parts are made in the order they depend on each other: the fake service first, then
        // the front that needs its port, then the settings that name the front's port.
        m_fake.reset(new FakeWeb);
        QVERIFY2(m_fake->failure().isEmpty(), qPrintable(m_fake->failure()));
        m_front.reset(new ServiceFront(m_fake->port()));
        QVERIFY(m_front->listen(QHostAddress::LocalHost));
        // Port 0 lets the system pick a free one, and listeningPort() tells it afterwards; both
        // settings are made before the HttpService is built.
        HttpService::setServerPort(0);
        FerrowSettings::Instance()->setHttpServerEnabled(true);
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(m_front->serverPort()));

        m_manager = new ServiceManager;
        m_engine.reset(new ScriptEngine);
        m_engine->setScriptDebuggerAttached(false);
        auto *registrar = new FerrowRegistrar(m_engine.data());
        registrar->setServiceManager(m_manager);
        m_engine->registrars.append(registrar);
        QVERIFY(m_engine->preLoad());
        const QString scripts = qEnvironmentVariable("FERROW_SOURCE_DIR") + QStringLiteral("/resources/scripts/");
        QVERIFY(m_engine->loadFile(scripts + QStringLiteral("core/velotide.js")));
        QVERIFY(m_engine->loadFile(scripts + QStringLiteral("transactions/transactioncontroller.js")));
        // evaluate() does not stop the test on a script error, so the check that follows is what
        // catches a mistake in the handheld script.
        m_engine->scriptEngine()->evaluate(QString::fromLatin1(HandheldScript));
        QVERIFY(!m_engine->scriptEngine()->hasUncaughtException());

        m_registry = new DeviceRegistry(m_manager, m_manager);
        m_factory = new DeviceInterfaceFactory(m_engine.data(), m_manager);
        m_devices = new ConnectedDevices(m_registry, m_factory, m_manager);
        registrar->setConnectedDevices(m_devices);

        m_http = new HttpService(m_manager);
        m_manager->registerService(m_http);
        m_manager->registerService(new RemoteTransactionManagementService(m_manager));
        m_manager->registerService(new TransactionService(m_engine.data(), m_manager));
    }

    void cleanupTestCase()
    {
        // The factory and the transaction service were given the engine, so the manager goes
        // before it; the front relays to the fake service and goes before that.
        delete m_manager;
        m_engine.reset();
        m_front.reset();
        m_fake.reset();
    }

    void cleanup()
    {
        // These limits are static and outlast a row: left at 500 ms, they would cut short the
        // transfers of the rows that follow.
        HttpService::setFileTimeoutMs(120000);
        HttpFileTransferResponse::setTransferAllowanceMs(HttpFileTransferResponse::DefaultTransferAllowanceMs);
        HttpFileTransferResponse::setSlowestBytesPerSecond(HttpFileTransferResponse::DefaultSlowestBytesPerSecond);
        for (const QString &esn : m_registry->esns())
            m_registry->remove(esn);
    }

    // Every kind of failed step, then the service's plain Stop: a failure with the step's code.
    void aFailedStepIsAFailureWhateverStopFollows_data()
    {
        QTest::addColumn<bool>("handheld");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("silenceMs");   // a transfer's limit without a byte either way, 0: as set
        QTest::addColumn<int>("allowanceMs"); // a transfer's limit in all, 0: as set
        QTest::addColumn<QString>("code");    // empty: the web client's, whichever it is
        QTest::addColumn<QStringList>("reported");
        const auto esn = [](const QString &value) { return qMakePair(QStringLiteral("ActiveESN"), value); };
        const auto at = [this](const QString &path, const char *scheme = "http") {
            return QStringLiteral("%1://127.0.0.1:%2%3")
                .arg(QLatin1String(scheme))
                .arg(m_front->serverPort())
                .arg(path);
        };
        const auto from = [at](const QString &path, const char *scheme = "http") {
            return qMakePair(QStringLiteral("FileUrl"), at(path, scheme));
        };
        const auto to = [at](const QString &path, const char *scheme = "http") {
            return qMakePair(QStringLiteral("UploadUrl"), at(path, scheme));
        };
        const QString mine = QString::fromLatin1(HandheldEsn);
        // The first two rows differ only in the named serial: without a name the code is CTS_022,
        // with one that is not registered CTS_023.
        QTest::newRow("the handheld unplugged")
            << false << QStringList{step(1, 3)} << 0 << 0 << "CTS_022" << QStringList{"3:5", "5:6"};
        QTest::newRow("the named handheld gone")
            << false << QStringList{step(1, 3, {esn(QString::fromLatin1(GoneEsn))})} << 0 << 0 << "CTS_023"
            << QStringList{"3:5", "5:6"};
        QTest::newRow("a download answered 404")
            << false << QStringList{step(1, 18, {esn(mine), from(QStringLiteral("/status/404"))})} << 0 << 0 << ""
            << QStringList{"18:5", "5:6"};
        QTest::newRow("a download answered 500")
            << false << QStringList{step(1, 18, {esn(mine), from(QStringLiteral("/status/500"))})} << 0 << 0 << ""
            << QStringList{"18:5", "5:6"};
        // The stall of 30 seconds is far longer than a limit of 500 ms, so the limit ends the
        // transfer. This row sets the limit on silence, the next the one on the whole time.
        QTest::newRow("a download falling silent")
            << false << QStringList{step(1, 18, {esn(mine), from(QStringLiteral("/stall?size=100000&seconds=30"))})}
            << 500 << 0 << "" << QStringList{"18:5", "5:6"};
        QTest::newRow("a download past its time")
            << false << QStringList{step(1, 18, {esn(mine), from(QStringLiteral("/stall?size=100000&seconds=30"))})}
            << 0 << 500 << "HTTP_018" << QStringList{"18:5", "5:6"};
        QTest::newRow("an untrusted certificate on a download")
            << false << QStringList{step(1, 18, {esn(mine), from(QStringLiteral("/file/plain?size=1000"), "https")})}
            << 0 << 0 << "" << QStringList{"18:5", "5:6"};
        // The upload rows need the handheld, because their first step must complete, "8:6", before
        // the second can fail with "9:5".
        QTest::newRow("an untrusted certificate on an upload")
            << true
            << QStringList{step(1, 8, {esn(mine)}), step(2, 9, {esn(mine), to(QStringLiteral("/upload"), "https")})}
            << 0 << 0 << "" << QStringList{"8:6", "9:5", "5:6"};
        QTest::newRow("an upload met by silence")
            << true
            << QStringList{step(1, 8, {esn(mine)}), step(2, 9, {esn(mine), to(QStringLiteral("/stall?seconds=30"))})}
            << 500 << 0 << "" << QStringList{"8:6", "9:5", "5:6"};
        QTest::newRow("an upload past its time")
            << true
            << QStringList{step(1, 8, {esn(mine)}), step(2, 9, {esn(mine), to(QStringLiteral("/stall?seconds=30"))})}
            << 0 << 500 << "HTTP_018" << QStringList{"8:6", "9:5", "5:6"};
    }

    void aFailedStepIsAFailureWhateverStopFollows()
    {
        QFETCH(bool, handheld);
        QFETCH(QStringList, steps);
        QFETCH(int, silenceMs);
        QFETCH(int, allowanceMs);
        QFETCH(QString, code);
        QFETCH(QStringList, reported);
        if (silenceMs > 0)
            HttpService::setFileTimeoutMs(silenceMs);
        // Raises the limit on silence well past the allowance under test, so that a silent
        // transfer ends by the allowance and reports HTTP_018.
        if (allowanceMs > 0) {
            HttpService::setFileTimeoutMs(TestTime::ms(60000));
            HttpFileTransferResponse::setTransferAllowanceMs(allowanceMs);
            // Nothing added for the size the transfer may move: the allowance alone bounds it.
            HttpFileTransferResponse::setSlowestBytesPerSecond(qint64(1) << 50);
        }
        if (handheld) {
            auto *info = new DeviceInfo;
            info->setESN(QString::fromLatin1(HandheldEsn));
            // Must equal the name the handheld script passes to registerType().
            info->setInterfaceClass(QStringLiteral("TestHandheld"));
            info->setEndPoint(QStringLiteral("127.0.0.1/test"));
            QVERIFY(m_registry->add(info));
            const QString rounds =
                m_engine->scriptEngine()
                    ->evaluate(QStringLiteral("ferrowInterface.getDeviceFilePath('E1', 'rounds.dat')"))
                    .toString();
            QFile file(rounds);
            // The file closes at the end of this block, which flushes all 48,000 bytes, 4000 lines
            // of 12, before run() starts the transaction.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(Rounds) == Rounds.size());
        }
        const QVariantMap transaction = run(steps);
        QVERIFY2(transaction.value(QStringLiteral("finished")).toBool(),
                 JsonHelper::serialize(transaction).constData());
        QCOMPARE(transaction.value(QStringLiteral("succeeded")), QVariant(false));
        // Where the code is the web client's, whichever it is: the one the failed step reported.
        const QString reportedCode = failedStepCode(transaction.value(QStringLiteral("TransactionID")).toInt());
        QVERIFY2(ErrorProvider::Instance()->errorCodes().contains(reportedCode), qPrintable(reportedCode));
        if (!code.isEmpty())
            QCOMPARE(reportedCode, code);
        QCOMPARE(transaction.value(QStringLiteral("errorCodes")).toStringList(), QStringList{reportedCode});
        QCOMPARE(stepsOf(transaction), reported);
    }

    // The service's own plan lists its Stop step as planned: reached, it reads done, and the
    // transaction succeeded with nothing to name.
    void aStopStepReachedReadsDone()
    {
        // step() hands the Stop out with status 1, so the 6 expected below comes from the program
        // having reached it.
        const QVariantMap transaction = run({step(1, 1), step(2, 5)});
        QVERIFY2(transaction.value(QStringLiteral("finished")).toBool(),
                 JsonHelper::serialize(transaction).constData());
        QCOMPARE(stepsOf(transaction), (QStringList{"1:6", "5:6"}));
        QCOMPARE(transaction.value(QStringLiteral("succeeded")), QVariant(true));
        QCOMPARE(transaction.value(QStringLiteral("errorCodes")).toStringList(), QStringList());
    }
};

FERROW_TEST_MAIN(TestTransactionOutcomes)
#include "tst_transactionoutcomes.moc"
