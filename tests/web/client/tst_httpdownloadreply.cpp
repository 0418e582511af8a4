// The program's own download reply against a server of the test's own on 127.0.0.1, over plain
// HTTP and over TLS: every kind of answer read byte for byte into the file as through the
// network layer, an error page or a redirect ending the reply as the network layer's did, and a
// slow reader holding no more than the read bound.

#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "tests/support/loopbacktls.h"
#include "tests/support/testmain.h"
#include "tools/simulators/deterministicbytes.h"
#include "web/client/httpdownloadreply.h"
#include "web/client/httpdownloadrequest.h"
#include "web/client/httpfiletransferresponse.h"
#include "web/server/httpservice.h"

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
// a FIN alone (no close_notify over TLS), "/cut" half of them of the length announced, then the
// close; "/missing" a 404 page, "/moved" a redirect to "/file".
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
                connect(socket, &QTcpSocket::readyRead, socket, [socket, request] {
                    *request += socket->readAll();
                    if (!request->contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    answer(socket, QUrl(QString::fromLatin1(request->split(' ').value(1))));
                });
            }
        });
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(encrypted ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(serverPort())
            .arg(path);
    }

private:
    static void answer(QTcpSocket *socket, const QUrl &url)
    {
        const int size = QUrlQuery(url).queryItemValue(QStringLiteral("size")).toInt();
        const QByteArray body = DeterministicBytes::served(size);
        const QByteArray path = url.path().toLatin1();
        if (path == "/file") {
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
        FerrowSettings::Instance()->setHttpServerEnabled(false);
        m_manager.reset(new ServiceManager);
        m_manager->registerService(new HttpService(m_manager.get()));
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
                << encrypted << "/bare?size=3000001" << (encrypted ? "CGN_013" : "") << (encrypted ? -1 : 3000001);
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
    // text, the status, a redirect's Location (not followed), and the body readable afterwards.
    void endsAsTheNetworkLayersReplyEnded_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("path");
        for (const bool encrypted : {false, true}) {
            const char *link = encrypted ? "over TLS" : "over plain HTTP";
            QTest::addRow("an error page %s", link) << encrypted << "/missing";
            QTest::addRow("a redirect %s", link) << encrypted << "/moved?size=10";
            QTest::addRow("a body cut short %s", link) << encrypted << "/cut?size=100000";
            QTest::addRow("a body %s", link) << encrypted << "/file?size=100000";
        }
    }

    void endsAsTheNetworkLayersReplyEnded()
    {
        QFETCH(bool, encrypted);
        QFETCH(QString, path);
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
        QCOMPARE(outcome.text, expected.text);
        QCOMPARE(outcome.status, expected.status);
        QCOMPARE(outcome.location, expected.location);
        QVERIFY(outcome.body == expected.body);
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
