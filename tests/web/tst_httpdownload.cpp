// Downloads into a file against every mode of the fake web service: the file is replaced only by
// a complete download, nothing is left beside it, and each failure comes back with its code.

#include "tests/support/testmain.h"
#include "tests/web/httpclientfixture.h"
#include "web/httpdownloadrequest.h"
#include "web/httpfiletransferresponse.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {
// Downloads from one shared fake web service into temporary folders, then compares the error code,
// the target's content and what else lies in the folder. Most tests go through download(), which
// returns a finished response, while those that watch signals call the manager's request() and run
// the event loop themselves. The full disk is played by a second run of this executable: the main
// macro hands it to downloadWithFileLimit before any test starts, and it answers with a "code="
// line on its standard output.
const QByteArray OldContent = "the file as it was before";

QByteArray readAll(const QString &path)
{
    // An unreadable or absent file gives the same empty result as an empty one, so the tests that
    // need the file to exist also list the folder.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeOldContent(const QString &path)
{
    QFile file(path);
    // True only if the file opened and took all bytes. It is closed on return, so a download may
    // replace it at once.
    return file.open(QIODevice::WriteOnly) && file.write(OldContent) == OldContent.size();
}

// First of four arguments, followed by the URL, the target path and the limit in bytes.
const char FileLimitMode[] = "--download-with-file-limit";

// A second run of this test program, as a disk that fills up: no file of the process may grow
// beyond the limit, and the write that would is refused (EFBIG) rather than ending the process.
// Downloads the URL into the target and prints the response's error code.
int downloadWithFileLimit(char **argv)
{
    // Soft and hard limit are the same, 100000 bytes in the test below.
    const rlimit limit{rlim_t(atoll(argv[4])), rlim_t(atoll(argv[4]))};
    setrlimit(RLIMIT_FSIZE, &limit);
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // the download code can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Hides the mode's arguments from the application object. QCoreApplication keeps a reference
    // to this variable, so it must live as long as the application.
    int argc = 1;
    QCoreApplication app(argc, argv);
    HttpClientFixture f;
    auto *request = new HttpDownloadRequest;
    request->setUrl(QString::fromLocal8Bit(argv[2]));
    request->setFileName(QString::fromLocal8Bit(argv[3]));
    ServiceResponse *response = f.send(request);
    // A success would print an empty code, which matches none of the codes the parent looks for.
    std::printf("code=%s\n", qPrintable(response->errorResult().errorCode()));
    return 0;
}
}

class TestHttpDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpClientFixture> f;

    HttpFileTransferResponse *download(const QString &path, const QString &target)
    {
        auto *request = new HttpDownloadRequest;
        request->setUrl(f->fake.url(path));
        request->setFileName(target);
        // A response of another type would become null here, and the callers use the result
        // without a check.
        return qobject_cast<HttpFileTransferResponse *>(f->send(request));
    }

private slots:
    // One fake for the whole test: it takes a while to start.
    void initTestCase()
    {
        f.reset(new HttpClientFixture);
        // A fake that did not start gives a reason here, and a skip in this function skips all the
        // tests.
        if (!f->fake.failure().isEmpty())
            QSKIP(qPrintable(f->fake.failure()));
    }

    // Releases the fixture while the application object still exists, not at the test object's
    // destruction.
    void cleanupTestCase() { f.reset(); }

    void replacesTheFileOnlyWhenComplete_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        // The number of pattern bytes expected in the target, or -1 where the old content must
        // survive. An empty error means success.
        QTest::addColumn<int>("size");
        QTest::newRow("a plain file") << "/file/plain?size=300000" << "" << 300000;
        QTest::newRow("an empty file") << "/file/plain?size=0" << "" << 0;
        QTest::newRow("zlib with its length") << "/file/zlib?size=300000&length=right" << "" << 300000;
        // A wrong but usable length is tolerated: the result has the 1000 bytes that the stream
        // really inflates to. The rows below show that a missing length, 0 or a word is an error.
        QTest::newRow("zlib with a wrong length still inflates") << "/file/zlib?size=1000&length=wrong" << "" << 1000;
        QTest::newRow("zlib without a length") << "/file/zlib?size=1000&length=missing" << "HTTP_001" << -1;
        QTest::newRow("zlib with the length 0") << "/file/zlib?size=1000&length=0" << "HTTP_002" << -1;
        QTest::newRow("zlib with a length that is no number") << "/file/zlib?size=1000&length=abc" << "HTTP_002" << -1;
        QTest::newRow("a real gzip file") << "/file/gzip?size=200000" << "" << 200000;
        QTest::newRow("a damaged stream") << "/file/damaged" << "HTTP_003" << -1;
        QTest::newRow("an error page") << "/status/404" << "CGN_007" << -1;
        QTest::newRow("a body cut short") << "/cut?size=100000" << "CGN_007" << -1;
        // A connection closed without any answer has a code of its own, apart from the CGN_007 of
        // an error status or a short body.
        QTest::newRow("closed unanswered") << "/close" << "CGN_013" << -1;
    }

    void replacesTheFileOnlyWhenComplete()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QFETCH(int, size);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        // With old content in place, a replaced target and an untouched one can be told apart.
        QVERIFY(writeOldContent(target));

        HttpFileTransferResponse *response = download(path, target);
        QVERIFY(response->isFinished());
        QCOMPARE(response->errorResult().errorCode(), error);
        QCOMPARE(response->direction(), int(HttpFileTransferResponse::Receive));
        QCOMPARE(response->fileName(), target);
        if (size >= 0) {
            QCOMPARE(readAll(target), fakePattern(size));
            // Other users must be able to read the new file, so it may not keep the owner-only
            // rights usual for a temporary file.
            QVERIFY(QFileInfo(target).permissions() & QFileDevice::ReadOther);
        } else {
            QCOMPARE(readAll(target), OldContent);
        }
        // Hidden entries are listed too, so a partial file left under any name would show.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("course.bin")});
    }

    void aStalledDownloadTimesOut()
    {
        QTemporaryDir folder;
        // The timeout is static and holds for later downloads as well. It is put back before the
        // first check, because a failed check leaves the function at once. Half a second is well
        // below the 5 seconds asked of the fake.
        HttpService::setFileTimeoutMs(500);
        HttpFileTransferResponse *response = download(QStringLiteral("/stall?size=100000&seconds=5"), folder.filePath(QStringLiteral("x")));
        HttpService::setFileTimeoutMs(120000);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_007"));
        // There was no file before, so a failed download must leave none.
        QVERIFY(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void aMissingFolderFailsOnTheNextTurn()
    {
        QTemporaryDir folder;
        auto *request = new HttpDownloadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/file/plain?size=10")));
        request->setFileName(folder.filePath(QStringLiteral("no/such/folder/x.bin")));
        ServiceResponse *response = f->manager->request(request);
        // The spy is attached after request() returns, which works only because even an immediate
        // failure is reported from the event loop. A finish inside request() would be missed by
        // any caller that connects this way.
        QSignalSpy finished(response, &ServiceResponse::finished);
        QVERIFY(!response->isFinished());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_009"));
    }

    void aFolderInThePlaceOfTheFileIsNotReplaced()
    {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("x")));
        HttpFileTransferResponse *response = download(QStringLiteral("/file/plain?size=10"), folder.filePath(QStringLiteral("x")));
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_011"));
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("x"))).isDir());
    }

    void aFullDiskLeavesTheOldFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        // Both rows ask for 300000 bytes under a limit of 100000. The code tells whether writing
        // failed on the received data or on the inflated data.
        QTest::newRow("while receiving") << "/file/plain?size=300000" << "CGN_010";
        QTest::newRow("while inflating") << "/file/zlib?size=300000&length=right" << "HTTP_005";
    }

    void aFullDiskLeavesTheOldFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        QVERIFY(writeOldContent(target));

        QProcess child;
        // The child's messages go to this test's error output, which leaves its standard output
        // for the code.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(FileLimitMode), f->fake.url(path), target, QStringLiteral("100000")});
        // This blocks the parent's event loop, so the fake has to serve the child without it.
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        QVERIFY2(output.contains("code=" + error.toLatin1()), output.constData());
        QCOMPARE(readAll(target), OldContent);
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("course.bin")});
    }

    void progressFollowsTheAnnouncedLength()
    {
        QTemporaryDir folder;
        auto *request = new HttpDownloadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/file/plain?size=500000")));
        request->setFileName(folder.filePath(QStringLiteral("x")));
        ServiceResponse *response = f->manager->request(request);
        // Attached before the event loop runs again, so that no progress is missed.
        QSignalSpy progress(response, &ServiceResponse::progress);
        QTRY_VERIFY(response->isFinished());
        QVERIFY(!progress.isEmpty());
        // The first value is the bytes received so far and the second the announced total. Both
        // must end at 500000.
        QCOMPARE(progress.last().at(0).toInt(), 500000);
        QCOMPARE(progress.last().at(1).toInt(), 500000);
    }
};

// Five arguments are the program name, the mode, the URL, the target and the limit. With anything
// else the tests run as usual.
FERROW_TEST_MAIN_PREPARED(TestHttpDownload,
                          if (argc == 5 && QByteArray(argv[1]) == FileLimitMode) return downloadWithFileLimit(argv))
#include "tst_httpdownload.moc"
