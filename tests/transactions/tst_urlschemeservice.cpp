// The program's own URLs and documents: what starts a transaction, what changes a setting, what
// is refused, and that none of it ever goes to the desktop's opener.

#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "tests/support/desktopopenerstub.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tests/transactions/controllerscripts.h"
#include "transactions/localtransactionmanagementservice.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionstep.h"
#include "transactions/transactioncontroller.h"
#include "transactions/transactionservice.h"
#include "transactions/unhandledurlmessage.h"
#include "transactions/urlschemerequest.h"
#include "transactions/urlschemeservice.h"

#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QTemporaryDir>

// Subscribes to the messages for URLs nobody handled. It is created anew for each test, so its
// lists hold the deliveries of one test or data row.
class UnhandledUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
    // Each message delivered, to see that it is freed once every subscriber has it.
    QList<QPointer<Message>> delivered;
public slots:
    void receive(Message *message)
    {
        if (auto *unhandled = qobject_cast<UnhandledUrlMessage *>(message))
            urls << unhandled->unhandledUrl();
        // Recorded whatever its type, and weakly: the entry turns null when the bus frees the
        // message, which transactionUrls waits for.
        delivered << message;
    }
};

class TestUrlSchemeService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Nothing here may reach the desktop's opener.
    DesktopOpenerStub m_desktop;
    // From here on the members are rebuilt by init() for every test and data row, while the folder
    // and the opener stub above last for the whole run. cleanup() need not null the raw pointers,
    // since init() assigns each of them again before use.
    QScopedPointer<ControllerScripts> m_scripts;
    ServiceManager *m_manager = nullptr;
    LocalTransactionManagementService *m_local = nullptr;
    TransactionService *m_transactions = nullptr;
    UrlSchemeService *m_service = nullptr;
    UnhandledUrls *m_unhandled = nullptr;

    ServiceResponse *open(const QString &url)
    {
        auto *request = new UrlSchemeRequest;
        request->setUrl(QUrl(url));
        return m_manager->request(request);
    }

    // The documents the copy steps of the running local transactions name.
    QStringList plannedFileNames() const
    {
        QStringList names;
        for (TransactionController *controller : m_transactions->getControllers(0)) {
            // Asking for 0 returns the controllers of both origins; those started from a URL are
            // skipped.
            if (controller->transaction()->createdBy() != TransactionRequest::Local)
                continue;
            for (TransactionStep *step : controller->transaction()->steps()) {
                // A step without this parameter yields an empty text and is passed over below.
                const QString name = step->getStepParameter(QStringLiteral("CopyFile")).toString();
                if (!name.isEmpty())
                    names << name;
            }
        }
        // Several steps may name the same document. Folding them lets a test expect one path per
        // document, whatever the number of steps.
        names.removeDuplicates();
        return names;
    }

    // Returns the full path, or an empty string if the file cannot be created. Files stay in the
    // folder until the run ends, so a row that needs a missing document must use a name no other
    // row creates.
    QString document(const QString &name)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write("document");
        return path;
    }

private slots:
    // Runs once, before the first init(). If it fails, QtTest runs none of the tests, so nothing
    // is opened without a working opener stub.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_desktop.isValid());
    }

    // The three services share one manager, so a URL or document travels through real requests
    // until a scripted controller starts, and the tests read the outcome from the script log.
    void init()
    {
        m_scripts.reset(new ControllerScripts);
        m_manager = new ServiceManager;
        m_local = new LocalTransactionManagementService(m_manager);
        m_manager->registerService(m_local);
        m_transactions = new TransactionService(m_scripts->engine(), m_manager);
        m_manager->registerService(m_transactions);
        m_service = new UrlSchemeService(m_manager);
        m_manager->registerService(m_service);
        m_unhandled = new UnhandledUrls;
        m_manager->observeMessage(m_unhandled, SLOT(receive(Message *)), QStringLiteral("UnhandledUrlMessage"));
        // The settings object is shared by the whole process. Changes staged earlier would
        // otherwise appear in pendingChanges() and spoil the checks in settingUrls.
        FerrowSettings::Instance()->rollback();
    }

    // The manager goes first, while the unhandled-URL subscriber and the script engine still
    // exist. The check comes last because a failed QVERIFY2 returns at once and would skip
    // whatever followed it.
    void cleanup()
    {
        delete m_manager;
        delete m_unhandled;
        m_scripts.reset();
        FerrowSettings::Instance()->rollback();
        QVERIFY2(!m_desktop.wasCalled(), "the desktop's opener was called");
    }

    // started is the expected transaction id, and 0 marks a refused URL. That is unambiguous
    // because an id of 0 is itself refused.
    void transactionUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("started");
        QTest::newRow("the host names the form") << "wexl://transaction/12/start" << 12;
        QTest::newRow("the form in any case") << "wexl://Transaction/12/start" << 12;
        QTest::newRow("tokens after start are ignored") << "wexl://transaction/12/start/again" << 12;
        // Read as decimal: 0012 is 12, where an octal reading would give 10.
        QTest::newRow("leading zeros") << "wexl://transaction/0012/start" << 12;
        // The top of the int range. One more, 2147483648 further down, must be refused and not
        // wrap round to a negative id.
        QTest::newRow("the largest id") << "wexl://transaction/2147483647/start" << 2147483647;
        QTest::newRow("start is spelled exactly") << "wexl://transaction/12/Start" << 0;
        QTest::newRow("two tokens") << "wexl://transaction/12" << 0;
        QTest::newRow("a word for the id") << "wexl://transaction/abc/start" << 0;
        QTest::newRow("zero") << "wexl://transaction/0/start" << 0;
        QTest::newRow("negative") << "wexl://transaction/-3/start" << 0;
        QTest::newRow("beyond the int range") << "wexl://transaction/2147483648/start" << 0;
        QTest::newRow("an empty id") << "wexl://transaction//start" << 0;
        // Without the two slashes there is no host: the word transaction becomes part of the path,
        // so the form is not recognised.
        QTest::newRow("no host") << "wexl:transaction/12/start" << 0;
        QTest::newRow("another scheme") << "https://transaction/12/start" << 0;
        QTest::newRow("another form") << "wexl://device/12/start" << 0;
    }

    void transactionUrls()
    {
        QFETCH(QString, url);
        QFETCH(int, started);
        ServiceResponse *response = open(url);
        QVERIFY(response->isFinished());
        // The script's start and the unhandled-URL message are delivered through the event loop,
        // so neither can be checked before this.
        QCoreApplication::processEvents();
        if (started) {
            QVERIFY(!response->hasError());
            // A transaction started by URL is filed as Remote, under the id from the URL, like one
            // the web site starts.
            TransactionController *controller = m_transactions->getController(TransactionRequest::Remote, started);
            QVERIFY(controller);
            QCOMPARE(controller->transaction()->startSource(), QStringLiteral("UrlOpen"));
            QCOMPARE(m_scripts->log(), QStringLiteral("observer %1 false|start %1").arg(started));
            QVERIFY(m_unhandled->urls.isEmpty());
        } else {
            QCOMPARE(response->errorResult().errorCode(), QStringLiteral("URL_002"));
            // The expected text goes through QUrl too, so that both sides show the parsed form of
            // the URL.
            QCOMPARE(response->errorResult().errorString(),
                     QStringLiteral("Cannot handle url: ") + QUrl(url).toString());
            QVERIFY(m_transactions->getControllers(0).isEmpty());
            QCOMPARE(m_unhandled->urls, QList<QUrl>{QUrl(url)});
            // Freed later by the event loop, hence the waiting check. first() is valid here,
            // because the comparison above returns from the test unless exactly one URL was
            // delivered.
            QTRY_VERIFY(m_unhandled->delivered.first().isNull());
        }
    }

    // A page may choose how updates happen and turn on diagnostics; nothing else, and only to
    // the values those settings know.
    void settingUrls_data()
    {
        // An empty name marks a row that must be refused; its value is not looked at.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("diagnostic mode on") << "wexl://settings/inDiagnosticMode/true"
                                            << "inDiagnosticMode" << QVariant(true);
        QTest::newRow("diagnostic mode off") << "wexl://settings/inDiagnosticMode/false"
                                             << "inDiagnosticMode" << QVariant(false);
        QTest::newRow("an update mode") << "wexl://settings/appUpdateMode/Never"
                                        << "appUpdateMode" << QVariant("Never");
        QTest::newRow("the map pack mode") << "wexl://settings/mapPackUpdateMode/Always"
                                           << "mapPackUpdateMode" << QVariant("Always");
        // The form may be written in any case because it is the host. The next row shows that the
        // setting's name, which is in the path, has to match exactly.
        QTest::newRow("the eboot mode") << "wexl://SETTINGS/ebootUpdateMode/Needed"
                                        << "ebootUpdateMode" << QVariant("Needed");
        QTest::newRow("a name in another case") << "wexl://settings/InDiagnosticMode/true"
                                                << "" << QVariant();
        // QVariant would turn the text "yes" into true, so this row fails if the value is
        // converted that way instead of being compared with the accepted words.
        QTest::newRow("a text read as true elsewhere") << "wexl://settings/inDiagnosticMode/yes"
                                                       << "" << QVariant();
        QTest::newRow("an update mode in lower case") << "wexl://settings/appUpdateMode/never"
                                                      << "" << QVariant();
        QTest::newRow("an unknown update mode") << "wexl://settings/trayUpdateMode/Sometimes"
                                                << "" << QVariant();
        // From here to the number setting the rows name settings outside the permitted ones. They
        // are refused for the name, even where the value would suit a permitted setting, such as
        // false or Never.
        QTest::newRow("the loopback server") << "wexl://settings/isHttpServerEnabled/false"
                                             << "" << QVariant();
        QTest::newRow("autostart") << "wexl://settings/willAutoStart/true"
                                   << "" << QVariant();
        QTest::newRow("logging") << "wexl://settings/logToFileMode/Never"
                                 << "" << QVariant();
        QTest::newRow("a number setting") << "wexl://settings/serialWorkDelay/5"
                                          << "" << QVariant();
        QTest::newRow("no value") << "wexl://settings/inDiagnosticMode"
                                  << "" << QVariant();
        QTest::newRow("no such setting") << "wexl://settings/volume/11"
                                         << "" << QVariant();
    }

    void settingUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        FerrowSettings *settings = FerrowSettings::Instance();
        ServiceResponse *response = open(url);
        QCoreApplication::processEvents();
        if (name.isEmpty()) {
            QCOMPARE(response->errorResult().errorCode(), QStringLiteral("URL_002"));
            // A refusal must leave nothing staged, not even under another name.
            QVERIFY(settings->pendingChanges().isEmpty());
            QCOMPARE(m_unhandled->urls.size(), 1);
        } else {
            QVERIFY(!response->hasError());
            // Staged, not committed.
            QCOMPARE(settings->pendingChanges().value(name), value);
            // The property already reads the staged value, so a change takes effect for readers
            // before it is committed. cleanup() rolls it back.
            QCOMPARE(settings->property(name.toLatin1()), value);
            QVERIFY(m_unhandled->urls.isEmpty());
        }
    }

    // A link on any page could name any document on disk; documents come from the program.
    void aFileUrlFromOutsideIsRefused()
    {
        // The document really exists and has the right suffix, so the refusal can only come from
        // the URL's form.
        const QString path = document(QStringLiteral("course.kp2"));
        ServiceResponse *response = open(QStringLiteral("wexl://file/") + path);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("URL_002"));
        // Leaves time for a start that was merely queued, which an immediate look at the table
        // would miss.
        QTest::qWait(20);
        QVERIFY(m_transactions->getControllers(0).isEmpty());
    }

    // The path is handed over as it is: no URL parsing to cut it at "#" or "?" or to decode "%".
    void documentsBecomeLocalTransactions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "course.kp2";
        QTest::newRow("a blank") << "my course.kp2";
        // Parsed as a URL, this would lose everything from the hash on and leave "hole". The
        // percent row would turn into "100 off.kp2", and the question mark row would be cut to
        // "why".
        QTest::newRow("a hash") << "hole#9.kp2";
        QTest::newRow("a percent sign") << "100%20off.kp2";
        QTest::newRow("a question mark") << "why?.kp2";
        QTest::newRow("an accent") << "café.kp2";
        QTest::newRow("the suffix in capitals") << "COURSE.KP2";
    }

    // Unlike a URL, a document goes to openDocument() as a plain path. The call answers at once
    // and the transaction starts later, so the log is waited for.
    void documentsBecomeLocalTransactions()
    {
        QFETCH(QString, name);
        const QString path = document(name);
        QVERIFY(!path.isEmpty());
        QVERIFY(m_service->openDocument(path));
        // The id is 1 in every row, because init() creates a new local service each time. The
        // observer flag is true here, whereas a transaction started by URL gets false.
        QTRY_COMPARE(m_scripts->log(), QStringLiteral("observer 1 true|start 1"));
        // The path must arrive in the copy steps character for character; comparing it with the
        // path on disk shows any decoding or cutting on the way.
        QCOMPARE(plannedFileNames(), QStringList{path});
        TransactionController *controller = m_transactions->getController(TransactionRequest::Local, 1);
        QVERIFY(controller);
        QCOMPARE(controller->transaction()->startSource(), QStringLiteral("FileOpen"));
        QCOMPARE(controller->transaction()->TransactionType(), Transaction::LocalFileLoad);
    }

    // create tells whether the file is written first. The suffix rows need an existing file, so
    // that the suffix alone is the reason for the refusal.
    void whatIsNoDocumentIsNotOpened_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("create");
        QTest::newRow("a missing document") << "gone.kp2" << false;
        QTest::newRow("another suffix") << "notes.txt" << true;
        // Only the last suffix counts, so .kp2 further inside the name does not make this a
        // document.
        QTest::newRow("the suffix inside the name") << "x.kp2.txt" << true;
    }

    void whatIsNoDocumentIsNotOpened()
    {
        QFETCH(QString, path);
        QFETCH(bool, create);
        const QString full = create ? document(path) : m_folder.filePath(path);
        QVERIFY(!m_service->openDocument(full));
        // A folder exists as well, but is not a file to open. This is tried in every row, since it
        // does not depend on the row's data.
        QVERIFY(!m_service->openDocument(m_folder.path()));
        QTest::qWait(20);
        QVERIFY(m_transactions->getControllers(0).isEmpty());
    }

    // The service is the scheme's handler inside the process; the desktop would start a second
    // instance that hands the URL straight back.
    void theDesktopOpenerIsNeverAsked()
    {
        // With a handler set for the scheme, openUrl() reports that the handler was called, not
        // that the URL was of use. So the second call returns true as well, although it starts
        // nothing and the log shows 31 alone.
        QVERIFY(QDesktopServices::openUrl(QUrl(QStringLiteral("wexl://transaction/31/start"))));
        QVERIFY(QDesktopServices::openUrl(QUrl(QStringLiteral("wexl://nothing/here"))));
        QTRY_COMPARE(m_scripts->log(), QStringLiteral("observer 31 false|start 31"));
        // A call to the opener may come late, so the test waits before it concludes that there was
        // none.
        QTest::qWait(200);
        QVERIFY(!m_desktop.wasCalled());
    }
};

// Provides main() for this test program. The moc include has to follow the Q_OBJECT classes
// defined above.
FERROW_TEST_MAIN(TestUrlSchemeService)
#include "tst_urlschemeservice.moc"
