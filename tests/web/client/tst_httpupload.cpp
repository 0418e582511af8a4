// Multipart uploads against the fake web service: the bytes on the wire, what the fake parses of
// them, and files that cannot be sent. Against a loopback server of canned answers: the request
// byte for byte, and each kind of answer read as the network layer itself reads it.

#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/loggingservice.h"
#include "core/logstore.h"
#include "platform/datafolder.h"
#include "tests/support/messagecapture.h"
#include "tests/support/loopbacktls.h"
#include "tests/support/testmain.h"
#include "tests/web/client/httpclientfixture.h"
#include "web/client/httpfiletransferresponse.h"
#include "web/client/httpgetrequest.h"
#include "web/client/httpuploadfile.h"
#include "web/client/httpuploadreply.h"

#include <QBuffer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

// The server a proxy test names: 0.0.0.0, which the system reaches on loopback and which is
// looked up nowhere (a name would be asked of the system's resolver by the transfer URL
// check), the network layer sends through a proxy as it would any other host. It plays the
// web service, so that the check lets the transfer go.
static QString serverBehindTheProxy(const QString &path)
{
    FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("0.0.0.0:9"));
    return QStringLiteral("http://0.0.0.0:9") + path;
}

// An HTTP server on 127.0.0.1 that answers every request with the same canned bytes and then
// closes, and keeps each connection's bytes. It reads a request's head and as many body bytes as
// the head announces before it answers; told to answer early, it answers the head at once and
// reads nothing more; told to stall, it reads everything and never answers; told to read nothing,
// it takes the request no further than the system's buffers and a byte.
class CannedServer : public QObject
{
public:
    enum Mode { AnswerTheWholeRequest, AnswerTheHead, Stall, ReadNothing };

    explicit CannedServer(const QByteArray &answer, Mode mode = AnswerTheWholeRequest, bool encrypted = false)
        : m_answer(answer), m_mode(mode)
    {
        m_server.encrypted = encrypted;
        m_server.listen(QHostAddress::LocalHost);
        // The program sends files to loopback only where the web service is: this server plays it.
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                if (m_mode == ReadNothing) {
                    // Once encrypted, takes a byte at a time and never answers: the client's
                    // sending comes to a halt once the buffers are full.
                    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->setReadBufferSize(1); });
                    continue;
                }
                m_received.append(QByteArray());
                const int index = m_received.size() - 1;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] { onReadyRead(socket, index); });
            }
        });
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(m_server.encrypted ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_server.serverPort())
            .arg(path);
    }
    // One entry per connection.
    QList<QByteArray> received() const { return m_received; }
    // When set, the answer to each request chosen by what the request holds.
    std::function<QByteArray(const QByteArray &request)> answerFor;

private:
    void onReadyRead(QTcpSocket *socket, int index)
    {
        QByteArray &bytes = m_received[index];
        bytes += socket->readAll();
        const int headEnd = bytes.indexOf("\r\n\r\n");
        if (headEnd < 0 || socket->property("answered").toBool())
            return;
        const QByteArray length = QRegularExpression(QStringLiteral("Content-Length: (\\d+)"))
                                      .match(QString::fromLatin1(bytes.left(headEnd)))
                                      .captured(1)
                                      .toLatin1();
        if (m_mode == Stall || (m_mode == AnswerTheWholeRequest && bytes.size() < headEnd + 4 + length.toLongLong()))
            return;
        socket->setProperty("answered", true);
        socket->write(answerFor ? answerFor(bytes) : m_answer);
        if (m_mode == AnswerTheHead) {
            // Reads no more: the client's sending comes to a halt once the buffers are full.
            socket->setReadBufferSize(1);
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        } else {
            socket->disconnectFromHost();
        }
    }

    LoopbackServer m_server;
    QByteArray m_answer;
    Mode m_mode;
    QList<QByteArray> m_received;
};

// What the network layer itself makes of an answer to a POST: its error number and text.
struct NetworkLayerOutcome
{
    int error = -1;
    QString text;
    // The HTTP status of the answer; invalid when none came.
    QVariant status;

    // How "CGN_007" names this outcome's error: the number, with the HTTP status beside it.
    QString failure() const
    {
        const QString code = status.isValid() ? QStringLiteral("%1 (HTTP status %2)").arg(error).arg(status.toInt())
                                              : QString::number(error);
        return QStringLiteral("Web request failed with error code %1 and message '%2'").arg(code, text);
    }
};

// The "Cookie" line of a request's head, empty when it has none.
static QByteArray cookieLine(const QByteArray &request)
{
    return QRegularExpression(QStringLiteral("\r\n(Cookie: [^\r]*)\r\n"))
        .match(QString::fromLatin1(request.left(request.indexOf("\r\n\r\n") + 2)))
        .captured(1)
        .toLatin1();
}

// Feeds the socket `head`, then `unit` over and over, a little ahead of what the client takes,
// for as long as the client stays: an answer that never ends.
static void answerWithoutEnd(QTcpSocket *socket, const QByteArray &head, const QByteArray &unit)
{
    socket->write(head);
    const QByteArray block = unit.repeated(qMax(1, 64 * 1024 / unit.size()));
    const auto feed = [socket, block] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * block.size())
            socket->write(block);
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
    feed();
}

static NetworkLayerOutcome postThroughTheNetworkLayer(const QString &url, int timeoutMs,
                                                      QNetworkAccessManager *shared = nullptr)
{
    QNetworkAccessManager own;
    QNetworkAccessManager &network = shared ? *shared : own;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=x");
    QNetworkReply *reply = network.post(request, QByteArray("x"));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(30000))
        return {};
    NetworkLayerOutcome outcome{int(reply->error()), reply->errorString(),
                                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)};
    delete reply;
    return outcome;
}

class TestHttpUpload : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpClientFixture> f;

    QVariantMap lastRequest() { return f->fake.requests().last().toMap(); }

    // Sends the bytes as "x.bin" and waits for the response to finish.
    ServiceResponse *uploadData(const QString &url, const QByteArray &data)
    {
        auto *request = new HttpUploadRequest;
        request->setUrl(url);
        request->setData(data);
        request->setFileName(QStringLiteral("x.bin"));
        request->setFileVariable(QStringLiteral("f"));
        ServiceResponse *response = f->manager->request(request);
        QSignalSpy finished(response, &ServiceResponse::finished);
        if (!response->isFinished())
            finished.wait(30000);
        return response;
    }

    static QByteArray boundaryOf(const QByteArray &head)
    {
        return QRegularExpression(QStringLiteral("boundary=(\\S+)"))
            .match(QString::fromLatin1(head))
            .captured(1)
            .toLatin1();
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

    void sendsTheseBytes()
    {
        auto *request = new HttpUploadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/upload")));
        request->setData("file bytes");
        request->setFileName(QStringLiteral("/some/folder/x.bin"));
        request->setFileVariable(QStringLiteral("f"));
        request->setParam(QStringLiteral("b"), QStringLiteral("two"));
        request->setParam(QStringLiteral("a"), QStringLiteral("Café"));
        ServiceResponse *response = f->send(request);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));

        const QVariantMap sent = lastRequest();
        const QByteArray head = sent.value(QStringLiteral("head")).toByteArray();
        const QByteArray boundary = boundaryOf(head);
        QVERIFY2(
            QRegularExpression(QStringLiteral("^-{30}[0-9a-f]{1,16}$")).match(QString::fromLatin1(boundary)).hasMatch(),
            boundary.constData());
        QVERIFY(head.contains("Accept: text/html"));
        // The port too, where it is not the scheme's: a server of virtual hosts routes by it.
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(f->fake.port());
        QVERIFY2(head.contains(host + '\n') || head.contains(host + "\r\n"), head.constData());
        const QByteArray expected = "--" + boundary
            + "\r\n"
              "Content-Disposition: form-data; name=\"a\"\r\n\r\nCaf\xc3\xa9\r\n--"
            + boundary
            + "\r\n"
              "Content-Disposition: form-data; name=\"b\"\r\n\r\ntwo\r\n--"
            + boundary
            + "\r\n"
              "Content-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n"
              "file bytes\r\n--"
            + boundary + "--\r\n\r\n";
        QCOMPARE(sent.value(QStringLiteral("body")).toByteArray(), expected);
    }

    void eachUploadHasABoundaryOfItsOwn()
    {
        QSet<QString> boundaries;
        for (int i = 0; i < 50; ++i)
            boundaries.insert(HttpUploadFile::makeBoundary());
        QCOMPARE(boundaries.size(), 50);
    }

    // A quote mark or line break in a name must not end the part header early.
    void namesCannotBreakThePartHeaders()
    {
        auto *request = new HttpUploadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/upload")));
        request->setData("x");
        request->setFileName(QStringLiteral("a\"b\r\nContent-Type: text-html.txt"));
        request->setFileVariable(QStringLiteral("f\""));
        request->setParam(QStringLiteral("n\"\r\nX: y"), QStringLiteral("v"));
        QVERIFY(!f->send(request)->hasError());
        const QByteArray body = lastRequest().value(QStringLiteral("body")).toByteArray();
        QVERIFY2(body.contains("name=\"n%22%0D%0AX: y\""), body.constData());
        QVERIFY2(body.contains("name=\"f%22\"; filename=\"a%22b%0D%0AContent-Type: text-html.txt\""), body.constData());
        QCOMPARE(body.count("Content-Type:"), 2);
    }

    void sendsAFileReadOnlyAndTheFakeReadsIt()
    {
        const QString path = DataFolder::esnDataFolder(QStringLiteral("3A0012F")) + QStringLiteral("/rounds.dat");
        QFile::remove(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(DeterministicBytes::served(70000));
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner));

        auto *request = new HttpUploadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/upload")));
        request->setFileName(path);
        request->setFileVariable(QStringLiteral("rounds"));
        request->setParam(QStringLiteral("esn"), QStringLiteral("3A0012F"));
        ServiceResponse *response = f->manager->request(request);
        QSignalSpy progress(response, &ServiceResponse::progress);
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 30000);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
        QCOMPARE(qobject_cast<HttpFileTransferResponse *>(response)->direction(), int(FileTransfer::Send));

        // Progress counts against the body's size and ends there.
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toInt(), progress.last().at(1).toInt());
        QVERIFY(progress.last().at(1).toInt() > 70000);

        const QByteArray body = lastRequest().value(QStringLiteral("body")).toByteArray();
        QVERIFY(body.contains("name=\"esn\"\r\n\r\n3A0012F\r\n"));
        QVERIFY(body.contains("name=\"rounds\"; filename=\"rounds.dat\""));
        QVERIFY(body.contains(DeterministicBytes::served(70000)));
    }

    // Only files a device left in its own folder go out, and only to URLs a transfer may use;
    // nothing reaches the service otherwise.
    void refusesFilesAndUrlsOutsideTheRules_data()
    {
        QTest::addColumn<QString>("file"); // in the data folder, "outside" for one elsewhere
        QTest::addColumn<QString>("url");  // %1: the fake's port
        QTest::addColumn<QString>("error");
        QTest::newRow("a file outside the data folder") << "outside"
                                                        << "http://127.0.0.1:%1/upload"
                                                        << "HTTP_007";
        QTest::newRow("the log") << "Logging/Log.txt"
                                 << "http://127.0.0.1:%1/upload"
                                 << "HTTP_007";
        QTest::newRow("a file of the data folder itself") << "secret.txt"
                                                          << "http://127.0.0.1:%1/upload"
                                                          << "HTTP_007";
        QTest::newRow("a link in a device folder to a file outside") << "3A0012F/link.dat"
                                                                     << "http://127.0.0.1:%1/upload"
                                                                     << "HTTP_007";
        QTest::newRow("a device file to a local URL") << "3A0012F/rounds.dat"
                                                      << "file:///tmp/x"
                                                      << "HTTP_006";
        QTest::newRow("a device file to the program's own port") << "3A0012F/rounds.dat"
                                                                 << "http://127.0.0.1:53099/application/quit"
                                                                 << "HTTP_006";
        QTest::newRow("a device file to another loopback port") << "3A0012F/rounds.dat"
                                                                << "http://127.0.0.1:9/x"
                                                                << "HTTP_006";
    }

    void refusesFilesAndUrlsOutsideTheRules()
    {
        QFETCH(QString, file);
        QFETCH(QString, url);
        QFETCH(QString, error);
        QTemporaryDir elsewhere;
        const QString secret = elsewhere.filePath(QStringLiteral("rounds.dat"));
        QFile outside(secret);
        QVERIFY(outside.open(QIODevice::WriteOnly) && outside.write("a secret of the user's") > 0);
        outside.close();
        const QString data = DataFolder::appDataFolder();
        DataFolder::esnDataFolder(QStringLiteral("3A0012F"));
        DataFolder::sandboxFolder(QStringLiteral("Logging"));
        QString path = secret;
        if (file != QLatin1String("outside")) {
            path = data + QLatin1Char('/') + file;
            QFile::remove(path);
            if (file.endsWith(QLatin1String("link.dat"))) {
                QVERIFY(QFile::link(secret, path));
            } else {
                QFile inside(path);
                QVERIFY(inside.open(QIODevice::WriteOnly) && inside.write("a file of the program") > 0);
            }
        }
        f->fake.reset();
        auto *request = new HttpUploadRequest;
        request->setUrl(url.contains(QLatin1String("%1")) ? url.arg(f->fake.port()) : url);
        request->setFileName(path);
        request->setFileVariable(QStringLiteral("rounds"));
        ServiceResponse *response = f->send(request);
        QCOMPARE(response->errorResult().errorCode(), error);
        QCOMPARE(qobject_cast<HttpFileTransferResponse *>(response)->direction(), int(FileTransfer::Send));
        QVERIFY(f->fake.requests().isEmpty());
        if (file != QLatin1String("outside"))
            QFile::remove(path);
    }

    void aMissingFileIsNotSent()
    {
        MessageCapture capture;
        f->fake.reset();
        auto *request = new HttpUploadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/upload")));
        request->setFileName(QStringLiteral("/no/such/file.dat"));
        request->setFileVariable(QStringLiteral("f"));
        ServiceResponse *response = f->manager->request(request);
        QTRY_VERIFY(response->isFinished());
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_008"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/no/such/file.dat")));
        QVERIFY(f->fake.requests().isEmpty());
        // Reported as the upload's response, where every other error of an upload comes from.
        QVERIFY2(capture.contains(QStringLiteral("HttpFileTransferResponse: File does not exist: '/no/such/file.dat'")),
                 qPrintable(capture.messages().join(QLatin1Char('\n'))));
    }

    // The request: "Host" with the port (not the scheme's), the headers the service sets, the
    // network layer's language and agent, the length of the body, nothing asked to wait for;
    // then the whole body, a file larger than the blocks the upload is read in and no multiple
    // of them.
    void sendsTheHeadAndEveryByteOfTheBody()
    {
        CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        // The one line that depends on the system's language, as the network layer writes it.
        postThroughTheNetworkLayer(server.url(QStringLiteral("/")), 30000);
        QCOMPARE(server.received().size(), 1);
        const QByteArray acceptLanguage = QRegularExpression(QStringLiteral("\r\n(Accept-Language: [^\r]*)\r\n"))
                                              .match(QString::fromLatin1(server.received().first()))
                                              .captured(1)
                                              .toLatin1();
        QVERIFY(!acceptLanguage.isEmpty());

        // Only files of a device's folder are sent.
        const QString path = DataFolder::esnDataFolder(QStringLiteral("3A0012F")) + QStringLiteral("/course.bin");
        const QByteArray content = DeterministicBytes::served(1024 * 1024 + 3);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        auto *request = new HttpUploadRequest;
        request->setUrl(server.url(QStringLiteral("/up/load?esn=3A%2012")));
        request->setFileName(path);
        request->setFileVariable(QStringLiteral("course"));
        request->setParam(QStringLiteral("esn"), QStringLiteral("3A0012F"));
        ServiceResponse *response = f->manager->request(request);
        QSignalSpy progress(response, &ServiceResponse::progress);
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 30000);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));

        QCOMPARE(server.received().size(), 2);
        const QByteArray sent = server.received().last();
        const QByteArray boundary = boundaryOf(sent.left(sent.indexOf("\r\n\r\n")));
        const QByteArray body = "--" + boundary
            + "\r\n"
              "Content-Disposition: form-data; name=\"esn\"\r\n\r\n3A0012F\r\n--"
            + boundary
            + "\r\n"
              "Content-Disposition: form-data; name=\"course\"; filename=\"course.bin\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n"
            + content + "\r\n--" + boundary + "--\r\n\r\n";
        const QByteArray head = "POST /up/load?esn=3A%2012 HTTP/1.1\r\n"
                                "Host: 127.0.0.1:"
            + server.url(QString()).section(QLatin1Char(':'), -1).toLatin1()
            + "\r\n"
              "User-Agent: Mozilla/5.0\r\n"
              "Content-Type: multipart/form-data; boundary="
            + boundary
            + "\r\n"
              "Accept: text/html\r\n"
            + acceptLanguage
            + "\r\n"
              "Content-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n";
        QCOMPARE(sent.left(sent.indexOf("\r\n\r\n") + 4), head);
        QVERIFY(sent.mid(head.size()) == body);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toInt(), body.size());
        QCOMPARE(progress.last().at(1).toInt(), body.size());
    }

    // Every kind of answer ends the reply as it ended through the network layer: the same error
    // number and text (or, where the network layer's do not say what happened, ones that do),
    // which "CGN_007" carries whatever the answer's length. The upload counts as done only on a
    // 2xx answer, however that answer ends: a redirect is not followed, and it or any other status
    // below 400 fails with "HTTP_013", so that the caller keeps what it sent.
    void answersEndTheUploadAsTheNetworkLayerEndedIt_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("error");     // -1: the network layer's
        QTest::addColumn<QString>("cause"); // empty: the network layer's text
        const int whole = CannedServer::AnswerTheWholeRequest;
        QTest::newRow("an answer with a length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << whole << QString() << -1 << QString();
        QTest::newRow("a redirect, not followed")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n") << whole
            << QStringLiteral("HTTP_013") << -1 << QString();
        QTest::newRow("a redirect that keeps the method, not followed")
            << QByteArray("HTTP/1.1 307 Temporary Redirect\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n")
            << whole << QStringLiteral("HTTP_013") << -1 << QString();
        QTest::newRow("a permanent redirect that keeps the method, not followed")
            << QByteArray("HTTP/1.1 308 Permanent Redirect\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n")
            << whole << QStringLiteral("HTTP_013") << -1 << QString();
        QTest::newRow("not modified") << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n") << whole
                                      << QStringLiteral("HTTP_013") << -1 << QString();
        QTest::newRow("a reason phrase with blanks around it")
            << QByteArray("HTTP/1.1 404  Not Found  \r\nContent-Length: 0\r\n\r\n") << whole
            << QStringLiteral("CGN_007") << -1 << QString();
        QTest::newRow("an answer in chunks")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n3;x=1\r\n!!!\r\n0\r\n\r\n")
            << whole << QString() << -1 << QString();
        QTest::newRow("an answer that ends with the connection")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\nok") << whole << QString() << -1 << QString();
        QTest::newRow("an interim answer before the answer")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n") << whole
            << QString() << -1 << QString();
        QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
                                   << whole << QStringLiteral("CGN_007") << -1 << QString();
        QTest::newRow("a teapot") << QByteArray("HTTP/1.1 418 I'm a teapot\r\nContent-Length: 3\r\n\r\ntea") << whole
                                  << QStringLiteral("CGN_007") << -1 << QString();
        QTest::newRow("service unavailable")
            << QByteArray("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy") << whole
            << QStringLiteral("CGN_007") << -1 << QString();
        QTest::newRow("an unknown server error") << QByteArray("HTTP/1.1 599 Odd\r\nContent-Length: 3\r\n\r\nodd")
                                                 << whole << QStringLiteral("CGN_007") << -1 << QString();
        QTest::newRow("a challenge nobody answers") << QByteArray(
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 2\r\n\r\nno")
                                                    << whole << QStringLiteral("CGN_007") << -1 << QString();
        QTest::newRow("an error status without a length")
            << QByteArray("HTTP/1.1 500 Internal Server Error\r\n\r\noops") << whole << QStringLiteral("CGN_007") << -1
            << QString();
        // The server took the body and said so: a retry would send the rounds twice.
        QTest::newRow("a 2xx answer cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
                                                << whole << QString() << int(QNetworkReply::NoError) << QString();
        QTest::newRow("no answer at all")
            << QByteArray() << whole << QStringLiteral("CGN_007") << -1
            << QStringLiteral("The connection to 127.0.0.1 ended before the answer did: Empty reply from server");
        QTest::newRow("an answer that never comes")
            << QByteArray() << int(CannedServer::Stall) << QStringLiteral("CGN_007") << int(QNetworkReply::TimeoutError)
            << QStringLiteral("Nothing was sent to or received from 127.0.0.1 for 1 s");
        QTest::newRow("nobody listening") << QByteArray() << -1 << QStringLiteral("CGN_007") << -1
                                          << QStringLiteral("Connection refused by 127.0.0.1");
    }

    void answersEndTheUploadAsTheNetworkLayerEndedIt()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, mode);
        QFETCH(QString, code);
        QFETCH(int, error);
        QFETCH(QString, cause);
        // Short enough for the answer that never comes, long enough for a loaded machine.
        const int timeoutMs = mode == CannedServer::Stall ? 1000 : 120000;
        HttpService::setFileTimeoutMs(timeoutMs);
        CannedServer server(answer, CannedServer::Mode(qMax(0, mode)));
        QString url = server.url(QStringLiteral("/upload"));
        if (mode < 0) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1/upload").arg(closed.serverPort());
            FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(closed.serverPort()));
        }
        const NetworkLayerOutcome expected = postThroughTheNetworkLayer(url, timeoutMs);
        QVERIFY(expected.error >= 0);
        const int connectionsBefore = server.received().size();

        ServiceResponse *response = uploadData(url, "x");
        HttpService::setFileTimeoutMs(120000);
        QVERIFY(response->isFinished());

        QCOMPARE(response->errorResult().errorCode(), code);
        QNetworkReply *reply = qobject_cast<HttpFileTransferResponse *>(response)->reply();
        QVERIFY(reply);
        NetworkLayerOutcome ours = expected;
        if (error >= 0)
            ours.error = error;
        if (!cause.isEmpty())
            ours.text = cause;
        QCOMPARE(int(reply->error()), ours.error);
        if (ours.error != QNetworkReply::NoError)
            QCOMPARE(reply->errorString(), ours.text);
        if (code == QLatin1String("CGN_007"))
            QCOMPARE(response->errorResult().errorString(), ours.failure());
        if (mode >= 0)
            QCOMPARE(server.received().size(), connectionsBefore + 1);
    }

    // An encrypted upload: refused while the server's certificate is not trusted, the code, the
    // text and the log naming why, and sent whole once it is.
    void uploadsOverAnEncryptedConnection()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS library on this machine");
        CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", CannedServer::AnswerTheWholeRequest,
                            true);
        const QString url = server.url(QStringLiteral("/upload"));
        const NetworkLayerOutcome expected = postThroughTheNetworkLayer(url, 30000);
        QCOMPARE(expected.error, int(QNetworkReply::SslHandshakeFailedError));
        MessageCapture capture;
        ServiceResponse *refused = uploadData(url, "x");
        QCOMPARE(refused->errorResult().errorCode(), QStringLiteral("CGN_007"));
        QNetworkReply *reply = qobject_cast<HttpFileTransferResponse *>(refused)->reply();
        QCOMPARE(int(reply->error()), expected.error);
        const QString cause = QStringLiteral(
            "The certificate of 127.0.0.1 is not trusted: SSL certificate problem: self-signed certificate");
        QCOMPARE(reply->errorString(), cause);
        QVERIFY2(refused->errorResult().errorString().contains(cause),
                 qPrintable(refused->errorResult().errorString()));
        QVERIFY2(capture.contains(cause), qPrintable(capture.messages().join(QLatin1Char('\n'))));

        ServiceResponse *sent = nullptr;
        {
            TrustedLoopback trusted;
            sent = uploadData(url, "course bytes");
        }
        QVERIFY2(sent->isFinished() && !sent->hasError(), qPrintable(sent->errorResult().errorString()));
        QVERIFY(server.received().last().contains("\r\n\r\ncourse bytes\r\n--"));
        QVERIFY(server.received().last().contains(
            "\r\nHost: 127.0.0.1:" + server.url(QString()).section(QLatin1Char(':'), -1).toLatin1() + "\r\n"));
    }

    // A large file over an encrypted connection goes whole, and waits in memory only a few
    // blocks at a time, encrypted or not: while the server reads nothing, little more than the
    // system's socket buffers is counted as handed on, never the file.
    void aLargeEncryptedUploadHoldsOnlyAFewBlocks()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS library on this machine");
        const QString path = DataFolder::esnDataFolder(QStringLiteral("3A0012F")) + QStringLiteral("/large.bin");
        const QByteArray content = DeterministicBytes::served(8 * 1024 * 1024 + 5);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        TrustedLoopback trusted;
        const auto upload = [path](const QString &url) {
            auto *request = new HttpUploadRequest;
            request->setUrl(url);
            request->setFileName(path);
            request->setFileVariable(QStringLiteral("f"));
            return request;
        };

        CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", CannedServer::AnswerTheWholeRequest,
                            true);
        ServiceResponse *sent = f->send(upload(server.url(QStringLiteral("/upload"))), 60000);
        QVERIFY2(sent->isFinished() && !sent->hasError(), qPrintable(sent->errorResult().errorString()));
        QVERIFY(server.received().last().contains(content));

        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(256 * 1024 * 1024));
        file.close();
        HttpService::setFileTimeoutMs(3000);
        CannedServer deaf(QByteArray(), CannedServer::ReadNothing, true);
        ServiceResponse *held = f->manager->request(upload(deaf.url(QStringLiteral("/upload"))));
        QSignalSpy progress(held, &ServiceResponse::progress);
        QTRY_VERIFY_WITH_TIMEOUT(held->isFinished(), 60000);
        HttpService::setFileTimeoutMs(120000);
        QFile::remove(path);
        QCOMPARE(held->errorResult().errorCode(), QStringLiteral("CGN_007"));
        QVERIFY(!progress.isEmpty());
        const qint64 handedOn = progress.last().at(0).toLongLong();
        QVERIFY2(handedOn < 64 * 1024 * 1024, qPrintable(QString::number(handedOn)));
    }

    // What was read from the body and not yet sent is one block at most at every step, over
    // either link, the body and the answer whole: the body is read from its device as it goes,
    // never ahead of it.
    void theBodyWaitsForTheConnectionOneBlockAtATime_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain HTTP") << false;
        QTest::newRow("TLS") << true;
    }

    void theBodyWaitsForTheConnectionOneBlockAtATime()
    {
        QFETCH(bool, encrypted);
        if (encrypted && !QSslSocket::supportsSsl())
            QSKIP("no TLS library on this machine");
        TrustedLoopback trusted;
        CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", CannedServer::AnswerTheWholeRequest,
                            encrypted);
        const QByteArray content = DeterministicBytes::served(4 * 1024 * 1024 + 5);
        QBuffer body;
        body.setData(content);
        QVERIFY(body.open(QIODevice::ReadOnly));
        QNetworkRequest request(QUrl(server.url(QStringLiteral("/upload"))));
        request.setHeader(QNetworkRequest::ContentLengthHeader, content.size());
        HttpUploadReply reply(request, &body);
        qint64 mostWaiting = 0;
        int samples = 0;
        connect(&reply, &QNetworkReply::uploadProgress, &reply, [&](qint64 sent) {
            mostWaiting = std::max(mostWaiting, body.pos() - sent);
            ++samples;
        });
        QTRY_VERIFY_WITH_TIMEOUT(reply.isFinished(), 60000);
        QCOMPARE(reply.error(), QNetworkReply::NoError);
        QVERIFY(server.received().last().endsWith(content));
        QVERIFY(samples > 0);
        QVERIFY2(mostWaiting <= HttpUploadReply::BodyBlockBytes,
                 qPrintable(QStringLiteral("%1 bytes waited").arg(mostWaiting)));
    }

    // A file cut short after the upload has fixed its size fails the upload at once with what
    // was sent, over either link: the server would otherwise wait for bytes that never come.
    void aFileCutShortWhileSentFailsTheUpload_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain HTTP") << false;
        QTest::newRow("TLS") << true;
    }

    void aFileCutShortWhileSentFailsTheUpload()
    {
        QFETCH(bool, encrypted);
        if (encrypted && !QSslSocket::supportsSsl())
            QSKIP("no TLS library on this machine");
        TrustedLoopback trusted;
        CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", CannedServer::AnswerTheWholeRequest,
                            encrypted);
        const QString path = DataFolder::esnDataFolder(QStringLiteral("3A0012F")) + QStringLiteral("/cut.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(DeterministicBytes::served(1024 * 1024)) > 0);
        file.close();
        HttpUploadFile body(path, QStringLiteral("f"), {});
        QVERIFY(body.openForUpload().isSuccessful());
        const qint64 size = body.size();
        QVERIFY(file.resize(1000));
        QNetworkRequest request(QUrl(server.url(QStringLiteral("/upload"))));
        request.setHeader(QNetworkRequest::ContentLengthHeader, size);
        HttpUploadReply reply(request, &body);
        QTRY_VERIFY_WITH_TIMEOUT(reply.isFinished(), 60000);
        QFile::remove(path);
        QCOMPARE(reply.error(), QNetworkReply::UnknownNetworkError);
        const QRegularExpressionMatch sent =
            QRegularExpression(QStringLiteral("^Could not read the upload body after (\\d+) of (\\d+) bytes$"))
                .match(reply.errorString());
        QVERIFY2(sent.hasMatch(), qPrintable(reply.errorString()));
        QCOMPARE(sent.captured(2).toLongLong(), size);
        QVERIFY2(sent.captured(1).toLongLong() <= body.header().size() + 1000, qPrintable(reply.errorString()));
    }

    // With an HTTP proxy set for the system, a plain upload goes to the proxy and names the
    // whole address, as the network layer sends it.
    void aPlainUploadGoesThroughTheSystemsHttpProxy()
    {
        CannedServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        qputenv("http_proxy", proxy.url(QString()).toLatin1());
        const QString url = serverBehindTheProxy(QStringLiteral("/upload?esn=1"));
        postThroughTheNetworkLayer(url, 30000);
        ServiceResponse *response = uploadData(url, "x");
        qunsetenv("http_proxy");
        QVERIFY2(response->isFinished() && !response->hasError(), qPrintable(response->errorResult().errorString()));
        QCOMPARE(proxy.received().size(), 2);
        const QByteArray networkLayers = proxy.received().first();
        const QByteArray ours = proxy.received().last();
        QCOMPARE(ours.left(ours.indexOf("\r\n")), networkLayers.left(networkLayers.indexOf("\r\n")));
        QCOMPARE(ours.left(ours.indexOf("\r\n")), QByteArray("POST http://0.0.0.0:9/upload?esn=1 HTTP/1.1"));
        QVERIFY(ours.contains("\r\nHost: 0.0.0.0:9\r\n"));
    }

    // A plain upload through a proxy that asks for credentials answers it with the proxy's own,
    // in the scheme the proxy asks for first that both know, as the network layer does.
    void aPlainUploadAnswersTheProxysDemandForCredentials_data()
    {
        QTest::addColumn<QByteArray>("challenges");
        QTest::addColumn<QByteArray>("credentials");
        QTest::newRow("Basic") << QByteArray("Proxy-Authenticate: Basic realm=\"proxy\"\r\n")
                               << "\r\nProxy-Authorization: Basic " + QByteArray("user:secret").toBase64() + "\r\n";
        QTest::newRow("Digest before Basic")
            << QByteArray("Proxy-Authenticate: Digest realm=\"proxy\", nonce=\"n0nce\", qop=\"auth\"\r\n"
                          "Proxy-Authenticate: Basic realm=\"proxy\"\r\n")
            << QByteArray("\r\nProxy-Authorization: Digest username=\"user\", realm=\"proxy\", nonce=\"n0nce\"");
    }

    void aPlainUploadAnswersTheProxysDemandForCredentials()
    {
        QFETCH(QByteArray, challenges);
        QFETCH(QByteArray, credentials);
        CannedServer proxy(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        proxy.answerFor = [credentials, challenges](const QByteArray &request) {
            return request.contains(credentials)
                ? QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                : "HTTP/1.1 407 Proxy Authentication Required\r\n" + challenges + "Content-Length: 0\r\n\r\n";
        };
        qputenv(
            "http_proxy",
            QStringLiteral("http://user:secret@127.0.0.1:%1").arg(proxy.url(QString()).section(':', -1)).toLatin1());
        const QString url = serverBehindTheProxy(QStringLiteral("/upload"));
        const NetworkLayerOutcome expected = postThroughTheNetworkLayer(url, 30000);
        const int before = proxy.received().size();
        ServiceResponse *response = uploadData(url, "course bytes");
        qunsetenv("http_proxy");
        QCOMPARE(expected.error, int(QNetworkReply::NoError));
        QVERIFY2(response->isFinished() && !response->hasError(), qPrintable(response->errorResult().errorString()));
        QVERIFY(proxy.received().size() >= 2 && proxy.received().last().contains(credentials));
        const QList<QByteArray> ours = proxy.received().mid(before);
        QCOMPARE(ours.size(), 2);
        QVERIFY(!ours.first().contains("Proxy-Authorization"));
        QVERIFY(ours.last().contains(credentials));
        QVERIFY(ours.last().contains("\r\n\r\ncourse bytes\r\n--"));
    }

    // The upload sends the cookies of the service's jar (the one its GET and POST requests
    // use) and stores those its answer sets, as the network layer's upload did: side by side, a
    // GET that sets a cookie, an upload that sets another, a GET again.
    void sendsAndStoresTheServicesCookiesAsTheNetworkLayerDoes()
    {
        CannedServer page("HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc123\r\nContent-Length: 2\r\n\r\nok");
        // The web service of the settings: constructed last.
        CannedServer uploads(
            "HTTP/1.1 200 OK\r\nSet-Cookie: up=1\r\nSet-Cookie: lang=en\r\nContent-Length: 2\r\n\r\nok");
        {
            QNetworkAccessManager network;
            QNetworkReply *reply = network.get(QNetworkRequest(QUrl(page.url(QStringLiteral("/")))));
            QVERIFY(QSignalSpy(reply, &QNetworkReply::finished).wait(30000));
            postThroughTheNetworkLayer(uploads.url(QStringLiteral("/upload")), 30000, &network);
            reply = network.get(QNetworkRequest(QUrl(page.url(QStringLiteral("/")))));
            QVERIFY(QSignalSpy(reply, &QNetworkReply::finished).wait(30000));
        }
        const auto get = [this](const QString &url) {
            auto *request = new HttpGetRequest;
            request->setUrl(QUrl(url));
            return f->send(request);
        };
        QVERIFY(!get(page.url(QStringLiteral("/")))->hasError());
        ServiceResponse *response = uploadData(uploads.url(QStringLiteral("/upload")), "x");
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
        QVERIFY(!get(page.url(QStringLiteral("/")))->hasError());

        QCOMPARE(uploads.received().size(), 2);
        QCOMPARE(cookieLine(uploads.received().first()), QByteArray("Cookie: sid=abc123"));
        QCOMPARE(cookieLine(uploads.received().last()), cookieLine(uploads.received().first()));
        QCOMPARE(page.received().size(), 4);
        const QByteArray stored = cookieLine(page.received().at(1));
        QVERIFY2(stored.contains("up=1") && stored.contains("lang=en"), stored.constData());
        QCOMPARE(cookieLine(page.received().at(3)), stored);

        // The cookies go again, so that the other tests' requests carry none.
        CannedServer expiring(
            "HTTP/1.1 200 OK\r\nSet-Cookie: sid=; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
            "Set-Cookie: up=; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
            "Set-Cookie: lang=; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\nContent-Length: 2\r\n\r\nok");
        get(expiring.url(QStringLiteral("/")));
        get(expiring.url(QStringLiteral("/")));
        QCOMPARE(cookieLine(expiring.received().last()), QByteArray());
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(f->fake.port()));
    }

    // An answer a server does not end, or whose head, chunk lines or trailers do not end, fails
    // at its bound; it is parsed in slices with the event loop turning between them, never in
    // one go whose length the server chooses.
    void aHostileAnswerFailsAtItsBoundWithoutHoldingTheEventLoop_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("unit"); // repeated without end
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("minimumTurns");
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        const int slices = int(HttpUploadReply::maximumAnswerBytes() / HttpUploadReply::ReceiveBufferBytes);
        QTest::newRow("chunks of one byte") << chunked << QByteArray("1\r\nx\r\n") << "HTTP_014" << slices / 2;
        QTest::newRow("chunks of eight bytes")
            << chunked << QByteArray("8\r\n12345678\r\n") << "HTTP_014" << slices / 2;
        QTest::newRow("a body longer than its bound")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n") << QByteArray("body ")
            << "HTTP_014" << slices / 2;
        QTest::newRow("a body that ends with the connection")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << QByteArray("body ") << "HTTP_014" << slices / 2;
        QTest::newRow("trailer lines of eight bytes") << chunked + "0\r\n"
                                                      << QByteArray("X: 1234\r\n") << "CGN_007" << 0;
        QTest::newRow("header lines") << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X: 1234\r\n") << "CGN_007"
                                      << 0;
        // After a 2xx head the server has taken the body: however its answer's body goes on, the
        // upload is done.
        QTest::newRow("a chunk line without end") << chunked << QByteArray("00000000") << "" << 0;
        QTest::newRow("a negative chunk size") << chunked << QByteArray("-1\r\nx\r\n") << "" << 0;
        QTest::newRow("a chunk size past 64 bits") << chunked << QByteArray("10000000000000000\r\nx\r\n") << "" << 0;
        QTest::newRow("a chunk larger than the bound") << chunked + "7fffffffffffffff\r\n"
                                                       << QByteArray("chunk data ") << "HTTP_014" << slices / 2;
    }

    void aHostileAnswerFailsAtItsBoundWithoutHoldingTheEventLoop()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, unit);
        QFETCH(QString, code);
        QFETCH(int, minimumTurns);
        HostileServer server(
            [head, unit](const QByteArray &, QTcpSocket *socket) { answerWithoutEnd(socket, head, unit); });
        FerrowSettings::Instance()->setWebServiceHost(server.host());
        int turns = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
        ticker.start(0);
        ServiceResponse *response = uploadData(server.url(QStringLiteral("/upload")), "x");
        ticker.stop();
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(f->fake.port()));
        QVERIFY(response->isFinished());
        QCOMPARE(response->errorResult().errorCode(), code);
        if (code == QLatin1String("HTTP_014"))
            QVERIFY2(
                response->errorResult().errorString().contains(QString::number(HttpUploadReply::maximumAnswerBytes())),
                qPrintable(response->errorResult().errorString()));
        QVERIFY2(turns >= minimumTurns, qPrintable(QStringLiteral("%1 turns").arg(turns)));
    }

    // An answer in a great many small chunks, within the bound, is read whole.
    void anAnswerOfManySmallChunksIsReadWhole()
    {
        const int chunks = 500000;
        HostileServer server([chunks](const QByteArray &, QTcpSocket *socket) {
            socket->write("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"
                          + QByteArray("1\r\nx\r\n").repeated(chunks) + "0\r\nX-Done: yes\r\n\r\n");
        });
        FerrowSettings::Instance()->setWebServiceHost(server.host());
        ServiceResponse *response = uploadData(server.url(QStringLiteral("/upload")), "x");
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(f->fake.port()));
        QVERIFY2(response->isFinished() && !response->hasError(), qPrintable(response->errorResult().errorString()));
        QNetworkReply *reply = qobject_cast<HttpFileTransferResponse *>(response)->reply();
        // Read in pieces, as a caller may.
        QByteArray body;
        while (reply->bytesAvailable() > 0)
            body += reply->read(4096);
        QCOMPARE(body, QByteArray(chunks, 'x'));
        QCOMPARE(reply->read(1), QByteArray());
    }

    // An answer that comes a byte at a time, each byte on its way before the next is written, is
    // read as it would be whole: every line, chunk size and chunk is split at every byte.
    void anAnswerSplitAtEveryByteIsReadAsAWhole_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("chunks with an extension and trailers, after an interim answer")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX-Kind: rounds\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n3;x=1\r\n!!!\r\n0\r\nX-Done: yes\r\n\r\n")
            << 201 << QByteArray("ok!!!");
        QTest::newRow("a body with a length")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Kind: rounds\r\nContent-Length: 5\r\n\r\nhello") << 200
            << QByteArray("hello");
        QTest::newRow("a body that ends with the connection")
            << QByteArray("HTTP/1.0 200 OK\r\nX-Kind: rounds\r\n\r\nhello") << 200 << QByteArray("hello");
    }

    void anAnswerSplitAtEveryByteIsReadAsAWhole()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const bool endsWithTheConnection = answer.startsWith("HTTP/1.0");
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        HttpFileTransferResponse *response = nullptr;
        QByteArray request;
        int sent = 0;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                request += socket->readAll();
                const int headEnd = request.indexOf("\r\n\r\n");
                const int length = QRegularExpression(QStringLiteral("Content-Length: (\\d+)"))
                                       .match(QString::fromLatin1(request.left(headEnd)))
                                       .captured(1)
                                       .toInt();
                if (headEnd < 0 || sent > 0 || request.size() < headEnd + 4 + length)
                    return;
                // A byte a turn of the event loop, each on its way before the next is written.
                auto *pace = new QTimer(socket);
                QObject::connect(pace, &QTimer::timeout, socket, [&, socket, pace] {
                    if (sent < answer.size()) {
                        socket->write(answer.constData() + sent++, 1);
                        socket->flush();
                        return;
                    }
                    pace->stop();
                    if (endsWithTheConnection)
                        socket->disconnectFromHost();
                });
                pace->start(1);
            });
        });
        auto *upload = new HttpUploadRequest;
        upload->setUrl(QStringLiteral("http://127.0.0.1:%1/upload").arg(server.serverPort()));
        upload->setData("x");
        upload->setFileName(QStringLiteral("x.bin"));
        upload->setFileVariable(QStringLiteral("f"));
        response = qobject_cast<HttpFileTransferResponse *>(f->manager->request(upload));
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 60000);
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(f->fake.port()));
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
        QCOMPARE(sent, answer.size());
        QNetworkReply *reply = response->reply();
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        QCOMPARE(reply->rawHeader("X-Kind"), QByteArray("rounds"));
        QCOMPARE(reply->readAll(), body);
    }

    // A server that answered 2xx has taken the rounds: however its answer's body then ends (cut
    // short, run past a chunk, reset, or over TLS without close_notify) the upload is done, so
    // that nobody sends the rounds twice.
    void anUploadAnswered2xxSucceedsWhateverTheEndOfTheAnswer_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("end");
        const QByteArray bare = "HTTP/1.0 200 OK\r\n\r\nok";
        QTest::newRow("a chunk longer than its size")
            << false << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokEXTRA\r\n0\r\n\r\n")
            << "close";
        QTest::newRow("a body cut short")
            << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << "close";
        QTest::newRow("a body without a length ended by a reset") << false << bare << "reset";
        QTest::newRow("a body without a length ended by a reset over TLS") << true << bare << "reset";
        QTest::newRow("a body without a length ended without close_notify") << true << bare << "bare";
    }

    void anUploadAnswered2xxSucceedsWhateverTheEndOfTheAnswer()
    {
        QFETCH(bool, encrypted);
        QFETCH(QByteArray, answer);
        QFETCH(QString, end);
        TrustedLoopback trusted;
        LoopbackServer server(encrypted);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            auto *request = new QByteArray;
            QObject::connect(socket, &QObject::destroyed, [request] { delete request; });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket, request] {
                *request += socket->readAll();
                const int headEnd = request->indexOf("\r\n\r\n");
                const int length = QRegularExpression(QStringLiteral("Content-Length: (\\d+)"))
                                       .match(QString::fromLatin1(request->left(headEnd)))
                                       .captured(1)
                                       .toInt();
                if (headEnd < 0 || request->size() < headEnd + 4 + length || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                socket->write(answer);
                if (end == QLatin1String("reset"))
                    endWithReset(socket);
                else if (end == QLatin1String("bare"))
                    endWithoutCloseNotify(socket);
                else
                    socket->disconnectFromHost();
            });
        });
        ServiceResponse *response = uploadData(QStringLiteral("%1://127.0.0.1:%2/upload")
                                                   .arg(encrypted ? QStringLiteral("https") : QStringLiteral("http"))
                                                   .arg(server.serverPort()),
                                               "rounds");
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(f->fake.port()));
        QVERIFY(response->isFinished());
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
    }

    // The user may delete the reply inside any signal it emits while the answer is read or the
    // body goes out, past its first block included: nothing runs on it afterwards.
    void mayBeDeletedInsideEachSignal_data()
    {
        QTest::addColumn<QByteArray>("signalName");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        QTest::newRow("metaDataChanged") << QByteArray("metaDataChanged") << ok;
        QTest::newRow("readyRead") << QByteArray("readyRead") << ok;
        QTest::newRow("finished") << QByteArray("finished") << ok;
        QTest::newRow("errorOccurred for an error status")
            << QByteArray("errorOccurred")
            << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops");
        QTest::newRow("uploadProgress past the first block") << QByteArray("uploadProgress") << ok;
    }

    void mayBeDeletedInsideEachSignal()
    {
        QFETCH(QByteArray, signalName);
        QFETCH(QByteArray, answer);
        CannedServer server(answer);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("deleted.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(DeterministicBytes::served(4 * 1024 * 1024)) > 0);
        file.close();
        HttpUploadFile body(path, QStringLiteral("f"), {});
        QVERIFY(body.openForUpload().isSuccessful());
        QNetworkRequest request(QUrl(server.url(QStringLiteral("/upload"))));
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        QPointer<HttpUploadReply> reply = new HttpUploadReply(request, &body);
        bool deleted = false;
        const auto remove = [&] {
            if (deleted)
                return;
            deleted = true;
            delete reply.data();
        };
        if (signalName == "metaDataChanged")
            connect(reply, &QNetworkReply::metaDataChanged, this, remove);
        else if (signalName == "readyRead")
            connect(reply, &QNetworkReply::readyRead, this, remove);
        else if (signalName == "finished")
            connect(reply, &QNetworkReply::finished, this, remove);
        else if (signalName == "errorOccurred")
            connect(reply, &QNetworkReply::errorOccurred, this, remove);
        else
            connect(reply, &QNetworkReply::uploadProgress, this, [&](qint64 sent) {
                // Past the first block: the body read on from the file.
                if (sent > HttpUploadReply::BodyBlockBytes)
                    remove();
            });
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 60000);
        QVERIFY(!reply);
        // What was queued for the reply runs now, against nothing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(f->fake.port()));
    }

    // A server that refuses the upload before it has read it (too large, say) is answered at
    // once: the rest of the body is not pushed at a server that no longer reads, nor the upload
    // left hanging until the time-out.
    void aServerThatAnswersBeforeTheBodyEndsIsTakenAtItsWord()
    {
        CannedServer server("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 3\r\n\r\nbig",
                            CannedServer::AnswerTheHead);
        // Only files of a device's folder are sent.
        const QString path = DataFolder::esnDataFolder(QStringLiteral("3A0012F")) + QStringLiteral("/large.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(64 * 1024 * 1024));
        file.close();
        auto *request = new HttpUploadRequest;
        request->setUrl(server.url(QStringLiteral("/upload")));
        request->setFileName(path);
        request->setFileVariable(QStringLiteral("f"));
        ServiceResponse *response = f->manager->request(request);
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 60000);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_007"));
        QNetworkReply *reply = qobject_cast<HttpFileTransferResponse *>(response)->reply();
        QCOMPARE(reply->error(), QNetworkReply::UnknownContentError);
        QCOMPARE(reply->errorString(),
                 QStringLiteral("Error transferring %1 - server replied: Payload Too Large")
                     .arg(server.url(QStringLiteral("/upload"))));
    }

    // A script's log upload, end to end: the records of its context as the file part, to the
    // address of the "webServiceHost" setting, with the query as given.
    void uploadsALogToTheWebService()
    {
        LogStore::Start();
        FerrowSettings::Instance()->setLogToFileMode(QStringLiteral("Never"));
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(f->fake.port()));
        auto *logging = new LoggingService(f->manager.get());
        f->manager->registerService(logging);
        LogStore::Instance()->startContext(QStringLiteral("tx9"));
        qDebug() << "TestHttpUpload: inside the transaction";
        LogStore::Instance()->endContext(QStringLiteral("tx9"));

        auto *request = new LogUploadRequest;
        request->setContext(QStringLiteral("tx9"));
        request->setUrlParam(QStringLiteral("transactionId"), QStringLiteral("9+1 & more"));
        ServiceResponse *response = f->send(request);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));

        const QVariantMap sent = lastRequest();
        QCOMPARE(sent.value(QStringLiteral("target")).toString(),
                 QStringLiteral(
                     "/comm/services/TransactionManagementService.aspx?action=uploadlog&logfiletype=trayAppTransLog_v1"
                     "&transactionId=9%2B1%20%26%20more"));
        const QByteArray body = sent.value(QStringLiteral("body")).toByteArray();
        QVERIFY(body.contains("Content-Disposition: form-data; name=\"logfile\"; filename=\"logtx9\""));
        const QByteArray json = body.mid(body.indexOf("\r\n\r\n") + 4);
        QVERIFY2(json.startsWith("[{") && json.contains("TestHttpUpload: inside the transaction"), body.constData());
        LogStore::Finish();
    }

    void aFailedUploadSaysSo()
    {
        auto *request = new HttpUploadRequest;
        request->setUrl(f->fake.url(QStringLiteral("/status/500")));
        request->setData("x");
        request->setFileVariable(QStringLiteral("f"));
        ServiceResponse *response = f->send(request);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_007"));
    }
};

FERROW_TEST_MAIN(TestHttpUpload)
#include "tst_httpupload.moc"
