// The download reply (libcurl) against a server of the test's own on 127.0.0.1, over plain HTTP
// and over TLS: every kind of answer read byte for byte into the file, a body whose end cannot be
// told from a cut, or whose head is past its bound, failing and leaving the old file, an error
// page or a redirect ending the reply as the network layer's did, an HTTPS download never going
// on over plain HTTP, credentials in the URL answering the server, the address connected held to
// the transfer rules, every failure naming its cause the same way for downloads and uploads, and
// a slow reader holding no more than the read bound.

#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "tests/support/loopbacktls.h"
#include "tests/support/testmain.h"
#include "tests/web/client/httpclientfixture.h"
#include "tools/simulators/deterministicbytes.h"
#include "web/client/httpdownloadreply.h"
#include "web/client/httpdownloadrequest.h"
#include "web/client/httpfiletransferresponse.h"
#include "web/server/httpservice.h"
#include "core/httpuploadrequest.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <memory>


#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {
const QByteArray OldContent = "the file as it was before";
const QByteArray ErrorPage = "<html>no such file here</html>";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A web server on 127.0.0.1, plain or encrypted with the loopback certificate, that answers each
// GET by its path and the query's size: "/file" the bytes with their length, "/chunked" in chunks
// of 100000 bytes, "/close" without a length, ended by the connection, "/bare" the same ended by
// a FIN alone (no close_notify over TLS), "/reset" the same ended by a reset, "/cut" half of them
// of the length announced, then the close; "/twice" the length given twice and a byte less, then
// the close, "/extra" the length given twice and more bytes after the body on a kept
// connection, "/folded" without a length but a folded line that looks like one, "/headers" 9500
// header lines; "/missing" a 404 page, "/moved" a redirect to "/file", "/away" a redirect to the
// query's "to", "/private" the bytes only with the credentials user:secret, else a demand for
// them.
class ByteServer : public LoopbackServer
{
public:
    explicit ByteServer(bool encrypted) : LoopbackServer(encrypted)
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Each request of a kept connection in turn (a redirect's may come on the same).
                connect(socket, &QTcpSocket::readyRead, socket, [socket, request] {
                    *request += socket->readAll();
                    for (int end = request->indexOf("\r\n\r\n"); end >= 0; end = request->indexOf("\r\n\r\n")) {
                        const QByteArray head = request->left(end);
                        request->remove(0, end + 4);
                        answer(socket, QUrl(QString::fromLatin1(head.split(' ').value(1))), head);
                    }
                });
            }
        });
    }

    // The URL of the path; a path "//user@..." puts "user@" before the host.
    QString url(const QString &path) const
    {
        QString userInfo;
        QString rest = path;
        if (path.startsWith(QLatin1String("//"))) {
            userInfo = path.mid(2, path.indexOf(QLatin1Char('@')) - 1);
            rest = path.mid(path.indexOf(QLatin1Char('@')) + 1);
        }
        return (encrypted ? QStringLiteral("https://") : QStringLiteral("http://")) + userInfo
            + QStringLiteral("127.0.0.1:%1").arg(serverPort()) + rest;
    }

private:
    static void answer(QTcpSocket *socket, const QUrl &url, const QByteArray &head)
    {
        const int size = QUrlQuery(url).queryItemValue(QStringLiteral("size")).toInt();
        const QByteArray body = DeterministicBytes::served(size);
        const QByteArray path = url.path().toLatin1();
        const QByteArray length = QByteArray::number(size);
        if (path == "/file" || (path == "/private" && head.contains("\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n"))) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + body);
        } else if (path == "/chunked") {
            QByteArray answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
            for (int at = 0; at < body.size(); at += 100000) {
                const QByteArray chunk = body.mid(at, 100000);
                answer += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            }
            socket->write(answer + "0\r\n\r\n");
        } else if (path == "/close") {
            socket->write("HTTP/1.0 200 OK\r\n\r\n" + body);
            socket->disconnectFromHost();
        } else if (path == "/bare") {
            socket->write("HTTP/1.0 200 OK\r\n\r\n" + body);
            endWithoutCloseNotify(socket);
        } else if (path == "/reset") {
            socket->write("HTTP/1.0 200 OK\r\n\r\n" + body);
            endWithReset(socket);
        } else if (path == "/twice") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nContent-Length: " + length + "\r\n\r\n"
                          + body.left(size - 1));
            socket->disconnectFromHost();
        } else if (path == "/extra") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nContent-Length: " + length + "\r\n\r\n"
                          + body + "EXTRA");
        } else if (path == "/folded") {
            socket->write("HTTP/1.0 200 OK\r\nX-Fold: a\r\n Content-Length: 2\r\n\r\n" + body);
            socket->disconnectFromHost();
        } else if (path == "/headers") {
            QByteArray lines;
            for (int line = 0; line < 9500; ++line)
                lines += "X-" + QByteArray::number(line) + ": 1\r\n";
            socket->write("HTTP/1.1 200 OK\r\n" + lines + "Content-Length: " + length + "\r\n\r\n" + body);
        } else if (path == "/private") {
            socket->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\n"
                          "Content-Length: 0\r\n\r\n");
        } else if (path == "/away") {
            socket->write("HTTP/1.1 302 Found\r\nLocation: "
                          + QUrlQuery(url).queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded).toUtf8()
                          + "\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/cut") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n"
                          + body.left(size / 2));
            socket->disconnectFromHost();
        } else if (path == "/moved") {
            socket->write("HTTP/1.1 302 Found\r\nLocation: /file?size=" + QByteArray::number(size)
                          + "\r\nContent-Length: " + QByteArray::number(ErrorPage.size()) + "\r\n\r\n" + ErrorPage);
        } else {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: " + QByteArray::number(ErrorPage.size())
                          + "\r\n\r\n" + ErrorPage);
        }
    }
};

// The bytes the process has allocated and not freed.
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// What the network layer's own reply makes of a GET: its error, status, Location and body.
struct Outcome
{
    int error = -1;
    QString text;
    QVariant status;
    QByteArray location;
    QByteArray body;
};

Outcome outcomeOf(QNetworkReply *reply)
{
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(TestTime::ms(30000)))
        return {};
    return {int(reply->error()), reply->errorString(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute),
            reply->rawHeader("Location"), reply->readAll()};
}
} // namespace

class TestHttpDownloadReply : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceManager> m_manager;

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS library on this machine");
        m_manager = httpServiceManager();
    }

    void cleanupTestCase() { m_manager.reset(); }

    // Through the service into a file: the file is the body, byte for byte, whatever its size
    // and framing and whichever link; a failed answer leaves the old file.
    void downloadsEveryAnswerIntoTheFile_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("size"); // -1: the old file stays
        for (const bool encrypted : {false, true}) {
            const char *link = encrypted ? "over TLS" : "over plain HTTP";
            const auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s %s", name, link); };
            row("one byte with its length") << encrypted << "/file?size=1"
                                            << "" << 1;
            row("an empty body with its length") << encrypted << "/file?size=0"
                                                 << "" << 0;
            row("300000 bytes with their length") << encrypted << "/file?size=300000"
                                                  << "" << 300000;
            row("several MiB with their length") << encrypted << "/file?size=5242883"
                                                 << "" << 5242883;
            row("several MiB in chunks") << encrypted << "/chunked?size=3000001"
                                         << "" << 3000001;
            row("several MiB ended by the connection") << encrypted << "/close?size=3000001"
                                                       << "" << 3000001;
            // Over TLS anyone on the path can end the stream so: the end of a body of no length
            // is the server's only with its close_notify.
            row("several MiB ended by a bare close")
                << encrypted << "/bare?size=3000001" << (encrypted ? "CGN_007" : "") << (encrypted ? -1 : 3000001);
            // A reset is no end: the body may be anything short of what the server meant.
            row("several MiB without a length ended by a reset") << encrypted << "/reset?size=3000001"
                                                                 << "CGN_007" << -1;
            row("a length given twice and the body cut short") << encrypted << "/twice?size=5"
                                                               << "CGN_007" << -1;
            // Done at once, nothing after the body taken into it.
            row("a length given twice on a kept connection with bytes after the body") << encrypted << "/extra?size=4"
                                                                                       << "" << 4;
            row("a folded line that looks like a length") << encrypted << "/folded?size=70000"
                                                          << "" << 70000;
            // Read in one go on the GUI thread, thousands of names cost it a quarter second.
            row("thousands of header lines") << encrypted << "/headers?size=10"
                                             << "CGN_007" << -1;
            row("the credentials in the URL answering the server's demand")
                << encrypted << "//user:secret@/private?size=70000"
                << "" << 70000;
            row("a body cut short by the server's close") << encrypted << "/cut?size=3000000"
                                                          << "CGN_007" << -1;
            row("an error page") << encrypted << "/missing"
                                 << "CGN_007" << -1;
            row("a redirect to the file") << encrypted << "/moved?size=70000"
                                          << "" << 70000;
        }
    }

    void downloadsEveryAnswerIntoTheFile()
    {
        QFETCH(bool, encrypted);
        QFETCH(QString, path);
        QFETCH(QString, error);
        QFETCH(int, size);
        TrustedLoopback trusted;
        ByteServer server(encrypted);
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(OldContent) == OldContent.size());
        old.close();

        auto *request = new HttpDownloadRequest;
        request->setUrl(server.url(path));
        request->setFileName(target);
        ServiceResponse *response = m_manager->request(request);
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 60000);
        QCOMPARE(response->errorResult().errorCode(), error);
        QVERIFY(readAll(target) == (size >= 0 ? DeterministicBytes::served(size) : OldContent));
    }

    // The reply ends as the network layer's own reply to the same GET: the error number and
    // text (or, where the network layer's text does not say what happened, one that does), the
    // status, a redirect's Location (not followed), and the body readable afterwards.
    void endsAsTheNetworkLayersReplyEnded_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("cause"); // empty: the network layer's text
        for (const bool encrypted : {false, true}) {
            const char *link = encrypted ? "over TLS" : "over plain HTTP";
            QTest::addRow("an error page %s", link) << encrypted << "/missing" << QString();
            QTest::addRow("a redirect %s", link) << encrypted << "/moved?size=10" << QString();
            QTest::addRow("a body cut short %s", link)
                << encrypted << "/cut?size=100000"
                << QStringLiteral("The connection to 127.0.0.1 ended before the answer did: transfer closed with 50000 "
                                  "bytes remaining to read");
            QTest::addRow("a body %s", link) << encrypted << "/file?size=100000" << QString();
        }
    }

    void endsAsTheNetworkLayersReplyEnded()
    {
        QFETCH(bool, encrypted);
        QFETCH(QString, path);
        QFETCH(QString, cause);
        TrustedLoopback trusted;
        ByteServer server(encrypted);
        const QNetworkRequest request{QUrl(server.url(path))};
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> theirs(network.get(request));
        const Outcome expected = outcomeOf(theirs.get());
        QVERIFY(expected.error >= 0);
        HttpDownloadReply ours(request);
        const Outcome outcome = outcomeOf(&ours);
        QCOMPARE(outcome.error, expected.error);
        QCOMPARE(outcome.text, cause.isEmpty() ? expected.text : cause);
        QCOMPARE(outcome.status, expected.status);
        QCOMPARE(outcome.location, expected.location);
        QVERIFY(outcome.body == expected.body);
    }

    // A redirect of an HTTPS download to plain HTTP is refused with a code of its own: the plain
    // server is never asked, and the old file stays.
    void anHttpsDownloadNeverGoesOnOverPlainHttp()
    {
        TrustedLoopback trusted;
        ByteServer plain(false);
        ByteServer secure(true);
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(secure.serverPort()));
        int plainConnections = 0;
        connect(&plain, &QTcpServer::newConnection, this, [&plainConnections] { ++plainConnections; });
        QTemporaryDir folder;
        auto *request = new HttpDownloadRequest;
        const QString target = plain.url(QStringLiteral("/file?size=10"));
        request->setUrl(secure.url(QStringLiteral("/away?to=")) + QString::fromLatin1(QUrl::toPercentEncoding(target)));
        request->setFileName(folder.filePath(QStringLiteral("course.bin")));
        ServiceResponse *response = m_manager->request(request);
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 60000);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("HTTP_019"));
        QVERIFY2(response->errorResult().errorString().contains(target),
                 qPrintable(response->errorResult().errorString()));
        QCOMPARE(plainConnections, 0);
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("course.bin"))));
    }

    // Once restricted, the reply connects to an inward address only if the transfer rules allowed
    // it that one: a name that the check saw outward may stand for loopback by the time the
    // transfer connects. Refused, nothing is asked of the server.
    void theAddressConnectedIsHeldToTheTransferRules_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("loopback allowed as the web service's") << true;
        QTest::newRow("loopback not allowed") << false;
    }

    void theAddressConnectedIsHeldToTheTransferRules()
    {
        QFETCH(bool, allowed);
        ByteServer server(false);
        int requests = 0;
        connect(&server, &QTcpServer::newConnection, this, [&requests, &server] {
            // Counted once the request is there: a refused connection sends none.
            connect(server.findChildren<QTcpSocket *>().last(), &QTcpSocket::readyRead, &server,
                    [&requests] { ++requests; });
        });
        HttpDownloadReply reply(QNetworkRequest(QUrl(server.url(QStringLiteral("/file?size=10")))));
        reply.restrictInwardAddresses(allowed ? QList<QHostAddress>{QHostAddress::LocalHost} : QList<QHostAddress>());
        QSignalSpy finished(&reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(TestTime::ms(30000)));
        QCOMPARE(reply.error() == QNetworkReply::NoError, allowed);
        QCOMPARE(reply.addressRefused(), !allowed);
        if (!allowed) {
            QVERIFY2(reply.errorString().contains(QLatin1String("127.0.0.1")), qPrintable(reply.errorString()));
            QCOMPARE(requests, 0);
        }
    }

    // Whatever fails, the code and text say what it was, and a download says it as an upload
    // does: not "transferred 0 bytes", not "SSL handshake failed", not "Operation canceled".
    void everyFailureNamesItsCauseForDownloadsAndUploads_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("cause");
        for (const bool upload : {false, true}) {
            const char *kind = upload ? "an upload" : "a download";
            QTest::addRow("%s to an untrusted certificate", kind)
                << upload << "untrusted"
                << "The certificate of 127.0.0.1 is not trusted: SSL certificate problem: self-signed certificate";
            QTest::addRow("%s to a certificate of another host", kind)
                << upload << "other host"
                << "The certificate of localhost is not for that host name";
            QTest::addRow("%s to a port nobody listens on", kind) << upload << "refused"
                                                                  << "Connection refused by 127.0.0.1";
            QTest::addRow("%s to a server that never answers", kind)
                << upload << "silent"
                << "Nothing was sent to or received from 127.0.0.1 for";
        }
    }

    void everyFailureNamesItsCauseForDownloadsAndUploads()
    {
        QFETCH(bool, upload);
        QFETCH(QString, failure);
        QFETCH(QString, cause);
        std::unique_ptr<TrustedLoopback> trusted;
        if (failure != QLatin1String("untrusted"))
            trusted.reset(new TrustedLoopback);
        ByteServer server(failure != QLatin1String("refused") && failure != QLatin1String("silent"));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 closedPort = closed.serverPort();
        closed.close();
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QString host = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
        QString url = server.url(QStringLiteral("/file?size=10"));
        if (failure == QLatin1String("other host")) {
            host = QStringLiteral("localhost:%1").arg(server.serverPort());
            url = QStringLiteral("https://%1/file?size=10").arg(host);
        } else if (failure == QLatin1String("refused")) {
            host = QStringLiteral("127.0.0.1:%1").arg(closedPort);
            url = QStringLiteral("http://%1/file?size=10").arg(host);
        } else if (failure == QLatin1String("silent")) {
            host = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
            url = QStringLiteral("http://%1/file?size=10").arg(host);
            HttpService::setFileTimeoutMs(TestTime::ms(1000));
        }
        FerrowSettings::Instance()->setWebServiceHost(host);
        QTemporaryDir folder;
        ServiceResponse *response =
            m_manager->request(transferRequest(upload, url, folder.filePath(QStringLiteral("course.bin"))));
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 60000);
        HttpService::setFileTimeoutMs(120000);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_007"));
        QVERIFY2(response->errorResult().errorString().contains(cause),
                 qPrintable(response->errorResult().errorString()));
    }

    // A reader slower than the link: what the reply holds for it unread is held to the read
    // bound and a slice; the rest waits with the system, and the body still arrives whole.
    void aSlowReaderHoldsNoMoreThanTheReadBound_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<qint64>("bound");
        QTest::newRow("over plain HTTP") << false << qint64(1024 * 1024 + 256 * 1024);
        QTest::newRow("over TLS") << true << qint64(1024 * 1024 + 256 * 1024);
    }

    void aSlowReaderHoldsNoMoreThanTheReadBound()
    {
        QFETCH(bool, encrypted);
        QFETCH(qint64, bound);
        TrustedLoopback trusted;
        ByteServer server(encrypted);
        const int size = 16 * 1024 * 1024;
        HttpDownloadReply reply(QNetworkRequest(QUrl(server.url(QStringLiteral("/file?size=%1").arg(size)))));
        reply.setReadBufferSize(1024 * 1024);
        qint64 mostHeld = 0;
        QByteArray body;
        body.reserve(size);
        const auto sample = [&] { mostHeld = std::max(mostHeld, reply.bytesAvailable()); };
        connect(&reply, &QNetworkReply::downloadProgress, &reply, sample);
        connect(&reply, &QNetworkReply::readyRead, &reply, sample);
        // A few KiB a turn: far slower than the server sends.
        QTimer reader;
        connect(&reader, &QTimer::timeout, &reply, [&] {
            sample();
            body += reply.read(16 * 1024);
        });
        reader.start(0);
        QSignalSpy finished(&reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(TestTime::ms(120000)));
        while (reply.bytesAvailable() > 0)
            body += reply.read(1024 * 1024);
        QCOMPARE(reply.error(), QNetworkReply::NoError);
        QVERIFY(body == DeterministicBytes::served(size));
        QVERIFY2(mostHeld > 0 && mostHeld <= bound, qPrintable(QStringLiteral("%1 bytes held").arg(mostHeld)));
    }

    // A reader that never quite catches up (it always leaves some of what the reply holds for
    // it): what the reply holds in memory stays near the read bound, not the body read so far.
    void aReaderThatNeverCatchesUpHoldsTheReadBoundInMemory()
    {
        const qint64 size = 48 * 1024 * 1024;
        const QByteArray block = DeterministicBytes::noise(64 * 1024, 17);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // The body a block at a time as the server's socket drains: the server holds little.
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n");
            auto *fed = new qint64(0);
            connect(socket, &QObject::destroyed, [fed] { delete fed; });
            const auto feed = [socket, fed, block, size] {
                while (*fed < size && socket->bytesToWrite() < 4 * block.size()) {
                    socket->write(block);
                    *fed += block.size();
                }
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, feed);
            feed();
        });
        HttpDownloadReply reply(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(server.serverPort()))));
        reply.setReadBufferSize(1024 * 1024);
        const qint64 before = heapInUse();
        qint64 mostInUse = 0;
        qint64 received = 0;
        bool intact = true;
        QByteArray piece(16 * 1024, Qt::Uninitialized);
        // 16 KiB a turn, and never the last of what is there.
        QTimer reader;
        connect(&reader, &QTimer::timeout, &reply, [&] {
            mostInUse = std::max(mostInUse, heapInUse() - before);
            if (reply.bytesAvailable() <= piece.size())
                return;
            const qint64 got = reply.read(piece.data(), piece.size());
            for (qint64 at = 0; at < got && intact; ++at)
                intact = piece.at(int(at)) == block.at(int((received + at) % block.size()));
            received += std::max<qint64>(got, 0);
        });
        reader.start(0);
        QSignalSpy finished(&reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(TestTime::ms(120000)));
        reader.stop();
        QCOMPARE(reply.error(), QNetworkReply::NoError);
        QVERIFY(intact);
        QVERIFY2(received + reply.bytesAvailable() == size, qPrintable(QString::number(received)));
        // The read bound, a slice, and what the server's socket and the event loop hold.
        QVERIFY2(mostInUse < 8 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes in use").arg(mostInUse)));
    }
};

FERROW_TEST_MAIN(TestHttpDownloadReply)
#include "tst_httpdownloadreply.moc"
