// Multipart uploads against the fake web service: the bytes on the wire, what the fake parses of
// them, and files that cannot be sent.

#include "core/httpuploadrequest.h"
#include "core/loggingservice.h"
#include "core/logstore.h"
#include "platform/datafolder.h"
#include "tests/support/testmain.h"
#include "tests/web/httpclientfixture.h"
#include "web/httpfiletransferresponse.h"
#include "web/httpuploadfile.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

// Sends multipart uploads to one shared fake web service and reads back, through lastRequest(),
// the head and body it recorded. Some tests compare the exact bytes, others check that a refused
// upload never reaches the fake. For those the fake's record is cleared first, so an empty list
// speaks for that upload alone. Requests carry either bytes given with setData() or a path to
// read, and only the path is subject to the rules about device folders. The log test goes further
// and sends through the logging service and the settings.
class TestHttpUpload : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpClientFixture> f;

    // Needs at least one recorded request, so it is called only after an upload that reached the
    // fake.
    QVariantMap lastRequest() { return f->fake.requests().last().toMap(); }

    static QByteArray boundaryOf(const QByteArray &head)
    {
        // Takes everything after "boundary=" up to the next white space. Without a match the
        // result is empty, which the pattern check in sendsTheseBytes rejects.
        return QRegularExpression(QStringLiteral("boundary=(\\S+)")).match(QString::fromLatin1(head)).captured(1).toLatin1();
    }

private slots:
    // One fake for the whole test: it takes a while to start.
    void initTestCase()
    {
        f.reset(new HttpClientFixture);
        // A skip here skips all the tests, since each of them needs the fake.
        if (!f->fake.failure().isEmpty())
            QSKIP(qPrintable(f->fake.failure()));
    }

    void cleanupTestCase() { f.reset(); }

    void sendsTheseBytes()
    {
        auto *request = new HttpUploadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/upload")));
        // With the bytes given directly, the path below need not exist. Only its last part,
        // "x.bin", goes out as the file name.
        request->setData("file bytes");
        request->setFileName(QStringLiteral("/some/folder/x.bin"));
        request->setFileVariable(QStringLiteral("f"));
        // Set in the order b, a but expected on the wire as a, b: the parts are sorted by name,
        // not by insertion.
        request->setParam(QStringLiteral("b"), QStringLiteral("two"));
        request->setParam(QStringLiteral("a"), QStringLiteral("Café"));
        ServiceResponse *response = f->send(request);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));

        const QVariantMap sent = lastRequest();
        const QByteArray head = sent.value(QStringLiteral("head")).toByteArray();
        const QByteArray boundary = boundaryOf(head);
        // Thirty hyphens and then 1 to 16 lowercase hexadecimal digits, enough for a 64-bit number
        // without leading zeros.
        QVERIFY2(QRegularExpression(QStringLiteral("^-{30}[0-9a-f]{1,16}$")).match(QString::fromLatin1(boundary)).hasMatch(),
                 boundary.constData());
        QVERIFY(head.contains("Accept: text/html"));
        // The line end right after the address proves that no port follows it. Either kind of line
        // end is accepted in the recorded head.
        QVERIFY(head.contains("Host: 127.0.0.1\n") || head.contains("Host: 127.0.0.1\r\n"));
        // Each part opens with two hyphens and the boundary, and the last boundary has two more
        // hyphens behind it. The parameters come before the file, and "é" travels as the two UTF-8
        // bytes c3 a9.
        const QByteArray expected = "--" + boundary + "\r\n"
            "Content-Disposition: form-data; name=\"a\"\r\n\r\nCaf\xc3\xa9\r\n--" + boundary + "\r\n"
            "Content-Disposition: form-data; name=\"b\"\r\n\r\ntwo\r\n--" + boundary + "\r\n"
            "Content-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n"
            "file bytes\r\n--" + boundary + "--\r\n\r\n";
        QCOMPARE(sent.value(QStringLiteral("body")).toByteArray(), expected);
    }

    void eachUploadHasABoundaryOfItsOwn()
    {
        QSet<QString> boundaries;
        for (int i = 0; i < 50; ++i)
            boundaries.insert(HttpUploadFile::makeBoundary());
        // A set drops duplicates, so 50 entries mean that no boundary was repeated.
        QCOMPARE(boundaries.size(), 50);
    }

    // A quote mark or line break in a name must not end the part header early.
    void namesCannotBreakThePartHeaders()
    {
        auto *request = new HttpUploadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/upload")));
        request->setData("x");
        // Without escaping, this name would close its quotes and start a header line of its own.
        request->setFileName(QStringLiteral("a\"b\r\nContent-Type: text-html.txt"));
        request->setFileVariable(QStringLiteral("f\""));
        request->setParam(QStringLiteral("n\"\r\nX: y"), QStringLiteral("v"));
        QVERIFY(!f->send(request)->hasError());
        const QByteArray body = lastRequest().value(QStringLiteral("body")).toByteArray();
        // Only the quote mark, carriage return and line feed are percent-encoded. The colon and
        // the space stay as they are, harmless inside the quotes.
        QVERIFY2(body.contains("name=\"n%22%0D%0AX: y\""), body.constData());
        QVERIFY2(body.contains("name=\"f%22\"; filename=\"a%22b%0D%0AContent-Type: text-html.txt\""), body.constData());
        // One is the text inside the escaped file name, the other the real header of the file
        // part.
        QCOMPARE(body.count("Content-Type:"), 2);
    }

    void sendsAFileReadOnlyAndTheFakeReadsIt()
    {
        const QString path = DataFolder::esnDataFolder(QStringLiteral("3A0012F")) + QStringLiteral("/rounds.dat");
        // The file is made read-only below, so one left by an earlier run could not be opened for
        // writing.
        QFile::remove(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fakePattern(70000));
        file.close();
        // With read permission alone, the upload fails if it opens the file for anything but
        // reading.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner));

        auto *request = new HttpUploadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/upload")));
        request->setFileName(path);
        request->setFileVariable(QStringLiteral("rounds"));
        request->setParam(QStringLiteral("esn"), QStringLiteral("3A0012F"));
        // Calls the manager directly to attach the spy before the event loop sends anything.
        ServiceResponse *response = f->manager->request(request);
        QSignalSpy progress(response, &ServiceResponse::progress);
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 30000);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
        QCOMPARE(qobject_cast<HttpFileTransferResponse *>(response)->direction(), int(HttpFileTransferResponse::Send));

        // Progress counts against the body's size and ends there.
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toInt(), progress.last().at(1).toInt());
        // The total covers the part headers and the parameter as well, so it exceeds the file's
        // 70000 bytes.
        QVERIFY(progress.last().at(1).toInt() > 70000);

        const QByteArray body = lastRequest().value(QStringLiteral("body")).toByteArray();
        QVERIFY(body.contains("name=\"esn\"\r\n\r\n3A0012F\r\n"));
        QVERIFY(body.contains("name=\"rounds\"; filename=\"rounds.dat\""));
        QVERIFY(body.contains(fakePattern(70000)));
    }

    // Only files a device left in its own folder go out, and only to URLs a transfer may use;
    // nothing reaches the service otherwise.
    void refusesFilesAndUrlsOutsideTheRules_data()
    {
        QTest::addColumn<QString>("file"); // in the data folder, "outside" for one elsewhere
        QTest::addColumn<QString>("url");  // %1: the fake's port
        QTest::addColumn<QString>("error");
        QTest::newRow("a file outside the data folder") << "outside" << "http://127.0.0.1:%1/upload" << "HTTP_007";
        QTest::newRow("the log") << "Logging/Log.txt" << "http://127.0.0.1:%1/upload" << "HTTP_007";
        QTest::newRow("a file of the data folder itself") << "secret.txt" << "http://127.0.0.1:%1/upload" << "HTTP_007";
        // The path lies in a device folder but leads out of it, so what counts is the file behind
        // the link.
        QTest::newRow("a link in a device folder to a file outside") << "3A0012F/link.dat" << "http://127.0.0.1:%1/upload"
                                                                      << "HTTP_007";
        // From here on the file is acceptable and the URL is not, which gives HTTP_006 instead of
        // HTTP_007.
        QTest::newRow("a device file to a local URL") << "3A0012F/rounds.dat" << "file:///tmp/x" << "HTTP_006";
        QTest::newRow("a device file to the program's own port") << "3A0012F/rounds.dat"
                                                                 << "http://127.0.0.1:53099/application/quit" << "HTTP_006";
        // Being loopback is not enough: the fake's port is accepted for this same file in
        // sendsAFileReadOnlyAndTheFakeReadsIt, port 9 is not.
        QTest::newRow("a device file to another loopback port") << "3A0012F/rounds.dat" << "http://127.0.0.1:9/x"
                                                                << "HTTP_006";
    }

    void refusesFilesAndUrlsOutsideTheRules()
    {
        QFETCH(QString, file);
        QFETCH(QString, url);
        QFETCH(QString, error);
        QTemporaryDir elsewhere;
        // Bears the same name as the permitted device file, so the name cannot be the reason for
        // the refusal.
        const QString secret = elsewhere.filePath(QStringLiteral("rounds.dat"));
        QFile outside(secret);
        QVERIFY(outside.open(QIODevice::WriteOnly) && outside.write("a secret of the user's") > 0);
        outside.close();
        const QString data = DataFolder::appDataFolder();
        // The results are not used: these calls make sure the folders exist before files are
        // placed in them.
        DataFolder::esnDataFolder(QStringLiteral("3A0012F"));
        DataFolder::sandboxFolder(QStringLiteral("Logging"));
        QString path = secret;
        if (file != QLatin1String("outside")) {
            path = data + QLatin1Char('/') + file;
            // A link cannot be made over an existing file, and the rounds.dat of the test above
            // was left read-only.
            QFile::remove(path);
            if (file.endsWith(QLatin1String("link.dat"))) {
                QVERIFY(QFile::link(secret, path));
            } else {
                QFile inside(path);
                QVERIFY(inside.open(QIODevice::WriteOnly) && inside.write("a file of the program") > 0);
            }
        }
        // Forgets the uploads of earlier tests and rows, or the check for no requests below would
        // fail.
        f->fake.reset();
        auto *request = new HttpUploadRequest;
        // Only addresses with a placeholder get the fake's port, because arg() warns when there is
        // nothing to replace.
        request->setUrl(url.contains(QLatin1String("%1")) ? url.arg(f->fake.port()) : url);
        request->setFileName(path);
        request->setFileVariable(QStringLiteral("rounds"));
        ServiceResponse *response = f->send(request);
        QCOMPARE(response->errorResult().errorCode(), error);
        // Even an upload refused before sending comes back as a transfer response with its
        // direction set.
        QCOMPARE(qobject_cast<HttpFileTransferResponse *>(response)->direction(), int(HttpFileTransferResponse::Send));
        QVERIFY(f->fake.requests().isEmpty());
        // The row for the outside file needs no removal, since that file goes with its temporary
        // folder.
        if (file != QLatin1String("outside"))
            QFile::remove(path);
    }

    void aMissingFileIsNotSent()
    {
        f->fake.reset();
        auto *request = new HttpUploadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/upload")));
        request->setFileName(QStringLiteral("/no/such/file.dat"));
        request->setFileVariable(QStringLiteral("f"));
        ServiceResponse *response = f->manager->request(request);
        QTRY_VERIFY(response->isFinished());
        // A missing file has its own code, although this path is outside the data folder too and
        // would otherwise earn HTTP_007.
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_008"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/no/such/file.dat")));
        QVERIFY(f->fake.requests().isEmpty());
    }

    // A script's log upload, end to end: the records of its context as the file part, to the
    // address of the "webServiceHost" setting, with the query as given.
    void uploadsALogToTheWebService()
    {
        LogStore::Start();
        FerrowSettings::Instance()->setLogToFileMode(QStringLiteral("Never"));
        // Points the log upload at the fake, since LogUploadRequest is given no address of its own
        // here.
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(f->fake.port()));
        auto *logging = new LoggingService(f->manager.get());
        // The service must be registered before the request is sent, so that the manager can pass
        // the log upload to it.
        f->manager->registerService(logging);
        // Messages logged between the start and end of the context belong to "tx9", so the line
        // below has to stand between the two calls.
        LogStore::Instance()->startContext(QStringLiteral("tx9"));
        qDebug() << "TestHttpUpload: inside the transaction";
        LogStore::Instance()->endContext(QStringLiteral("tx9"));

        auto *request = new LogUploadRequest;
        request->setContext(QStringLiteral("tx9"));
        // The plus sign, spaces and ampersand must arrive encoded, as "9%2B1%20%26%20more". Left
        // bare, the ampersand would start another parameter and the plus could be read as a space.
        request->setUrlParam(QStringLiteral("transactionId"), QStringLiteral("9+1 & more"));
        ServiceResponse *response = f->send(request);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));

        const QVariantMap sent = lastRequest();
        QCOMPARE(sent.value(QStringLiteral("target")).toString(),
                 QStringLiteral("/comm/services/TransactionManagementService.aspx?action=uploadlog&logfiletype=trayAppTransLog_v1"
                                "&transactionId=9%2B1%20%26%20more"));
        const QByteArray body = sent.value(QStringLiteral("body")).toByteArray();
        QVERIFY(body.contains("Content-Disposition: form-data; name=\"logfile\"; filename=\"logtx9\""));
        // The log is the only part, so the first blank line ends its header and the JSON follows.
        // The closing boundary is still attached, which is why only the start and a piece of the
        // text are checked.
        const QByteArray json = body.mid(body.indexOf("\r\n\r\n") + 4);
        QVERIFY2(json.startsWith("[{") && json.contains("TestHttpUpload: inside the transaction"), body.constData());
        LogStore::Finish();
    }

    void aFailedUploadSaysSo()
    {
        auto *request = new HttpUploadRequest;
        // The upload itself goes through and the service answers with status 500, which must
        // surface as an error and not as a finished upload.
        request->setUrl(f->fake.url(QStringLiteral("/status/500")));
        request->setData("x");
        request->setFileVariable(QStringLiteral("f"));
        ServiceResponse *response = f->send(request);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_007"));
    }
};

FERROW_TEST_MAIN(TestHttpUpload)
#include "tst_httpupload.moc"
