/*
 * Runs the logging service inside a real service manager and checks its writers, the observer it
 * hands out and its log uploads. Most tests set the shared settings, register a service, act
 * through a setting or a request, then read the log file back or look at the response. For
 * uploads, a recorder registered under the HTTP service's name keeps what was asked for, and the
 * test decides when and how that upload ends. Settings must be in place before the service is
 * registered wherever a test checks what it starts with. Settings and log store are shared by the
 * whole run, so each test starts from rolled back settings and without a log file.
 */
#include "core/consoleloggingwriter.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/jsonhelper.h"
#include "core/requestsignalscope.h"
#include "core/loggingservice.h"
#include "core/logstore.h"
#include "core/plaintextloggingwriter.h"
#include "core/servicemanager.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>

namespace {

// A file that can't be opened reads as empty, so callers can poll a log that does not exist yet;
// they can't tell a missing file from an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Reads the whole file again on each turn until the text is there, and gives up once more than
// timeoutMs has passed. The text is looked for before the clock, so text already in the file
// returns true at once, even with a timeout of 0.
bool waitForFileContaining(const QString &path, const QByteArray &text, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!readFile(path).contains(text)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Work queued for this thread has to run while the test waits. processEvents returns as
        // soon as nothing is pending, so the sleep after it keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

} // namespace

// Stands in for the HTTP client service: keeps what each upload asked for and hands back a
// response that the test finishes (or, with answerAtOnce, one already finished).
class UploadRecorder : public Service
{
    Q_OBJECT
public:
    explicit UploadRecorder(QObject *parent = nullptr) : Service(parent)
    {
        // Must equal the service target of a new HttpUploadRequest, which is how the manager finds
        // this recorder in place of the real service.
        setIdentifier(QStringLiteral("HttpService"));
    }

    // A copy of the request's values, so a test can still compare them when the request itself is
    // gone.
    struct Upload
    {
        QString url;
        QString fileName;
        QString fileVariable;
        QByteArray data;
        // Kept apart from data because a null and an empty QByteArray compare equal; only isNull()
        // tells whether data was set at all.
        bool dataIsNull = true;
    };
    QList<Upload> uploads;
    // Turns null when the response is deleted, so a test can check it before use, and may also
    // delete the response itself to play an upload that was dropped.
    QPointer<ServiceResponse> lastResponse;
    bool answerAtOnce = false;

public slots:
    // Runs inside the manager's request() call: by the time that returns, the upload is recorded
    // and its response set. The response stays open unless answerAtOnce is set, so the test can
    // report progress, finish it with an error or delete it.
    void handleUploadFile(RequestSignalScope *scope)
    {
        auto *request = qobject_cast<HttpUploadRequest *>(scope->request());
        uploads.append(
            {request->url(), request->fileName(), request->fileVariable(), request->data(), request->data().isNull()});
        auto *response = new ServiceResponse(request);
        scope->setResponse(response);
        lastResponse = response;
        if (answerAtOnce)
            response->finish();
    }

protected:
    StatusResult handleStart() override
    {
        // Ties the action "uploadFile", which a new HttpUploadRequest carries, to that request
        // type.
        registerRequestHelper(QStringLiteral("uploadFile"), QStringLiteral("HttpUploadRequest"));
        return ErrorProvider::Helper().Success();
    }
    StatusResult handleStop() override { return ErrorProvider::Helper().Success(); }
};

class TestLoggingService : public QObject
{
    Q_OBJECT

    QString m_logPath;
    // One instance for the whole run: a value set by one test would still hold in the next without
    // the rollback in init().
    FerrowSettings *m_settings = nullptr;

    // Registering also starts the service, so settings that decide its first writers must be set
    // before this call. The service is a child of the manager and goes with it at the end of the
    // test.
    LoggingService *startService(ServiceManager &manager)
    {
        auto *service = new LoggingService(&manager);
        manager.registerService(service);
        return service;
    }

private slots:
    void initTestCase()
    {
        LogStore::Start();
        QCoreApplication::setOrganizationName(QStringLiteral("Morvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Velotide Express"));
        // The two names set above are part of this path and have to change together with it. With
        // XDG_DATA_HOME as /tmp/data the file is /tmp/data/Morvane/Velotide
        // Express/Logging/Log.txt.
        m_logPath = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Morvane/Velotide Express/Logging/Log.txt");
        m_settings = FerrowSettings::Instance();
    }

    void init()
    {
        // Runs before each test and each data row. Without the removal, a wait for a text could
        // succeed on lines an earlier test left behind, and the counts of start-up lines would be
        // too high.
        m_settings->rollback();
        QFile::remove(m_logPath);
    }

    void startsWithTheWritersTheSettingsAskFor_data()
    {
        QTest::addColumn<bool>("console");
        QTest::addColumn<QString>("fileMode");
        QTest::newRow("both on by default") << true << "Rolling";
        QTest::newRow("file logging off") << true << "Never";
        QTest::newRow("console off") << false << "Rolling";
    }

    void startsWithTheWritersTheSettingsAskFor()
    {
        QFETCH(bool, console);
        QFETCH(QString, fileMode);
        m_settings->setLogToConsole(console);
        m_settings->setLogToFileMode(fileMode);
        ServiceManager manager;
        LoggingService *service = startService(manager);
        QVERIFY(service->isRunning());
        QCOMPARE(service->identifier(), QStringLiteral("LoggingService"));
        QCOMPARE(service->consoleWriter() != nullptr, console);
        QCOMPARE(service->fileWriter() != nullptr, fileMode == QLatin1String("Rolling"));
        if (service->fileWriter()) {
            qDebug() << "TestLoggingService: a record for the file";
            // The line end is part of the match, so the record must be complete in the file, with
            // its type in front and nothing after the message.
            QVERIFY(waitForFileContaining(m_logPath, "[DEBUG]: TestLoggingService: a record for the file\r\n"));
        }
        QVERIFY(service->stop().isSuccessful());
        QVERIFY(!service->fileWriter());
        QVERIFY(!service->consoleWriter());
    }

    void theLogNamesTheStartTimeTheProgramHandsIn()
    {
        // An hour back, so that the current time can't pass for the time handed in. The writer
        // must keep it to the millisecond, while the file is searched for whole seconds only, as
        // Qt::ISODate prints no fraction.
        const QDateTime started = QDateTime::currentDateTime().addSecs(-3600).addMSecs(-123);
        ServiceManager manager;
        auto *service = new LoggingService(&manager);
        // Set before the service is registered, since the writer is created on start and names the
        // time in the file. That is why startService() is not used here.
        service->setApplicationStartTime(started);
        manager.registerService(service);
        QVERIFY(service->fileWriter());
        QCOMPARE(service->fileWriter()->applicationStartTime(), started);
        QVERIFY(waitForFileContaining(m_logPath, ("Application start: " + started.toString(Qt::ISODate)).toLatin1()));
        QVERIFY(service->stop().isSuccessful());
    }

    // The mode is compared without regard to letter case; only "never" switches file logging off.
    void fileModeWords_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("writes");
        QTest::newRow("Never") << "Never" << false;
        QTest::newRow("NEVER") << "NEVER" << false;
        QTest::newRow("never") << "never" << false;
        QTest::newRow("Rolling") << "Rolling" << true;
        QTest::newRow("an empty mode") << "" << true;
        QTest::newRow("an unknown mode") << "Sometimes" << true;
    }

    void fileModeWords()
    {
        QFETCH(QString, mode);
        QFETCH(bool, writes);
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        ServiceManager manager;
        LoggingService *service = startService(manager);
        QVERIFY(!service->fileWriter());
        // Calls the slot by name with the word under test, while the setting itself stays "Never".
        // Caller and service share a thread, so the slot has run when invokeMethod returns and the
        // writer can be checked at once.
        QVERIFY(QMetaObject::invokeMethod(service, "fileLoggingModeChanged", Q_ARG(QString, mode)));
        QCOMPARE(service->fileWriter() != nullptr, writes);
    }

    void followsTheFileSettingAsItChanges()
    {
        m_settings->setLogToFileMode(QStringLiteral("Rolling"));
        ServiceManager manager;
        LoggingService *service = startService(manager);
        QVERIFY(waitForFileContaining(m_logPath, "PlainTextLoggingWriter: starting up"));
        // A QPointer, because the test must see two separate events: the service letting go of the
        // writer, and the writer object being deleted later.
        QPointer<PlainTextLoggingWriter> first = service->fileWriter();

        // Asking again for what runs changes nothing: no second writer, no second start-up line.
        m_settings->setLogToFileMode(QStringLiteral("Rolling"));
        QCOMPARE(service->fileWriter(), first.data());

        qDebug() << "TestLoggingService: written before file logging goes off";
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        QVERIFY(!service->fileWriter());
        // Read without waiting: when the setter returns, the old writer must have written its
        // pending records and its closing line. Only the deletion of the object may come later.
        QByteArray text = readFile(m_logPath);
        QVERIFY(text.contains("TestLoggingService: written before file logging goes off"));
        QVERIFY(text.endsWith("PlainTextLoggingWriter: shutting down\r\n\r\n"));
        QCOMPARE(text.count("PlainTextLoggingWriter: starting up"), 1);
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 15000);

        m_settings->setLogToFileMode(QStringLiteral("Rolling"));
        QVERIFY(service->fileWriter());
        // The old writer ended with two line ends; the two more before "[" come ahead of the new
        // writer's first line. Finding all four together shows that the new writer appends to the
        // file instead of starting it over.
        QVERIFY(waitForFileContaining(m_logPath, "PlainTextLoggingWriter: shutting down\r\n\r\n\r\n\r\n["));
        // The new writer writes the run's history again, in a batch after its start-up line.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(m_logPath).count("TestLoggingService: written before file logging goes off"),
                                  2, 15000);
        // One start-up line from each writer. The history written again must not bring a second
        // copy of the first writer's line, which would make three.
        QCOMPARE(readFile(m_logPath).count("PlainTextLoggingWriter: starting up"), 2);
    }

    void followsTheConsoleSettingAsItChanges()
    {
        m_settings->setLogToConsole(true);
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        ServiceManager manager;
        LoggingService *service = startService(manager);
        QPointer<ConsoleLoggingWriter> first = service->consoleWriter();
        QVERIFY(first);
        // Counted while the console writer runs and file logging is off, so the later drop by one
        // stands for the console writer's observer.
        const int observers = LogStore::Instance()->observerCount();

        m_settings->setLogToConsole(false);
        QVERIFY(!service->consoleWriter());
        // Deleted on the next turn of the event loop, with its observer.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 15000);
        QCOMPARE(LogStore::Instance()->observerCount(), observers - 1);

        m_settings->setLogToConsole(true);
        QVERIFY(service->consoleWriter());
    }

    void aStoppedServiceNoLongerFollowsTheSettings()
    {
        // Both writers start switched off and are asked for only after the stop, so a writer that
        // appears could only come from a settings change the service still listens to.
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        m_settings->setLogToConsole(false);
        ServiceManager manager;
        LoggingService *service = startService(manager);
        QVERIFY(service->stop().isSuccessful());
        m_settings->setLogToFileMode(QStringLiteral("Rolling"));
        m_settings->setLogToConsole(true);
        QVERIFY(!service->fileWriter());
        QVERIFY(!service->consoleWriter());
    }

    void handsOutAnObserverOfItsOwn()
    {
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        ServiceManager manager;
        startService(manager);
        auto *request = new LoggingObserverRequest;
        ServiceResponse *response = manager.request(request);
        auto *observerResponse = qobject_cast<LoggingObserverResponse *>(response);
        QVERIFY(observerResponse);
        // The observer is there as soon as request() returns; no turn of the event loop is needed.
        QVERIFY(observerResponse->isFinished());
        QVERIFY(!observerResponse->hasError());
        LoggingObserver *observer = observerResponse->observer();
        QVERIFY(observer);
        // The spy must be in place before the record is logged, as it sees only signals sent after
        // it was made. The record itself may arrive later, hence the wait.
        QSignalSpy added(observer, &LoggingObserver::logItemAdded);
        qDebug() << "TestLoggingService: seen by the observer";
        QTRY_VERIFY(!added.isEmpty());
        QCOMPARE(added.last().first().value<LogItem>().message(),
                 QStringLiteral("TestLoggingService: seen by the observer"));
        // The observer belongs to whoever asked for it, not to the response or the service.
        delete observer;
    }

    void aNewUploadRequestAddressesTheHttpService()
    {
        HttpUploadRequest request;
        QCOMPARE(request.serviceTarget(), QStringLiteral("HttpService"));
        QCOMPARE(request.action(), QStringLiteral("uploadFile"));
        QVERIFY(request.data().isNull());
        QVERIFY(request.url().isEmpty() && request.fileName().isEmpty() && request.fileVariable().isEmpty());
        QVERIFY(request.params().isEmpty());
        // setParam() replaces a key that exists and adds one that does not: a=1, then b=two, then
        // a=3 leaves a=3 and b=two.
        request.setParams({{QStringLiteral("a"), 1}});
        request.setParam(QStringLiteral("b"), QStringLiteral("two"));
        request.setParam(QStringLiteral("a"), 3);
        QCOMPARE(request.params(),
                 (QVariantMap{{QStringLiteral("a"), 3}, {QStringLiteral("b"), QStringLiteral("two")}}));
    }

    void aLogUploadRequestKeepsAskedForKeys()
    {
        LogUploadRequest request;
        QCOMPARE(request.serviceTarget(), QStringLiteral("LoggingService"));
        QCOMPARE(request.action(), QStringLiteral("uploadLogs"));
        request.setUrlParam(QStringLiteral("id"), QStringLiteral("1"));
        request.setUrlParam(QStringLiteral("id"), QStringLiteral("2"));
        QCOMPARE(request.urlParam(QStringLiteral("id")), QStringLiteral("2"));
        // Asking for a key that is not set returns an empty string and also adds the key with that
        // value, so a plain read changes the map. Such a key then goes into the upload's address
        // too, as uploadsTheRecordsOfAContext() shows.
        QCOMPARE(request.urlParam(QStringLiteral("missing")), QString());
        QCOMPARE(request.urlParams(),
                 (QStringMap{{QStringLiteral("id"), QStringLiteral("2")}, {QStringLiteral("missing"), QString()}}));
        // Scripts reach the map through the property system under its own type name.
        QCOMPARE(QString::fromLatin1(request.property("urlParams").typeName()), QStringLiteral("QStringMap"));
    }

    // The records of one closed context go up as a JSON array in the file part "logfile",
    // named after the context, to the transaction management page with the caller's query items
    // after the two fixed ones; the caller's response waits for the upload's.
    void uploadsTheRecordsOfAContext()
    {
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        ServiceManager manager;
        auto *http = new UploadRecorder(&manager);
        manager.registerService(http);
        startService(manager);

        // Context bounds are inclusive at millisecond resolution: keep the outside records apart.
        qDebug() << "TestLoggingService: before the round";
        QTest::qWait(20);
        LogStore::Instance()->startContext(QStringLiteral("round7"));
        qDebug() << "TestLoggingService: inside the round";
        LogStore::add(QtWarningMsg, QStringLiteral("TestLoggingService: failed inside the round"),
                      QStringList{QStringLiteral("ABC_001"), QStringLiteral("ABC_002")});
        LogStore::Instance()->endContext(QStringLiteral("round7"));
        QTest::qWait(20);
        qDebug() << "TestLoggingService: after the round";

        auto *request = new LogUploadRequest;
        request->setContext(QStringLiteral("round7"));
        request->setUrlParam(QStringLiteral("transactionId"), QStringLiteral("42 & 1+1"));
        // Set after the service has started: the upload must go to the host in force when it is
        // made.
        m_settings->setWebServiceHost(QStringLiteral("127.0.0.1:8099"));
        // The result is dropped on purpose; the call is made to add "asked" with an empty value,
        // which must turn up as the fourth query item.
        request->urlParam(QStringLiteral("asked"));
        ServiceResponse *response = manager.request(request);
        QVERIFY(response);
        QSignalSpy finished(response, &ServiceResponse::finished);

        // No wait before this: the logging service passes its upload on while the caller's
        // request() is still running.
        QCOMPARE(http->uploads.size(), 1);
        const UploadRecorder::Upload upload = http->uploads.first();
        QCOMPARE(upload.fileName, QStringLiteral("loground7"));
        QCOMPARE(upload.fileVariable, QStringLiteral("logfile"));
        QVERIFY(!upload.dataIsNull);

        const QUrl url(upload.url);
        QCOMPARE(url.scheme(), QStringLiteral("http"));
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(url.port(), 8099);
        // A "+" stays a plus: the server would read a bare one as a blank.
        QVERIFY2(upload.url.contains(QStringLiteral("transactionId=42%20%26%201%2B1")), qPrintable(upload.url));
        QCOMPARE(url.path(), QStringLiteral("/comm/services/TransactionManagementService.aspx"));
        // Decoding turns %20, %26 and %2B back into blank, "&" and "+", so the pairs compare with
        // the values as they were set. An "&" left bare would have split the transaction id into
        // two items.
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 4);
        QCOMPARE(items.at(0), qMakePair(QStringLiteral("action"), QStringLiteral("uploadlog")));
        QCOMPARE(items.at(1), qMakePair(QStringLiteral("logfiletype"), QStringLiteral("trayAppTransLog_v1")));
        // Only the two fixed items have a set place; the caller's may follow in either order, so
        // they are looked up, not compared by index.
        const auto extra = items.mid(2);
        QVERIFY(extra.contains(qMakePair(QStringLiteral("transactionId"), QStringLiteral("42 & 1+1"))));
        QVERIFY(extra.contains(qMakePair(QStringLiteral("asked"), QString())));

        bool ok = false;
        const QVariantList records = JsonHelper::parse(upload.data, &ok).toList();
        // Needed because a failed parse could also end as an empty list, and the loop below would
        // then check nothing.
        QVERIFY(ok);
        QStringList messages;
        for (const QVariant &record : records) {
            const QVariantMap map = record.toMap();
            // QVariantMap sorts its keys, so this holds whatever their order in the JSON, and it
            // fails on a missing key as well as on an extra one.
            QCOMPARE(map.keys(),
                     (QStringList{QStringLiteral("datestamp"), QStringLiteral("errorCodes"), QStringLiteral("message"),
                                  QStringLiteral("timestamp"), QStringLiteral("type")}));
            messages.append(map.value(QStringLiteral("message")).toString());
            // Dates to the second, as the web service has always read them.
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"))
                        .match(map.value(QStringLiteral("datestamp")).toString())
                        .hasMatch());
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                         .match(map.value(QStringLiteral("timestamp")).toString())
                         .hasMatch(),
                     qPrintable(map.value(QStringLiteral("timestamp")).toString()));
        }
        // Each record adds exactly one message, so a position found here is also the record's
        // index in records. indexOf() gives -1 for a missing message, which has to be ruled out
        // before the index is used.
        const int inside = messages.indexOf(QStringLiteral("TestLoggingService: inside the round"));
        const int failed = messages.indexOf(QStringLiteral("TestLoggingService: failed inside the round"));
        QVERIFY(inside >= 0);
        QVERIFY(failed > inside);
        QVERIFY(!messages.contains(QStringLiteral("TestLoggingService: before the round")));
        QVERIFY(!messages.contains(QStringLiteral("TestLoggingService: after the round")));
        // Several error codes are joined into one string with ";"; a record without codes still
        // has the key, with an empty value.
        QCOMPARE(records.at(failed).toMap().value(QStringLiteral("errorCodes")).toString(),
                 QStringLiteral("ABC_001;ABC_002"));
        QCOMPARE(records.at(failed).toMap().value(QStringLiteral("type")).toString(), QStringLiteral("WARN"));
        QCOMPARE(records.at(inside).toMap().value(QStringLiteral("errorCodes")).toString(), QString());

        // Gives queued events time to run, so that a response finished by mistake on a later turn
        // would show.
        QTest::qWait(50);
        QVERIFY(!response->isFinished());
        QVERIFY(finished.isEmpty());
        QVERIFY(http->lastResponse);
        // The upload's progress and its outcome reach the caller.
        http->lastResponse->setProgress(10, 20);
        QCOMPARE(response->progressValue(), 10);
        QCOMPARE(response->progressTotal(), 20);
        http->lastResponse->finishWithError(ErrorProvider::Helper().Warning(
            QStringLiteral("CGN_007"), QStringLiteral("test"), {404, QStringLiteral("Not Found")}));
        // The caller's response finishes within the call that finishes the upload's, exactly once
        // and with the same error code.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_007"));
    }

    // A context nobody started selects the whole run, and an empty name gives the file name "log".
    void anUnknownContextUploadsEveryRecord()
    {
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        ServiceManager manager;
        auto *http = new UploadRecorder(&manager);
        http->answerAtOnce = true;
        manager.registerService(http);
        startService(manager);
        qDebug() << "TestLoggingService: logged before an upload of the whole run";

        ServiceResponse *response = manager.request(new LogUploadRequest);
        // The upload was answered inside request(); the caller still sees its own finished().
        QSignalSpy finished(response, &ServiceResponse::finished);
        // The spy is attached only after request() returned, so this passes only if finished() is
        // sent from a later turn of the event loop. Sent inside request(), it would be lost and
        // the wait would time out.
        QVERIFY(finished.wait(15000));
        QVERIFY(!response->hasError());
        QCOMPARE(http->uploads.size(), 1);
        QCOMPARE(http->uploads.first().fileName, QStringLiteral("log"));
        const QVariantList records = JsonHelper::parse(http->uploads.first().data).toList();
        QVERIFY(records.size() >= 2);
        // Starting with the store's very first record shows that the upload covers the whole run,
        // including what earlier tests logged.
        QCOMPARE(records.first().toMap().value(QStringLiteral("message")).toString(),
                 LogStore::Instance()->logItems().first().message());
        bool seen = false;
        for (const QVariant &record : records)
            seen = seen
                || record.toMap().value(QStringLiteral("message")).toString()
                    == QStringLiteral("TestLoggingService: logged before an upload of the whole run");
        QVERIFY(seen);
        QCOMPARE(finished.size(), 1);
    }

    // Nobody takes the upload: it fails with CSV_006 on the next turn of the loop; the caller's
    // response finishes then with that error, and the unanswered upload does not linger.
    void withoutAnHttpServiceTheCallerStillFinishes()
    {
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        ServiceManager manager;
        LoggingService *service = startService(manager);
        auto *request = new LogUploadRequest;
        request->setContext(QStringLiteral("nowhere"));
        ServiceResponse *response = manager.request(request);
        QVERIFY(!response->isFinished());
        // While it is pending, the upload request is a child of the logging service, which lets
        // the test see it here and see it gone at the end.
        QCOMPARE(service->findChildren<HttpUploadRequest *>().size(), 1);
        QList<ServiceResponse *> failedUploads;
        // The manager lists the caller's response next to the upload's, so the type of the request
        // picks out the right one.
        for (ServiceResponse *registered : manager.registeredResponses()) {
            if (qobject_cast<HttpUploadRequest *>(registered->request()))
                failedUploads.append(registered);
        }
        QCOMPARE(failedUploads.size(), 1);
        // The error is already set on the upload's response although the caller's has not finished
        // yet; only the passing on waits for the event loop.
        QCOMPARE(failedUploads.first()->errorResult().errorCode(), QStringLiteral("CSV_006"));

        QSignalSpy finished(response, &ServiceResponse::finished);
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CSV_006"));
        QTRY_VERIFY_WITH_TIMEOUT(service->findChildren<HttpUploadRequest *>().isEmpty(), 15000);
    }

    void anUploadResponseDeletedUnfinishedStillFinishesTheCaller()
    {
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        ServiceManager manager;
        auto *http = new UploadRecorder(&manager);
        manager.registerService(http);
        startService(manager);
        ServiceResponse *response = manager.request(new LogUploadRequest);
        QSignalSpy finished(response, &ServiceResponse::finished);
        QVERIFY(http->lastResponse);
        // Deleting the response without finishing it must finish the caller's within the delete
        // itself, as nothing is waited for afterwards. Otherwise the caller would wait for an
        // answer that can no longer come.
        delete http->lastResponse.data();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CSV_006"));
    }

    // At quit every service stops; this one only lets go of the settings then, so whatever the
    // other services and the program log on their way out still reaches the file.
    void atQuitTheLogStaysOpenUntilClosed()
    {
        m_settings->setLogToFileMode(QStringLiteral("Rolling"));
        ServiceManager manager;
        LoggingService *service = startService(manager);
        QVERIFY(waitForFileContaining(m_logPath, "PlainTextLoggingWriter: starting up"));
        // Sends the application's quit signal without ending the event loop, so the test can go
        // on. With a direct connection the call returns after the directly connected slots have
        // run, and the service must be stopped by then.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QVERIFY(!service->isRunning());
        // This is the difference from a plain stop(), which drops the writer at once: after the
        // quit signal it stays until closeLog().
        QVERIFY(service->fileWriter());
        qDebug() << "TestLoggingService: logged after every service stopped";
        service->closeLog();
        QVERIFY(!service->fileWriter());
        // Read without waiting, so closeLog() must have written the late record and the closing
        // line before it returns.
        const QByteArray text = readFile(m_logPath);
        QVERIFY(text.contains("TestLoggingService: logged after every service stopped"));
        QVERIFY(text.endsWith("PlainTextLoggingWriter: shutting down\r\n\r\n"));
    }
};

FERROW_TEST_MAIN(TestLoggingService)
#include "tst_loggingservice.moc"
