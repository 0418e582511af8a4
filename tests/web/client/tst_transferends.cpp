// How a transfer ends when the server never does: against a server on 127.0.0.1 that drips a byte
// at a time, an aborted download, upload or web request closes its connection at once (the server
// sees it) and leaves nothing in the download's folder, whatever the server sends afterwards; a
// transfer still running past its bound on total time, which follows its size, fails with
// "HTTP_018", however steadily the server keeps sending; a web request that waits for a connection
// behind six others is timed from when it goes out, and a download waits for none. What a download
// drops goes on the removal thread, held by no child process; a file that replaces another goes in
// place on a thread of its own, and a cancel that comes meanwhile is too late.

#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/servicemanager.h"
#include "tests/support/dripserver.h"
#include "tests/support/testmain.h"
#include "web/client/httpclientnetwork.h"
#include "web/client/httpdownloadrequest.h"
#include "web/client/httpfiletransferresponse.h"
#include "web/client/httpgetrequest.h"
#include "web/client/temporaryfileplacement.h"
#include "web/client/temporaryfileremoval.h"
#include "web/server/httpservice.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

#include <sys/stat.h>

namespace {
// Often enough that the time-out on silence never counts.
constexpr int DripIntervalMs = 50;
// What the server answers whole, at once: a file, and a redirect to it whose own page is larger.
const QByteArray WholeFile = "the whole file";
constexpr int RedirectPageBytes = 256 * 1024;

enum Kind { Download, Upload, WebRequest };

QStringList entriesOf(const QTemporaryDir &folder)
{
    return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QByteArray answerWhole(const QByteArray &path, const QByteArray &)
{
    if (path == "/whole.bin")
        return DripServer::reply("200 OK", "application/octet-stream", WholeFile);
    if (path == "/moved.bin")
        return "HTTP/1.1 302 Found\r\nLocation: /whole.bin\r\nContent-Type: text/html\r\nContent-Length: "
            + QByteArray::number(RedirectPageBytes) + "\r\n\r\n" + QByteArray(RedirectPageBytes, 'p');
    return QByteArray();
}

// Holds the thread of a pool (the removal thread by default) busy while it lives.
class ThreadHold
{
public:
    explicit ThreadHold(QThreadPool *pool = TemporaryFileRemoval::pool()) : m_pool(pool)
    {
        m_pool->start(QRunnable::create([this] {
            m_busy.release();
            m_release.acquire();
        }));
        m_busy.acquire();
    }
    ~ThreadHold() { release(); }
    void release()
    {
        if (!m_pool)
            return;
        m_release.release();
        m_pool->waitForDone();
        m_pool = nullptr;
    }

private:
    QThreadPool *m_pool;
    QSemaphore m_busy;
    QSemaphore m_release;
};

// The hidden files beside a download's target: its body while it is put in place.
QStringList partsIn(const QTemporaryDir &folder)
{
    return entriesOf(folder).filter(QRegularExpression(QStringLiteral("^\\..+\\.part$")));
}
} // namespace

Q_DECLARE_METATYPE(Kind)

class TestTransferEnds : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    std::unique_ptr<DripServer> m_server;
    std::unique_ptr<ServiceManager> m_manager;
    QScopedPointer<QTemporaryDir> m_folder;
    // Requests the server answered with the whole file.
    int m_wholeAnswers = 0;

    // To the path ("/drip.bin" drips, the others are answered whole), into the file of its name.
    ServiceRequest *request(Kind kind, const QString &path = QStringLiteral("/drip.bin")) const
    {
        const QString url = m_server->url(path);
        if (kind == Download) {
            auto *download = new HttpDownloadRequest;
            download->setUrl(url);
            download->setFileName(m_folder->filePath(QFileInfo(path).fileName()));
            return download;
        }
        if (kind == Upload) {
            auto *upload = new HttpUploadRequest;
            upload->setUrl(url);
            upload->setData("rounds of the handheld");
            upload->setFileName(QStringLiteral("rounds.dat"));
            upload->setFileVariable(QStringLiteral("rounds"));
            return upload;
        }
        auto *get = new HttpGetRequest;
        get->setUrl(QUrl(url));
        return get;
    }

    // Six web requests to the dripping path, each holding one of the network layer's connections
    // to the server.
    QList<ServiceResponse *> holdEveryConnection()
    {
        QList<ServiceResponse *> six;
        for (int i = 0; i < HttpClientNetwork::ConnectionsPerHost; ++i)
            six << m_manager->request(request(WebRequest));
        return six;
    }

    static void addKinds(const QList<Kind> &kinds)
    {
        QTest::addColumn<Kind>("kind");
        const QStringList names{QStringLiteral("a download"), QStringLiteral("an upload"),
                                QStringLiteral("a web request")};
        for (Kind kind : kinds)
            QTest::newRow(qPrintable(names.at(kind))) << kind;
    }

private slots:
    void initTestCase() { FerrowSettings::Instance()->setHttpServerEnabled(false); }

    void init()
    {
        m_wholeAnswers = 0;
        m_server.reset(new DripServer(DripIntervalMs, [this](const QByteArray &path, const QByteArray &body) {
            m_wholeAnswers += path == "/whole.bin";
            return answerWhole(path, body);
        }));
        // Transfers may reach a loopback address only where the web service is.
        FerrowSettings::Instance()->setWebServiceHost(m_server->host());
        m_manager.reset(new ServiceManager);
        auto *http = new HttpService(m_manager.get());
        m_manager->registerService(http);
        m_folder.reset(new QTemporaryDir);
        QVERIFY(m_folder->isValid());
    }

    void cleanup()
    {
        HttpFileTransferResponse::setTransferAllowanceMs(HttpFileTransferResponse::DefaultTransferAllowanceMs);
        HttpFileTransferResponse::setSlowestBytesPerSecond(HttpFileTransferResponse::DefaultSlowestBytesPerSecond);
        FerrowSettings::Instance()->setMaximumDownloadMiB(0);
        HttpService::setFileTimeoutMs(120000);
        HttpService::setRequestTimeoutMs(60000);
        m_manager.reset();
        m_server.reset();
        m_folder.reset();
    }

    void anAbortedTransferClosesItsConnectionAndPlacesNothing_data() { addKinds({Download, Upload, WebRequest}); }

    void anAbortedTransferClosesItsConnectionAndPlacesNothing()
    {
        QFETCH(Kind, kind);
        ServiceResponse *response = m_manager->request(request(kind));
        QTRY_COMPARE(m_server->drips(), 1);
        if (kind == Download)
            QTRY_VERIFY(response->progressValue() > 0);
        QVERIFY(!response->isFinished());

        const StatusResult reason =
            ErrorProvider::Helper().Warning(QStringLiteral("CTX_011"), QStringLiteral("test"), {"downloadFile", 7});
        response->abort(reason);
        QVERIFY(response->isFinished());
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CTX_011"));
        QTRY_COMPARE(m_server->closedByClient(), 1);
        QVERIFY(TemporaryFileRemoval::pool()->waitForDone(TestTime::ms(30000)));
        QCOMPARE(entriesOf(*m_folder), QStringList());
        QCOMPARE(m_server->drips(), 1);
    }

    // The server sends the rest of the body and closes in the very turn the transfer is aborted,
    // before it can have seen the client go: once it has sent everything (or the client's close
    // cut it), and the client has answered a later request to the same server, nothing of the
    // transfer is in the folder and the transfer stays aborted.
    void nothingIsPlacedWhenTheServerCompletesAsTheTransferIsAborted_data()
    {
        addKinds({Download, Upload, WebRequest});
    }

    void nothingIsPlacedWhenTheServerCompletesAsTheTransferIsAborted()
    {
        QFETCH(Kind, kind);
        ServiceResponse *response = m_manager->request(request(kind));
        QTRY_COMPARE(m_server->drips(), 1);
        if (kind == Download)
            QTRY_VERIFY(response->progressValue() > 0);

        response->abort(
            ErrorProvider::Helper().Warning(QStringLiteral("CTX_011"), QStringLiteral("test"), {"downloadFile", 7}));
        m_server->completeAll();
        QTRY_COMPARE(m_server->completedAndEnded(), 1);
        ServiceResponse *later = m_manager->request(request(WebRequest, QStringLiteral("/whole.bin")));
        QTRY_VERIFY(later->isFinished());
        QVERIFY2(!later->hasError(), qPrintable(later->errorResult().errorString()));
        QVERIFY(TemporaryFileRemoval::pool()->waitForDone(TestTime::ms(30000)));

        QCOMPARE(entriesOf(*m_folder), QStringList());
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CTX_011"));
        QCOMPARE(m_server->drips(), 1);
    }

    // The bound on a transfer's time follows what it may move: for a download its announced
    // length (the drip's), whatever the largest size the settings allow, for an upload its body
    // (a few hundred bytes here, nothing at this rate).
    void aTransferPastItsTotalTimeFailsWithItsCode_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("maximumDownloadMiB");
        QTest::addColumn<int>("boundMs");
        // The allowance and the announced length at a MiB a second.
        const int byItsLength = 500 + int(qint64(DripServer::DripLength) * 1000 / (1024 * 1024));
        QTest::newRow("a download of at most 1 MiB") << Download << 1 << byItsLength;
        QTest::newRow("a download of at most 2 MiB") << Download << 2 << byItsLength;
        QTest::newRow("a download of at most 4096 MiB") << Download << 4096 << byItsLength;
        QTest::newRow("an upload") << Upload << 1 << 500;
    }

    void aTransferPastItsTotalTimeFailsWithItsCode()
    {
        QFETCH(Kind, kind);
        QFETCH(int, maximumDownloadMiB);
        QFETCH(int, boundMs);
        HttpFileTransferResponse::setTransferAllowanceMs(500);
        HttpFileTransferResponse::setSlowestBytesPerSecond(1024 * 1024);
        FerrowSettings::Instance()->setMaximumDownloadMiB(maximumDownloadMiB);
        ServiceResponse *response = m_manager->request(request(kind));
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 20000);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("HTTP_018"));
        QVERIFY2(response->errorResult().errorString().contains(QStringLiteral("after the %1 ms").arg(boundMs)),
                 qPrintable(response->errorResult().errorString()));
        QCOMPARE(m_server->drips(), 1);
        QTRY_COMPARE(m_server->closedByClient(), 1);
        QTRY_COMPARE(entriesOf(*m_folder), QStringList());
    }

    // The network layer opens six connections to a server and queues what comes beyond them. A
    // seventh web request waits there as long as the six run, without failing on its silence: a
    // request made after it to a server that never answers fails on its own, and the seventh is
    // still waiting, never sent; once the six are done it goes out and is answered.
    void aWebRequestWaitingForAConnectionIsTimedFromWhenItGoesOut()
    {
        // Long enough for the drips on a loaded machine.
        const int silenceMs = TestTime::ms(1000);
        HttpService::setRequestTimeoutMs(silenceMs);
        const QList<ServiceResponse *> six = holdEveryConnection();
        QTRY_COMPARE(m_server->drips(), HttpClientNetwork::ConnectionsPerHost);
        ServiceResponse *seventh = m_manager->request(request(WebRequest, QStringLiteral("/whole.bin")));

        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        auto *get = new HttpGetRequest;
        get->setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/never").arg(silent.serverPort())));
        ServiceResponse *marker = m_manager->request(get);
        QTRY_VERIFY_WITH_TIMEOUT(marker->isFinished(), 30000);
        QCOMPARE(marker->errorResult().errorCode(), QStringLiteral("CGN_007"));
        QVERIFY2(!seventh->isFinished(), qPrintable(seventh->errorResult().errorString()));
        QCOMPARE(m_wholeAnswers, 0);

        m_server->completeAll();
        QTRY_VERIFY_WITH_TIMEOUT(seventh->isFinished(), 30000);
        QVERIFY2(!seventh->hasError(), qPrintable(seventh->errorResult().errorString()));
        QCOMPARE(m_wholeAnswers, 1);
        for (ServiceResponse *each : qAsConst(six)) {
            QTRY_VERIFY(each->isFinished());
            QVERIFY2(!each->hasError(), qPrintable(each->errorResult().errorString()));
        }
    }

    // A download is libcurl's, not the network layer's: it neither waits behind six web requests
    // that hold the network layer's connections to its server nor takes one of theirs.
    void aDownloadGoesOutWhileWebRequestsHoldEveryConnection()
    {
        HttpService::setRequestTimeoutMs(TestTime::ms(1000));
        const QList<ServiceResponse *> six = holdEveryConnection();
        QTRY_COMPARE(m_server->drips(), HttpClientNetwork::ConnectionsPerHost);
        ServiceResponse *download = m_manager->request(request(Download, QStringLiteral("/whole.bin")));
        QTRY_VERIFY_WITH_TIMEOUT(download->isFinished(), 30000);
        QVERIFY2(!download->hasError(), qPrintable(download->errorResult().errorString()));
        QCOMPARE(m_wholeAnswers, 1);
        QFile placed(m_folder->filePath(QStringLiteral("whole.bin")));
        QVERIFY(placed.open(QIODevice::ReadOnly));
        QCOMPARE(placed.readAll(), WholeFile);
        for (ServiceResponse *each : qAsConst(six))
            QVERIFY(!each->isFinished());
        m_server->completeAll();
        for (ServiceResponse *each : qAsConst(six)) {
            QTRY_VERIFY(each->isFinished());
            QVERIFY2(!each->hasError(), qPrintable(each->errorResult().errorString()));
        }
    }

    // The file a download drops is handed to the removal thread with a descriptor that keeps it
    // open until removed: a child process started meanwhile holds no part of it.
    void aChildProcessStartedMeanwhileHoldsNoDroppedFile()
    {
        auto file = std::make_unique<QTemporaryFile>(m_folder->filePath(QStringLiteral(".drip.bin.XXXXXX.part")));
        QVERIFY(file->open());
        QVERIFY(file->write(QByteArray(64 * 1024, 'd')) > 0);
        // Told apart by its inode: an unnamed temporary file shows no name of its own in /proc.
        struct stat dropped;
        QCOMPARE(::fstat(file->handle(), &dropped), 0);
        ThreadHold hold;
        TemporaryFileRemoval::discard(std::move(file));

        QProcess child;
        child.start(QStringLiteral("cat"), QStringList());
        QVERIFY(child.waitForStarted(TestTime::ms(10000)));
        const QString fds = QStringLiteral("/proc/%1/fd").arg(child.processId());
        int open = 0;
        int holding = 0;
        for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat target;
            if (::stat(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), &target) != 0)
                continue;
            ++open;
            holding += target.st_dev == dropped.st_dev && target.st_ino == dropped.st_ino;
        }
        child.kill();
        QVERIFY(child.waitForFinished(TestTime::ms(10000)));
        QVERIFY(open > 0);
        QCOMPARE(holding, 0);
    }

    // A download's file goes in place on a thread of its own: a rename over an old file is where
    // the file system starts writing the new one out, for as long as its size takes. While that
    // thread is held, the event loop runs, the transfer has not ended and the old file is whole
    // beside the named body. A cancel then comes too late: the rename cannot be taken back, so
    // the transfer ends as it does, with the new file in place and nothing beside it.
    void aDownloadGoesInPlaceOffTheGuiThreadAndACancelThenComesTooLate()
    {
        const QString target = m_folder->filePath(QStringLiteral("whole.bin"));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("the old file") > 0);
        old.close();
        ThreadHold hold(TemporaryFilePlacement::pool());
        ServiceResponse *response = m_manager->request(request(Download, QStringLiteral("/whole.bin")));
        QTRY_COMPARE_WITH_TIMEOUT(partsIn(*m_folder).size(), 1, 30000);
        QVERIFY(!response->isFinished());
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("the old file"));
        old.close();

        response->abort(
            ErrorProvider::Helper().Warning(QStringLiteral("CTX_011"), QStringLiteral("test"), {"downloadFile", 7}));
        QVERIFY(!response->isFinished());
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 30000);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), WholeFile);
        QCOMPARE(entriesOf(*m_folder), QStringList{QStringLiteral("whole.bin")});
    }

    // The last writer's close of the placed file, where the file system lets go of what it kept
    // for the file's growth, is the placing thread's: while that thread is held, the download has
    // ended with its file in place and this process still has it open for writing; then no more.
    void aPlacedFilesLastCloseIsThePlacingThreads()
    {
        const QString target = m_folder->filePath(QStringLiteral("whole.bin"));
        const auto writersOfTarget = [&target] {
            struct stat placed;
            if (::stat(QFile::encodeName(target).constData(), &placed) != 0)
                return -1;
            int writers = 0;
            const QDir fds(QStringLiteral("/proc/self/fd"));
            for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                struct stat open;
                QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
                if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &open) != 0 || open.st_ino != placed.st_ino
                    || open.st_dev != placed.st_dev || !info.open(QIODevice::ReadOnly))
                    continue;
                // The flags in octal: O_WRONLY or O_RDWR in the lowest digit.
                const QByteArray flags = info.readAll().split('\n').value(1).mid(6).trimmed();
                writers += (flags.toInt(nullptr, 8) & 3) != 0;
            }
            return writers;
        };
        ThreadHold hold(TemporaryFilePlacement::pool());
        ServiceResponse *response = m_manager->request(request(Download, QStringLiteral("/whole.bin")));
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 30000);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
        QCOMPARE(writersOfTarget(), 1);
        hold.release();
        QTRY_COMPARE(writersOfTarget(), 0);
    }

    // A body that cannot go in place (a folder took the old file's name meanwhile) fails the
    // download with "CGN_011" and is removed; the folder stays.
    void aDownloadThatCannotGoInPlaceFailsAndLeavesNothing()
    {
        QFile old(m_folder->filePath(QStringLiteral("whole.bin")));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("the old file") > 0);
        old.close();
        ThreadHold hold(TemporaryFilePlacement::pool());
        ServiceResponse *response = m_manager->request(request(Download, QStringLiteral("/whole.bin")));
        QTRY_COMPARE_WITH_TIMEOUT(partsIn(*m_folder).size(), 1, 30000);
        QVERIFY(old.remove());
        QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("whole.bin/kept")));
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 30000);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_011"));
        QCOMPARE(entriesOf(*m_folder), QStringList{QStringLiteral("whole.bin")});
        QVERIFY(QFileInfo(m_folder->filePath(QStringLiteral("whole.bin/kept"))).isDir());
    }

    // A redirect's own page, as long as the server likes, is not emptied in place on the GUI
    // thread: its file goes to the removal thread, and the download goes on into a new one. While
    // the removal waits, the file is in place and the page beside it; then the page is gone.
    void aRedirectsPageGoesToTheRemovalThread()
    {
        ThreadHold *hold = new ThreadHold;
        ServiceResponse *response = m_manager->request(request(Download, QStringLiteral("/moved.bin")));
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 30000);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
        QFile placed(m_folder->filePath(QStringLiteral("moved.bin")));
        QVERIFY(placed.open(QIODevice::ReadOnly));
        QCOMPARE(placed.readAll(), WholeFile);
        const QStringList entries = entriesOf(*m_folder);
        QCOMPARE(entries.size(), 2);
        const QString page = entries.at(entries.at(0) == QLatin1String("moved.bin") ? 1 : 0);
        QVERIFY2(page.startsWith(QLatin1String(".moved.bin.")), qPrintable(page));
        QVERIFY(QFileInfo(m_folder->filePath(page)).size() > 0);

        delete hold;
        QCOMPARE(entriesOf(*m_folder), QStringList{QStringLiteral("moved.bin")});
    }
};

FERROW_TEST_MAIN(TestTransferEnds)
#include "tst_transferends.moc"
