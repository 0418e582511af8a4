// Downloads into a file against every mode of the fake web service: the file is replaced only by
// a complete download, nothing is left beside it, and each failure comes back with its code.

#include "core/errorprovider.h"
#include "tests/support/testmain.h"
#include "tests/web/client/httpclientfixture.h"
#include "platform/unixsignalwatcher.h"
#include "web/client/httpbodyinflater.h"
#include "web/client/httpdownloadfile.h"
#include "web/client/httpdownloadrequest.h"
#include "web/client/httpfiletransferresponse.h"
#include "web/client/httptransferurlcheck.h"
#include "web/client/temporaryfileremoval.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {
const QByteArray OldContent = "the file as it was before";

// Gives an empty array both for an empty file and for one that cannot be opened, so tests that
// expect no bytes must prove the file's existence another way.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeOldContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(OldContent) == OldContent.size();
}

// First argument of the second run; the URL, the target and the limit in bytes follow it as
// argv[2] to argv[4].
const char FileLimitMode[] = "--download-with-file-limit";

// `data` deflated as a zlib stream, or as one gzip member.
QByteArray deflated(const QByteArray &data, bool gzip)
{
    // Zeroed because deflateInit2() reads the allocator fields, where null asks for zlib's own.
    z_stream stream{};
    // Window bits of 15 give a zlib wrapper around a 32 KiB window; adding 16 asks for a gzip
    // header and trailer instead.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound() needs an initialised stream and covers the worst case for this input, so one
    // call with Z_FINISH can write everything and no output loop is needed.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Hidden entries count as well, since a temporary file left behind may have a name that starts
// with a dot.
QStringList entriesOf(const QTemporaryDir &folder)
{
    return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A device that takes any number of bytes and keeps only their count.
class CountingDevice : public QIODevice
{
public:
    CountingDevice() { open(QIODevice::WriteOnly); }
    qint64 count = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Claims the whole block as written, so the writer never sees a short write and 64 MiB can be
    // inflated without being kept in memory.
    qint64 writeData(const char *, qint64 size) override
    {
        count += size;
        return size;
    }
};

// A second run of this test program, as a disk that fills up: no file of the process may grow
// beyond the limit, and the write that would is refused (EFBIG) rather than ending the process.
// Downloads the URL into the target and prints the response's error code.
int downloadWithFileLimit(char **argv)
{
    // Soft and hard limit alike; argv[4] is given in bytes, as RLIMIT_FSIZE counts them.
    const rlimit limit{rlim_t(atoll(argv[4])), rlim_t(atoll(argv[4]))};
    setrlimit(RLIMIT_FSIZE, &limit);
    // As the program does at its start.
    UnixSignalWatcher::ignoreSignal(SIGXFSZ);
    // One argument only, so the application sees just the program's name and not the mode's own
    // arguments. QCoreApplication keeps a reference to argc, so the variable has to outlive app.
    int argc = 1;
    QCoreApplication app(argc, argv);
    // Made after app, because sending a request needs an application and its event loop.
    HttpClientFixture f;
    // The parent's fake is the web service here.
    FerrowSettings::Instance()->setWebServiceHost(QUrl(QString::fromLocal8Bit(argv[2])).authority());
    auto *request = new HttpDownloadRequest;
    request->setUrl(QString::fromLocal8Bit(argv[2]));
    request->setFileName(QString::fromLocal8Bit(argv[3]));
    ServiceResponse *response = f.send(request);
    std::printf("code=%s\n", qPrintable(response->errorResult().errorCode()));
    return 0;
}
}

// The pattern behind many of these tests: an old course.bin in a temporary folder, a download onto
// it, then a look at the error code, the content of the file and the folder's entries. Host,
// limits, timeouts and umask belong to the whole process, so a test that changes one for a
// download sets it back before it checks the result.
class TestHttpDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpClientFixture> f;

    HttpFileTransferResponse *download(const QString &path, const QString &target)
    {
        auto *request = new HttpDownloadRequest;
        request->setUrl(f->fake.url(path));
        request->setFileName(target);
        return qobject_cast<HttpFileTransferResponse *>(f->send(request));
    }

    // Downloads from a server of the test's own, taken for the web service's host for the
    // download alone.
    ServiceResponse *downloadFrom(HostileServer &hostile, const QString &path, const QString &target)
    {
        // Loopback is allowed only at the web service's own address, so without this the download
        // would be refused before it reached the test's server.
        FerrowSettings::Instance()->setWebServiceHost(hostile.host());
        auto *request = new HttpDownloadRequest;
        request->setUrl(hostile.url(path));
        request->setFileName(target);
        ServiceResponse *response = f->send(request);
        // Put back as soon as the send returns, whatever came of it, so the fake is the web
        // service again for the next test.
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(f->fake.port()));
        return response;
    }

private slots:
    // One fake for the whole test: it takes a while to start.
    void initTestCase()
    {
        f.reset(new HttpClientFixture);
        if (!f->fake.failure().isEmpty())
            QSKIP(qPrintable(f->fake.failure()));
    }

    void cleanupTestCase() { f.reset(); }

    void replacesTheFileOnlyWhenComplete_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        // The size expected after a success, or -1 for a failure, which has to leave the old
        // content.
        QTest::addColumn<int>("size");
        QTest::newRow("a plain file") << "/file/plain?size=300000"
                                      << "" << 300000;
        QTest::newRow("an empty file") << "/file/plain?size=0"
                                       << "" << 0;
        QTest::newRow("zlib with its length") << "/file/zlib?size=300000&length=right"
                                              << "" << 300000;
        QTest::newRow("zlib with a wrong length still inflates") << "/file/zlib?size=1000&length=wrong"
                                                                 << "" << 1000;
        QTest::newRow("zlib without a length") << "/file/zlib?size=1000&length=missing"
                                               << "HTTP_001" << -1;
        // A length that is there but of no use, 0 or text, has a code apart from one that is
        // missing.
        QTest::newRow("zlib with the length 0") << "/file/zlib?size=1000&length=0"
                                                << "HTTP_002" << -1;
        QTest::newRow("zlib with a length that is no number") << "/file/zlib?size=1000&length=abc"
                                                              << "HTTP_002" << -1;
        QTest::newRow("a real gzip file") << "/file/gzip?size=200000"
                                          << "" << 200000;
        QTest::newRow("a damaged stream") << "/file/damaged"
                                          << "HTTP_003" << -1;
        QTest::newRow("an error page") << "/status/404"
                                       << "CGN_007" << -1;
        QTest::newRow("a body cut short") << "/cut?size=100000"
                                          << "CGN_007" << -1;
        // The cause, not "transferred 0 bytes".
        QTest::newRow("closed unanswered") << "/close"
                                           << "CGN_007" << -1;
    }

    void replacesTheFileOnlyWhenComplete()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QFETCH(int, size);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        QVERIFY(writeOldContent(target));

        HttpFileTransferResponse *response = download(path, target);
        QVERIFY(response->isFinished());
        QCOMPARE(response->errorResult().errorCode(), error);
        QCOMPARE(response->direction(), int(FileTransfer::Receive));
        QCOMPARE(response->fileName(), target);
        if (size >= 0) {
            // For size 0 this alone would pass with no file at all; the stat() below shows that
            // there is one.
            QCOMPARE(readAll(target), DeterministicBytes::served(size));
            // The mode of the plainly written file it replaced: what the umask leaves of rw-rw-rw-.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            struct stat info;
            QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
            // With a umask of 022 this is 0666 & ~022 = 0644.
            QCOMPARE(int(info.st_mode & 0777), int(0666 & ~mask));
        } else {
            QCOMPARE(readAll(target), OldContent);
        }
        // Retried rather than compared once, because the temporary file of a failed download is
        // removed on another thread and may outlive the response for a moment.
        QTRY_COMPARE(entriesOf(folder), QStringList{QStringLiteral("course.bin")});
    }

    void aStalledDownloadTimesOut()
    {
        QTemporaryDir folder;
        // Half a second against a stall of five seconds. 120000 goes back before the checks, since
        // a failing one returns from the test.
        HttpService::setFileTimeoutMs(500);
        HttpFileTransferResponse *response =
            download(QStringLiteral("/stall?size=100000&seconds=5"), folder.filePath(QStringLiteral("x")));
        HttpService::setFileTimeoutMs(120000);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_007"));
        QTRY_VERIFY(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void aMissingFolderFailsOnTheNextTurn()
    {
        QTemporaryDir folder;
        auto *request = new HttpDownloadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/file/plain?size=10")));
        request->setFileName(folder.filePath(QStringLiteral("no/such/folder/x.bin")));
        // Sent through the manager directly to look at the response before the event loop turns.
        // The spy can be attached only after request() returns; a failure signalled inside that
        // call would go unheard by it and by any caller.
        ServiceResponse *response = f->manager->request(request);
        QSignalSpy finished(response, &ServiceResponse::finished);
        QVERIFY(!response->isFinished());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_009"));
    }

    void aFolderInThePlaceOfTheFileIsNotReplaced()
    {
        QTemporaryDir folder;
        // A folder holds the target's name. It is empty, so nothing inside it would stand in the
        // way of its removal, and the last check shows that it is still a folder.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("x")));
        HttpFileTransferResponse *response =
            download(QStringLiteral("/file/plain?size=10"), folder.filePath(QStringLiteral("x")));
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_011"));
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("x"))).isDir());
    }

    void aFullDiskLeavesTheOldFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        // Both files would end up at 300000 bytes against a limit of 100000. The code tells which
        // write was refused: that of the received body or that of the inflated one.
        QTest::newRow("while receiving") << "/file/plain?size=300000"
                                         << "CGN_010";
        QTest::newRow("while inflating") << "/file/zlib?size=300000&length=right"
                                         << "HTTP_005";
    }

    void aFullDiskLeavesTheOldFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        QVERIFY(writeOldContent(target));

        // A second process, because the limit covers every file a process writes and an
        // unprivileged one can't raise its hard limit again; set here, it would hold for all later
        // tests.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Five arguments with the program's name, the count main looks for before it turns to
        // downloadWithFileLimit().
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(FileLimitMode), f->fake.url(path), target, QStringLiteral("100000")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        QVERIFY2(output.contains("code=" + error.toLatin1()), output.constData());
        QCOMPARE(readAll(target), OldContent);
        // The child has ended, so no removal can still be under way and one look is enough.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("course.bin")});
    }

    // Only http and https, and loopback only where the web service is: nothing is asked of
    // anyone else, and the old file stays.
    void refusesUrlsOutsideTheTransferRules_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("a local file") << "file:///etc/passwd";
        QTest::newRow("a data URL") << "data:,secret";
        QTest::newRow("a resource of the program") << "qrc:/Errors.xml";
        QTest::newRow("ftp") << "ftp://127.0.0.1/x";
        QTest::newRow("a relative URL") << "/files/a.bin";
        QTest::newRow("the program's own port") << "http://127.0.0.1:53099/application/quit";
        QTest::newRow("the program's own port by name") << "http://localhost:53099/application/quit";
        QTest::newRow("another loopback port") << "http://127.0.0.1:9/x";
        QTest::newRow("a name resolving to loopback on another port") << "http://localhost:9/x";
        QTest::newRow("loopback written as one number") << "http://2130706433:9/x";
        // %1 becomes the fake's port, so port and path are right and the address alone is what
        // must be refused.
        QTest::newRow("another loopback address") << "http://127.0.0.2:%1/file/plain?size=10";
        QTest::newRow("IPv6 loopback") << "http://[::1]:%1/file/plain?size=10";
        QTest::newRow("the unspecified address") << "http://0.0.0.0:%1/file/plain?size=10";
        QTest::newRow("a link-local address") << "http://169.254.1.1/x";
        QTest::newRow("IPv6 link-local") << "http://[fe80::1]/x";
    }

    void refusesUrlsOutsideTheTransferRules()
    {
        QFETCH(QString, url);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        QVERIFY(writeOldContent(target));
        // Clears the fake, not the fixture that f holds, so that the last check sees only what
        // this download asked for.
        f->fake.reset();
        auto *request = new HttpDownloadRequest;
        // Only rows with a place for the port go through arg(), which warns when there is none to
        // fill.
        request->setUrl(url.contains(QLatin1String("%1")) ? url.arg(f->fake.port()) : url);
        request->setFileName(target);
        ServiceResponse *response = f->send(request);
        QVERIFY(response->isFinished());
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("HTTP_006"));
        QCOMPARE(readAll(target), OldContent);
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("course.bin")});
        QVERIFY(f->fake.requests().isEmpty());
    }

    // The check answers on a later turn of the event loop whatever the URL, so a caller that
    // connects after start() hears the answer.
    void theUrlCheckAnswersOnALaterTurn_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        QTest::newRow("a wrong scheme") << "ftp://127.0.0.1/x"
                                        << "HTTP_006";
        QTest::newRow("no host") << "http:///x"
                                 << "HTTP_006";
        QTest::newRow("a relative URL") << "/files/a.bin"
                                        << "HTTP_006";
        QTest::newRow("the program's own port") << "http://127.0.0.1:53099/x"
                                                << "HTTP_006";
        // The one row that passes. The address is literal and merely checked: this test starts no
        // download, so nothing has to answer there.
        QTest::newRow("an address of the wide network") << "http://192.0.2.1/x"
                                                        << "";
    }

    void theUrlCheckAnswersOnALaterTurn()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        HttpTransferUrlCheck check(QUrl(url), {53099});
        QSignalSpy checked(&check, &HttpTransferUrlCheck::checked);
        check.start();
        QCOMPARE(checked.count(), 0);
        QVERIFY(checked.wait(10000));
        QCOMPARE(checked.count(), 1);
        QCOMPARE(checked.first().first().value<StatusResult>().errorCode(), error);
    }

    // A reply that failed is judged by its compressed label first, then by its own failure; the
    // old file stays in every case.
    void aFailedCompressedReplyFailsOnItsLabelFirst_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        const QByteArray body = deflated(QByteArray(6000, 'a'), false);
        // 1000 bytes announced and 10 sent, so the transfer fails too, yet the missing
        // Decompressed-Length decides the code.
        QTest::newRow("cut short, labelled gzip without its length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Encoding: gzip\r\n\r\n0123456789")
            << "HTTP_001";
        // The chunk of hex a, ten bytes, is whole, but the closing chunk of size 0 never comes,
        // which is what makes the reply cut short.
        QTest::newRow("chunked and cut short, labelled gzip without its length")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n"
                          "a\r\n0123456789\r\n")
            << "HTTP_001";
        QTest::newRow("cut short, labelled gzip with the length 0")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Encoding: gzip\r\n"
                          "Decompressed-Length: 0\r\n\r\n0123456789")
            << "HTTP_002";
        // The label is in order here, but half a stream cannot be inflated to its end; the code is
        // that of a damaged stream, not the network's CGN_007.
        QTest::newRow("cut short, labelled gzip with its length")
            << "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Encoding: gzip\r\nDecompressed-Length: 6000\r\n\r\n"
                + body.left(body.size() / 2)
            << "HTTP_003";
        // Label, length and body are all in order, so the reply's own failure, the 404, is what
        // remains to be reported.
        QTest::newRow("an error page labelled gzip with its length") << "HTTP/1.1 404 Not Found\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\nContent-Encoding: gzip\r\nDecompressed-Length: 6000\r\n\r\n"
                + body << "CGN_007";
    }

    void aFailedCompressedReplyFailsOnItsLabelFirst()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        QVERIFY(writeOldContent(target));
        HostileServer hostile([answer](const QByteArray &, QTcpSocket *socket) {
            socket->write(answer);
            // Closes only after the pending bytes have been written, so the client gets the whole
            // answer and then the end.
            socket->disconnectFromHost();
        });
        ServiceResponse *response = downloadFrom(hostile, QStringLiteral("/file"), target);
        QCOMPARE(response->errorResult().errorCode(), error);
        QCOMPARE(readAll(target), OldContent);
        QTRY_COMPARE(entriesOf(folder), QStringList{QStringLiteral("course.bin")});
    }

    // The temporary file of a failed download, of any size, is removed away from the GUI thread:
    // while its removal waits, the event loop goes on turning; then it is gone and the old file stays.
    void aFailedDownloadsFileGoesWhileTheEventLoopTurns_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("a body past the maximum") << "/stream?size=3000000"
                                                 << "HTTP_009";
        QTest::newRow("an inflated body past its length") << "hostile:/bomb"
                                                          << "HTTP_011";
        QTest::newRow("a body cut short") << "/cut?size=100000"
                                          << "CGN_007";
    }

    void aFailedDownloadsFileGoesWhileTheEventLoopTurns()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        QVERIFY(writeOldContent(target));
        // 4 MiB of zeros shrink to a few KiB, so the compressed body is small and it is the
        // inflated side that outgrows the announced 1000 bytes.
        const QByteArray bomb = deflated(QByteArray(4 * 1024 * 1024, '\0'), false);
        HostileServer hostile([bomb](const QByteArray &, QTcpSocket *socket) {
            HostileServer::reply(socket, "200 OK", bomb, "Content-Encoding: gzip\r\nDecompressed-Length: 1000\r\n");
        });
        const bool isHostile = path.startsWith(QLatin1String("hostile:"));
        if (isHostile)
            FerrowSettings::Instance()->setWebServiceHost(hostile.host());

        // The removal thread is held busy until the end of the test, whatever its outcome.
        QSemaphore busy;
        QSemaphore release;
        // Signals that it runs and then blocks, so a removal queued behind it has to wait.
        TemporaryFileRemoval::pool()->start(QRunnable::create([&busy, &release] {
            busy.release();
            release.acquire();
        }));
        // Waits until the blocker really has the thread; otherwise the download's removal could
        // get there first.
        busy.acquire();
        // Declared after both semaphores, so it is destroyed before them. When a check returns
        // early, it still frees the blocked task and waits for the pool, which would otherwise go
        // on using semaphores that no longer exist.
        struct Releaser
        {
            QSemaphore &release;
            ~Releaser()
            {
                release.release();
                TemporaryFileRemoval::pool()->waitForDone();
            }
        } releaser{release};

        FerrowSettings::Instance()->setMaximumDownloadMiB(1);
        auto *request = new HttpDownloadRequest;
        request->setUrl(isHostile ? hostile.url(path.mid(8)) : f->fake.url(path));
        request->setFileName(target);
        ServiceResponse *response = f->send(request, 60000);
        // Limit and host go back before the first check, so a failure here does not spread to the
        // tests that follow.
        FerrowSettings::Instance()->setMaximumDownloadMiB(0);
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(f->fake.port()));
        QCOMPARE(response->errorResult().errorCode(), error);

        int turns = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
        // An interval of 0 fires once per turn of the event loop, so the counter stands for turns.
        ticker.start(0);
        // Twenty turns while the removal is still blocked show that the GUI thread is not waiting
        // for it.
        QTRY_VERIFY(turns >= 20);
        // More than one entry means that the temporary file is still beside course.bin; without
        // this the turns counted would prove nothing about a removal in progress.
        QVERIFY2(entriesOf(folder).size() > 1, qPrintable(entriesOf(folder).join(QLatin1Char(' '))));

        release.release();
        QVERIFY(TemporaryFileRemoval::pool()->waitForDone(60000));
        QCOMPARE(readAll(target), OldContent);
        QTRY_COMPARE(entriesOf(folder), QStringList{QStringLiteral("course.bin")});
    }

    // Every way a body can outgrow its bounds fails with its own code, leaving the old file and
    // nothing beside it.
    void boundsTheBody_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("maximumMiB");
        QTest::addColumn<qint64>("marginBytes");
        QTest::addColumn<QString>("error");
        const qint64 margin = HttpDownloadFile::freeSpaceMarginBytes();
        // A margin of 2^62 bytes is more than any disk has free, so a download runs out of room
        // without the disk being filled.
        const qint64 noRoom = qint64(1) << 62;
        QTest::newRow("a body longer than its Content-Length") << "hostile:/longer" << 0 << margin << "HTTP_008";
        QTest::newRow("an announced length past the maximum")
            << "/file/plain?size=3000000" << 1 << margin << "HTTP_009";
        // With no length announced the excess shows only while the bytes are counted, unlike in
        // the row above, where the header already gives it away.
        QTest::newRow("a body without a length past the maximum")
            << "/stream?size=3000000" << 1 << margin << "HTTP_009";
        QTest::newRow("an endless body") << "hostile:/endless" << 1 << margin << "HTTP_009";
        QTest::newRow("an announced length past the free space")
            << "/file/plain?size=300000" << 0 << noRoom << "HTTP_010";
        QTest::newRow("a body without a length past the free space")
            << "/stream?size=300000" << 0 << noRoom << "HTTP_010";
        QTest::newRow("an announced inflated length past the maximum")
            << "/file/zlib?size=3000000&length=right" << 1 << margin << "HTTP_009";
    }

    void boundsTheBody()
    {
        QFETCH(QString, path);
        QFETCH(int, maximumMiB);
        QFETCH(qint64, marginBytes);
        QFETCH(QString, error);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        QVERIFY(writeOldContent(target));
        HostileServer hostile([](const QByteArray &requested, QTcpSocket *socket) {
            if (requested == "/longer") {
                // Chunked wins over the length a client was told: 10 announced, 100000 sent.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n");
                // 186a0 is hexadecimal for 100000, the size of the chunk; the chunk of size 0 ends
                // the body properly, so nothing but the length is wrong.
                socket->write("186a0\r\n" + QByteArray(100000, 'x') + "\r\n0\r\n\r\n");
                return;
            }
            // Endless: a chunk more whenever the last one left.
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            const QByteArray chunk(64 * 1024, 'x');
            socket->write(chunk);
            // Writes again when less than one chunk is waiting, so the server holds under 128 KiB
            // while the body has no end.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk] {
                if (socket->bytesToWrite() < chunk.size())
                    socket->write(chunk);
            });
        });
        const bool isHostile = path.startsWith(QLatin1String("hostile:"));
        if (isHostile)
            FerrowSettings::Instance()->setWebServiceHost(hostile.host());
        FerrowSettings::Instance()->setMaximumDownloadMiB(maximumMiB);
        // The margin is static, so the value found is kept and set again once the download is
        // over.
        const qint64 savedMargin = HttpDownloadFile::freeSpaceMarginBytes();
        HttpDownloadFile::setFreeSpaceMarginBytes(marginBytes);
        auto *request = new HttpDownloadRequest;
        request->setUrl(isHostile ? hostile.url(path.mid(8)) : f->fake.url(path));
        request->setFileName(target);
        ServiceResponse *response = f->send(request, 60000);
        FerrowSettings::Instance()->setMaximumDownloadMiB(0);
        HttpDownloadFile::setFreeSpaceMarginBytes(savedMargin);
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(f->fake.port()));
        QCOMPARE(response->errorResult().errorCode(), error);
        QCOMPARE(readAll(target), OldContent);
        QTRY_COMPARE(entriesOf(folder), QStringList{QStringLiteral("course.bin")});
    }

    // Redirects are followed within the transfer rules, a few at most; a body is saved only
    // from a final 2xx answer.
    void followsRedirectsWithinTheRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        // What the file must hold afterwards: the new body after a success, otherwise the old
        // content.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("a redirect to the file") << "/moved"
                                                << "" << QByteArray("the file itself");
        QTest::newRow("two redirects to the file") << "/moved-twice"
                                                   << "" << QByteArray("the file itself");
        QTest::newRow("a redirect to a local file") << "/to-local-file"
                                                    << "HTTP_006" << OldContent;
        QTest::newRow("a redirect to the program's own port") << "/to-own-port"
                                                              << "HTTP_006" << OldContent;
        QTest::newRow("a redirect to a data URL") << "/to-data"
                                                  << "HTTP_006" << OldContent;
        QTest::newRow("endless redirects") << "/loop"
                                           << "HTTP_012" << OldContent;
        QTest::newRow("a redirect without a place") << "/nowhere"
                                                    << "HTTP_013" << OldContent;
        // 304 is neither a network error nor a 2xx, so the refusal has to come from a look at the
        // status itself.
        QTest::newRow("a final status outside 2xx that is no error") << "/not-modified"
                                                                     << "HTTP_013" << OldContent;
    }

    void followsRedirectsWithinTheRules()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QFETCH(QByteArray, content);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        QVERIFY(writeOldContent(target));
        HostileServer hostile([](const QByteArray &requested, QTcpSocket *socket) {
            // Sent as the body of the redirects, so that saving one of them instead of following
            // it would show in the file's content.
            const QByteArray page = "<html>moved, and this page is no file</html>";
            if (requested == "/moved")
                HostileServer::reply(socket, "302 Found", page, "Location: /file\r\n");
            else if (requested == "/moved-twice")
                HostileServer::reply(socket, "301 Moved Permanently", page, "Location: /moved\r\n");
            else if (requested == "/to-local-file")
                HostileServer::reply(socket, "302 Found", page, "Location: file:///etc/passwd\r\n");
            else if (requested == "/to-own-port")
                HostileServer::reply(socket, "307 Temporary Redirect", page,
                                     "Location: http://127.0.0.1:53099/application/quit\r\n");
            else if (requested == "/to-data")
                HostileServer::reply(socket, "302 Found", page, "Location: data:,x\r\n");
            else if (requested == "/loop")
                HostileServer::reply(socket, "302 Found", page, "Location: /loop\r\n");
            else if (requested == "/nowhere")
                HostileServer::reply(socket, "302 Found", page);
            else if (requested == "/not-modified")
                HostileServer::reply(socket, "304 Not Modified", QByteArray());
            else
                HostileServer::reply(socket, "200 OK", "the file itself");
        });
        ServiceResponse *response = downloadFrom(hostile, path, target);
        QCOMPARE(response->errorResult().errorCode(), error);
        QCOMPARE(readAll(target), content);
        QTRY_COMPARE(entriesOf(folder), QStringList{QStringLiteral("course.bin")});
        // The first request and one for each redirect followed: the server must see that many and
        // no more.
        if (path == QLatin1String("/loop"))
            QCOMPARE(hostile.requests(), HttpFileTransferResponse::MaxRedirects + 1);
    }

    // What the service labels "gzip" is inflated whole and no further than announced.
    void inflatesWithinTheAnnouncedLength_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("announced");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("content");
        const QByteArray first(6000, 'a');
        const QByteArray second(6000, 'b');
        const QByteArray bomb(20 * 1024 * 1024, '\0');
        // Two members of 6000 bytes each, so 12000 is announced. A gzip file may consist of
        // several members, and zlib reports the end of the stream after the first, so inflating
        // has to start anew for the rest.
        QTest::newRow("a gzip file of two members")
            << deflated(first, true) + deflated(second, true) << QByteArray("12000") << "" << first + second;
        // The zlib format itself knows no such chain, but the service's body is to be read the
        // same way as with gzip members.
        QTest::newRow("two zlib streams one after the other")
            << deflated(first, false) + deflated(second, false) << QByteArray("12000") << "" << first + second;
        QTest::newRow("a member followed by bytes that are none")
            << deflated(first, true) + "trailing junk" << QByteArray("6000") << "HTTP_003" << OldContent;
        QTest::newRow("more than announced") << deflated(bomb, false) << QByteArray("1000") << "HTTP_011" << OldContent;
        // The first member fills the 6000 bytes exactly, so it is the output of the second that
        // goes beyond.
        QTest::newRow("a second member past the announced length")
            << deflated(first, true) + deflated(second, true) << QByteArray("6000") << "HTTP_011" << OldContent;
    }

    void inflatesWithinTheAnnouncedLength()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, announced);
        QFETCH(QString, error);
        QFETCH(QByteArray, content);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        QVERIFY(writeOldContent(target));
        HostileServer hostile([body, announced](const QByteArray &, QTcpSocket *socket) {
            HostileServer::reply(socket, "200 OK", body,
                                 "Content-Encoding: gzip\r\nDecompressed-Length: " + announced + "\r\n");
        });
        ServiceResponse *response = downloadFrom(hostile, QStringLiteral("/file"), target);
        QCOMPARE(response->errorResult().errorCode(), error);
        QCOMPARE(readAll(target), content);
        QTRY_COMPARE(entriesOf(folder), QStringList{QStringLiteral("course.bin")});
    }

    // A bomb is inflated over many turns of the event loop, never in one.
    void inflatesInSlicesThatLetTheEventLoopRun()
    {
        // 64 MiB of zeros, enough work for many slices of 1 ms while the input stays small.
        const qint64 size = 64 * 1024 * 1024;
        QBuffer in;
        // Set before open(), since QBuffer ignores setData() while it is open.
        in.setData(deflated(QByteArray(int(size), '\0'), false));
        QVERIFY(in.open(QIODevice::ReadOnly));
        CountingDevice out;
        // Far below the 20 ms set again at the end, so that the work falls into more slices.
        HttpBodyInflater::setSliceMs(1);
        // The callback returns success at every call, so it never has an objection of its own.
        HttpBodyInflater inflater(&in, &out, size, [](qint64, qint64) { return ErrorProvider::Helper().Success(); });
        QSignalSpy finished(&inflater, &HttpBodyInflater::finished);
        int turns = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
        ticker.start(0);
        inflater.start();
        // start() must not finish on the spot, however fast the machine is.
        QVERIFY(finished.isEmpty());
        QVERIFY(finished.wait(60000));
        HttpBodyInflater::setSliceMs(20);
        QCOMPARE(inflater.outcome(), HttpBodyInflater::Inflated);
        // Every byte counted once over all slices: none lost or written twice where one slice ends
        // and the next begins.
        QCOMPARE(out.count, size);
        QVERIFY2(turns > 1, qPrintable(QString::number(turns)));
    }

    // The file gets the mode of the file it replaces, or what the umask leaves of rw-rw-rw-.
    void theFileTakesTheModeAPlainlyWrittenFileWould_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("existingMode"); // -1: no file before
        // Octal values: a new file gets 0666 less the umask, as in 0666 & ~077 = 0600 or 0666 &
        // ~002 = 0664.
        QTest::addColumn<int>("mode");
        QTest::newRow("a new file under umask 077") << 077 << -1 << 0600;
        QTest::newRow("a new file under umask 022") << 022 << -1 << 0644;
        QTest::newRow("a new file under umask 002") << 002 << -1 << 0664;
        // A new file would get 0644 under this umask; the 0600 shows that the old file's mode
        // wins.
        QTest::newRow("a private file stays private") << 022 << 0600 << 0600;
        QTest::newRow("a group-readable file stays so") << 077 << 0640 << 0640;
    }

    void theFileTakesTheModeAPlainlyWrittenFileWould()
    {
        QFETCH(int, umask);
        QFETCH(int, existingMode);
        QFETCH(int, mode);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        if (existingMode >= 0) {
            QVERIFY(writeOldContent(target));
            // Set outright, because the mode the file was written with depends on the umask this
            // program started under.
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(existingMode)), 0);
        }
        // The umask belongs to the whole process, so it is changed for the download only and put
        // back before any check.
        const mode_t before = ::umask(mode_t(umask));
        HttpFileTransferResponse *response = download(QStringLiteral("/file/plain?size=100"), target);
        ::umask(before);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        // 07777 takes in the set-user, set-group and sticky bits, so none of them may have been
        // added either.
        QCOMPARE(int(info.st_mode & 07777), mode);
    }

    // The transfer reads ahead of the disk into a bounded buffer: past it, it is paused until the
    // file has taken some (bench/httpclientbench measures the pace and the memory).
    void aDownloadReadsAheadOneMiBAndNoMore()
    {
        QTemporaryDir folder;
        auto *request = new HttpDownloadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/file/plain?size=500000")));
        request->setFileName(folder.filePath(QStringLiteral("x")));
        auto *response = qobject_cast<HttpFileTransferResponse *>(f->manager->request(request));
        QVERIFY(response);
        // Asked of the network once the URL has passed its check.
        QTRY_VERIFY(response->reply() || response->isFinished());
        // The wait above ends also when the download failed before it had a reply; this tells the
        // two apart and guards the call below.
        QVERIFY(response->reply());
        // 1048576 bytes. Qt's default of 0 sets no bound and would let a fast network pile up the
        // body in memory.
        QCOMPARE(response->reply()->readBufferSize(), qint64(1024) * 1024);
        QTRY_VERIFY(response->isFinished());
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
    }

    void progressFollowsTheAnnouncedLength()
    {
        QTemporaryDir folder;
        auto *request = new HttpDownloadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/file/plain?size=500000")));
        request->setFileName(folder.filePath(QStringLiteral("x")));
        ServiceResponse *response = f->manager->request(request);
        QSignalSpy progress(response, &ServiceResponse::progress);
        QTRY_VERIFY(response->isFinished());
        QVERIFY(!progress.isEmpty());
        // The last signal has to give the full size as received and as total; a transfer that
        // ended without a final report would stop short of it.
        QCOMPARE(progress.last().at(0).toInt(), 500000);
        QCOMPARE(progress.last().at(1).toInt(), 500000);
    }
};

// Looked at before the test run begins, so the child never reaches QTest, which would reject the
// mode as an unknown option.
FERROW_TEST_MAIN_PREPARED(TestHttpDownload,
                          if (argc == 5 && QByteArray(argv[1]) == FileLimitMode) return downloadWithFileLimit(argv))
#include "tst_httpdownload.moc"
