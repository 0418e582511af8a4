/*
 * Runs a real LoggingService against the process-wide settings and log store, and checks which
 * writers it holds and what reaches the log file. Each test prepares the settings, registers a
 * service with a ServiceManager of its own, then changes a setting, stops the service or sends a
 * request. The service's writer pointers follow at once and are checked directly, while records
 * from a running writer and the deletion of an old writer come later and are waited for.
 */
#include "app/consoleloggingwriter.h"
#include "app/ferrowsettings.h"
#include "app/loggingservice.h"
#include "app/logstore.h"
#include "app/plaintextloggingwriter.h"
#include "app/servicemanager.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // Opened without the Text flag, so the \r\n line ends that the tests compare stay as they are.
    // A file that does not exist yet reads as empty, which lets callers poll for it.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool waitForFileContaining(const QString &path, const QByteArray &text, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!readFile(path).contains(text)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Events queued for this thread are delivered only if they are processed here.
        // processEvents() returns early when nothing is pending, so the sleep keeps the loop from
        // spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

} // namespace

class TestLoggingService : public QObject
{
    Q_OBJECT

    QString m_logPath;
    FerrowSettings *m_settings = nullptr;

    // Registering starts the service, with its writers in place on return, so a test must choose
    // its initial settings before calling this.
    LoggingService *startService(ServiceManager &manager)
    {
        auto *service = new LoggingService(&manager);
        manager.registerService(service);
        return service;
    }

private slots:
    void initTestCase()
    {
        // Started once the test framework has installed its own message handler, so that the
        // store's sits above it and receives the qDebug() records.
        LogStore::Start();
        // Both names are folders in the log path below, so they are set before any service opens
        // the file, and a change to either must be repeated in that path.
        QCoreApplication::setOrganizationName(QStringLiteral("Morvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Velotide Express"));
        m_logPath = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Morvane/Velotide Express/Logging/Log.txt");
        m_settings = FerrowSettings::Instance();
    }

    // The settings object and the log file outlive each test and data row. The tests that count
    // start-up lines need to begin without a file; removing one that is not there merely returns
    // false.
    void init()
    {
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
        // For the row "file logging off" (true, "Never") this expects a console writer and no file
        // writer, and the check of the file's contents is skipped.
        QCOMPARE(service->consoleWriter() != nullptr, console);
        QCOMPARE(service->fileWriter() != nullptr, fileMode == QLatin1String("Rolling"));
        if (service->fileWriter()) {
            qDebug() << "TestLoggingService: a record for the file";
            // The match runs from the level to the line break, so it fixes how a record ends but
            // not what stands before the level.
            QVERIFY(waitForFileContaining(m_logPath, "[DEBUG]: TestLoggingService: a record for the file\r\n"));
        }
        QVERIFY(service->stop().isSuccessful());
        QVERIFY(!service->fileWriter());
        QVERIFY(!service->consoleWriter());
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
        // Starting on "Never" means that a writer found later can only come from the slot call.
        // The slot gets the mode directly while the setting stays at "Never", so the argument
        // alone decides: "NEVER" leaves the pointer null, "Sometimes" creates a writer.
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        ServiceManager manager;
        LoggingService *service = startService(manager);
        QVERIFY(!service->fileWriter());
        QVERIFY(QMetaObject::invokeMethod(service, "fileLoggingModeChanged", Q_ARG(QString, mode)));
        QCOMPARE(service->fileWriter() != nullptr, writes);
    }

    void followsTheFileSettingAsItChanges()
    {
        m_settings->setLogToFileMode(QStringLiteral("Rolling"));
        ServiceManager manager;
        LoggingService *service = startService(manager);
        QVERIFY(waitForFileContaining(m_logPath, "PlainTextLoggingWriter: starting up"));
        // The QPointer turns null when the writer is deleted, which lets the test tell a released
        // writer from a destroyed one.
        QPointer<PlainTextLoggingWriter> first = service->fileWriter();

        // Asking again for what runs changes nothing: no second writer, no second start-up line.
        m_settings->setLogToFileMode(QStringLiteral("Rolling"));
        QCOMPARE(service->fileWriter(), first.data());

        qDebug() << "TestLoggingService: written before file logging goes off";
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        QVERIFY(!service->fileWriter());
        // Read without waiting: when the setter returns, the old writer must already have written
        // its pending records and its closing line.
        QByteArray text = readFile(m_logPath);
        QVERIFY(text.contains("TestLoggingService: written before file logging goes off"));
        QVERIFY(text.endsWith("PlainTextLoggingWriter: shutting down\r\n\r\n"));
        QCOMPARE(text.count("PlainTextLoggingWriter: starting up"), 1);
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 15000);

        m_settings->setLogToFileMode(QStringLiteral("Rolling"));
        QVERIFY(service->fileWriter());
        // The closing line ends with two line breaks and the next writer puts two more before its
        // first record. Four in a row followed by "[" therefore show that the file was continued,
        // not replaced.
        QVERIFY(waitForFileContaining(m_logPath, "PlainTextLoggingWriter: shutting down\r\n\r\n\r\n\r\n["));
        text = readFile(m_logPath);
        QCOMPARE(text.count("PlainTextLoggingWriter: starting up"), 2);
        // The new writer writes the run's history again.
        QCOMPARE(text.count("TestLoggingService: written before file logging goes off"), 2);
    }

    void followsTheConsoleSettingAsItChanges()
    {
        m_settings->setLogToConsole(true);
        // With file logging off, the console writer is the only one whose observer can go, so the
        // observer count must fall by exactly one.
        m_settings->setLogToFileMode(QStringLiteral("Never"));
        ServiceManager manager;
        LoggingService *service = startService(manager);
        QPointer<ConsoleLoggingWriter> first = service->consoleWriter();
        QVERIFY(first);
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
        // Both writers start switched off, so the later switch to on is a real change, and a
        // service still listening would show up through a non-null writer.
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
        // The request is answered inside request(), so the response is complete here without
        // running the event loop.
        QVERIFY(observerResponse->isFinished());
        QVERIFY(!observerResponse->hasError());
        LoggingObserver *observer = observerResponse->observer();
        QVERIFY(observer);
        QSignalSpy added(observer, &LoggingObserver::logItemAdded);
        qDebug() << "TestLoggingService: seen by the observer";
        QTRY_VERIFY(!added.isEmpty());
        // Comparing the last signal lets other records reach the observer before this one.
        QCOMPARE(added.last().first().value<LogItem>().message(), QStringLiteral("TestLoggingService: seen by the observer"));
        // The observer is the requester's to delete.
        delete observer;
    }

    // At quit every service stops; this one only lets go of the settings then, so whatever the
    // other services and the program log on their way out still reaches the file.
    void atQuitTheLogStaysOpenUntilClosed()
    {
        m_settings->setLogToFileMode(QStringLiteral("Rolling"));
        ServiceManager manager;
        LoggingService *service = startService(manager);
        QVERIFY(waitForFileContaining(m_logPath, "PlainTextLoggingWriter: starting up"));
        // aboutToQuit is a private signal, so it is invoked by name. The direct call runs the
        // services' handlers before returning, and the test process itself does not quit.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QVERIFY(!service->isRunning());
        // Unlike after stop(), the file writer is still there although the service no longer runs;
        // closeLog() is what releases it.
        QVERIFY(service->fileWriter());
        qDebug() << "TestLoggingService: logged after every service stopped";
        service->closeLog();
        QVERIFY(!service->fileWriter());
        // Read at once again, so closeLog() has to finish writing before it returns.
        const QByteArray text = readFile(m_logPath);
        QVERIFY(text.contains("TestLoggingService: logged after every service stopped"));
        QVERIFY(text.endsWith("PlainTextLoggingWriter: shutting down\r\n\r\n"));
    }
};

FERROW_TEST_MAIN(TestLoggingService)
#include "tst_loggingservice.moc"
