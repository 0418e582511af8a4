// The loopback server over real sockets: how it reads requests (whole and a byte at a time),
// the bytes of its replies, what it refuses, its limits, and that stopping it or a client
// leaving frees everything without waiting for anybody.

#include "core/logbudget.h"
#include "tests/support/loopbackclient.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "web/server/httpincomingcontext.h"
#include "web/server/httpserverrequest.h"
#include "web/server/httpserverresponse.h"
#include "web/server/httpserverthread.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using LoopbackClient::body;
using LoopbackClient::exchange;
using LoopbackClient::statusLine;

namespace {
// Answers in the test's thread, as the HTTP service does: /echo tells what the server read,
// /golden a fixed object, /hold keeps the context unanswered.
class Responder : public QObject
{
    Q_OBJECT
public:
    explicit Responder(HttpServerThread *thread)
    {
        connect(thread, &HttpServerThread::createdIncomingContext, this, &Responder::answer);
    }

    QList<QPointer<HttpIncomingContext>> held;
    int answered = 0;

private slots:
    void answer(HttpIncomingContext *context)
    {
        ++answered;
        HttpServerRequest *request = context->request();
        const QString path = request->requestUrl().path();
        if (path == QLatin1String("/hold")) {
            held.append(context);
        } else if (path == QLatin1String("/golden")) {
            context->respondWithJson(QVariantMap{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QStringLiteral("x")}});
        } else {
            context->respondWithJson(QVariantMap{{QStringLiteral("type"), request->type()},
                                                 {QStringLiteral("target"), request->requestTarget()},
                                                 {QStringLiteral("version"), request->httpVersion()},
                                                 {QStringLiteral("body"), QString::fromLatin1(request->body())},
                                                 {QStringLiteral("xTest"), request->header(QStringLiteral("x-test"))}});
        }
    }
};

QByteArray reason(const QByteArray &status)
{
    return status.mid(status.indexOf(' ') + 1);
}

// Every reply of the server, byte for byte.
QByteArray wire(const QByteArray &version, const QByteArray &status, const QByteArray &type, const QByteArray &body)
{
    return version + ' ' + status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nContent-Type: "
        + type + "; charset=utf-8\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n" + body;
}

QByteArray refusal(const QByteArray &version, const QByteArray &status)
{
    return wire(version, status, "text/plain", reason(status));
}

// A client on a plain descriptor, for what a QTcpSocket cannot do: end its sending and keep
// reading, or never close. It closes when destroyed.
class RawClient
{
public:
    explicit RawClient(quint16 port) : m_descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_descriptor);
            m_descriptor = -1;
        }
    }
    ~RawClient()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    bool send(const QByteArray &bytes)
    {
        return m_descriptor >= 0
            && ::send(m_descriptor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    void endSending() { ::shutdown(m_descriptor, SHUT_WR); }
    // Everything up to the server's end of stream, while this thread's event loop turns (the
    // test's responder answers there); false when it does not come in time.
    bool readToEnd(QByteArray *received, int timeoutMs = 10000)
    {
        ::fcntl(m_descriptor, F_SETFL, ::fcntl(m_descriptor, F_GETFL) | O_NONBLOCK);
        QElapsedTimer timer;
        timer.start();
        char buffer[4096];
        while (m_descriptor >= 0 && timer.elapsed() < timeoutMs) {
            const ssize_t got = ::read(m_descriptor, buffer, sizeof buffer);
            if (got == 0)
                return true;
            if (got > 0)
                received->append(buffer, int(got));
            else if (errno != EAGAIN && errno != EINTR)
                return false;
            else
                QTest::qWait(5);
        }
        return false;
    }

private:
    int m_descriptor;
};
}

class TestHttpServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpServerThread> m_thread;
    std::unique_ptr<Responder> m_responder;
    quint16 m_port = 0;

    void startServer(const HttpServerLimits &limits = HttpServerLimits())
    {
        m_responder.reset();
        m_thread.reset(new HttpServerThread);
        m_thread->setLimits(limits);
        QVERIFY(m_thread->start(0, QHostAddress(QHostAddress::LocalHost)));
        m_port = quint16(m_thread->port());
        QVERIFY(m_port != 0);
        m_responder.reset(new Responder(m_thread.get()));
    }

    QByteArray withPort(QByteArray text) const { return text.replace("%PORT%", QByteArray::number(m_port)); }

    // Sends a request that the responder keeps unanswered; its context, or null.
    HttpIncomingContext *heldContext(QTcpSocket &client)
    {
        const int before = m_responder->held.size();
        client.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
        if (!client.waitForConnected(5000))
            return nullptr;
        client.write(withPort("GET /hold HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n"));
        QElapsedTimer timer;
        timer.start();
        while (m_responder->held.size() == before && timer.elapsed() < 10000)
            QTest::qWait(10);
        return m_responder->held.size() > before ? m_responder->held.last().data() : nullptr;
    }

private slots:
    void init() { startServer(); }

    void cleanup()
    {
        m_thread.reset();
        m_responder.reset();
    }

    void readsRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        // For answered requests: a fragment of the echoed JSON.
        QTest::addColumn<QByteArray>("echo");

        const QByteArray host = "Host: 127.0.0.1:%PORT%\r\n";
        struct Row
        {
            const char *name;
            QByteArray request;
            QByteArray status;
            QByteArray echo;
        };
        const QList<Row> rows{
            {"a GET", "GET /echo?a=1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "\"target\":\"/echo?a=1\""},
            {"a GET in HTTP/1.0 is answered in HTTP/1.0", "GET /echo HTTP/1.0\r\n" + host + "\r\n", "HTTP/1.0 200 OK",
             "\"version\":\"HTTP/1.0\""},
            {"a POST with its body", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 7\r\n\r\na=1&b=2",
             "HTTP/1.1 200 OK", "\"body\":\"a=1&b=2\""},
            {"a POST without body", "POST /echo HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "\"body\":\"\""},
            {"a POST body with line breaks is read to its length",
             "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 6\r\n\r\na\r\nb\r\n", "HTTP/1.1 200 OK",
             "\"body\":\"a\\r\\nb\\r\\n\""},
            {"bytes after the body are not read as a request",
             "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\nxGET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK",
             "\"body\":\"x\""},
            {"blank lines before the request line are skipped", "\r\n\r\nGET /echo HTTP/1.1\r\n" + host + "\r\n",
             "HTTP/1.1 200 OK", "\"type\":\"GET\""},
            {"bare line feeds end lines", "GET /echo HTTP/1.1\nHost: 127.0.0.1:%PORT%\n\n", "HTTP/1.1 200 OK",
             "\"type\":\"GET\""},
            {"header names are read in any case, values as written",
             "GET /echo HTTP/1.1\r\n" + host + "X-TEST: some value\r\n\r\n", "HTTP/1.1 200 OK",
             "\"xTest\":\" some value\""},
            {"the Host name in capitals", "GET /echo HTTP/1.1\r\nHost: LOCALHOST:%PORT%\r\n\r\n", "HTTP/1.1 200 OK",
             "\"type\":\"GET\""},
            {"HEAD is not allowed", "HEAD /echo HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
            {"OPTIONS is not allowed", "OPTIONS /echo HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405 Method Not Allowed",
             ""},
            {"a method in small letters is not GET", "get /echo HTTP/1.1\r\n" + host + "\r\n",
             "HTTP/1.1 405 Method Not Allowed", ""},
            {"a chunked body is not implemented",
             "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             "HTTP/1.1 501 Not Implemented", ""},
            {"another version", "GET /echo HTTP/2.0\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", ""},
            {"a version with a CR in it", "GET /echo HTTP/1.0\r\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", ""},
            {"two blanks in the request line", "GET  /echo HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request",
             ""},
            {"a request line of two parts", "GET /echo\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", ""},
            {"a target that is no path", "GET echo HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", ""},
            {"a header line without colon", "GET /echo HTTP/1.1\r\n" + host + "no colon here\r\n\r\n",
             "HTTP/1.1 400 Bad Request", ""},
            {"a folded header line", "GET /echo HTTP/1.1\r\n" + host + "X-Test: a\r\n b\r\n\r\n",
             "HTTP/1.1 400 Bad Request", ""},
            {"a length that is no number", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n",
             "HTTP/1.1 400 Bad Request", ""},
            {"two lengths", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx",
             "HTTP/1.1 400 Bad Request", ""},
            {"no Host", "GET /echo HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden", ""},
            {"no Host in HTTP/1.0", "GET /echo HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden", ""},
            {"another site's name", "GET /echo HTTP/1.1\r\nHost: rebound.example:%PORT%\r\n\r\n",
             "HTTP/1.1 403 Forbidden", ""},
            {"the loopback address without the port", "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
             "HTTP/1.1 403 Forbidden", ""},
            {"another port", "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "HTTP/1.1 403 Forbidden", ""},
            {"a line over 8 KiB", "GET /echo HTTP/1.1\r\n" + host + "X-Long: " + QByteArray(8200, 'a') + "\r\n\r\n",
             "HTTP/1.1 431 Request Header Fields Too Large", ""},
            {"a request line over 8 KiB", "GET /" + QByteArray(8200, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
             "HTTP/1.1 431 Request Header Fields Too Large", ""},
            {"101 header lines", "GET /echo HTTP/1.1\r\n" + host + QByteArray("X-A: 1\r\n").repeated(100) + "\r\n",
             "HTTP/1.1 431 Request Header Fields Too Large", ""},
            {"100 header lines", "GET /echo HTTP/1.1\r\n" + host + QByteArray("X-A: 1\r\n").repeated(99) + "\r\n",
             "HTTP/1.1 200 OK", "\"type\":\"GET\""},
            {"a head over 64 KiB",
             "GET /echo HTTP/1.1\r\n" + host + ("X-Long: " + QByteArray(8000, 'a') + "\r\n").repeated(9) + "\r\n",
             "HTTP/1.1 431 Request Header Fields Too Large", ""},
            {"a body over 64 KiB", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 65537\r\n\r\n",
             "HTTP/1.1 413 Payload Too Large", ""},
            {"a body of 64 KiB",
             "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 65536\r\n\r\n" + QByteArray(65536, 'b'),
             "HTTP/1.1 200 OK", "\"type\":\"POST\""},
        };
        for (const Row &row : rows) {
            QTest::addRow("%s, whole", row.name) << row.request << row.status << row.echo;
            // A byte at a time is slow for the big ones; the parser's state across reads shows
            // in the small ones.
            if (row.request.size() < 2000)
                QTest::addRow("%s, byte by byte", row.name) << row.request << row.status << row.echo;
        }
    }

    void readsRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, echo);
        const bool byteByByte = QByteArray(QTest::currentDataTag()).endsWith("byte by byte");
        const QByteArray reply = exchange(m_port, withPort(request), byteByByte);
        QCOMPARE(statusLine(reply), status);
        if (!echo.isEmpty())
            QVERIFY2(body(reply).contains(echo), reply.constData());
        else
            QCOMPARE(reply, refusal(status.left(8), status.mid(9)));
    }

    // finished() comes once, when the last byte of the request is read, body or not.
    void theRequestFinishesOnceWhenComplete_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<int>>("finishedAfter");
        const QByteArray host = "Host: 127.0.0.1:80\r\n";
        QTest::newRow("a GET in one piece") << QList<QByteArray>{"GET / HTTP/1.1\r\n" + host + "\r\n"} << QList<int>{1};
        QTest::newRow("a POST without body")
            << QList<QByteArray>{"POST / HTTP/1.1\r\n" + host + "\r\n"} << QList<int>{1};
        QTest::newRow("a GET whose blank line comes last")
            << QList<QByteArray>{"GET / HTTP/1.1\r\n" + host, "\r\n", "more"} << QList<int>{0, 1, 1};
        QTest::newRow("a POST whose body comes in two pieces")
            << QList<QByteArray>{"POST / HTTP/1.1\r\n" + host + "Content-Length: 4\r\n\r\nab", "cd"}
            << QList<int>{0, 1};
        QTest::newRow("a refused request never finishes")
            << QList<QByteArray>{"PUT / HTTP/1.1\r\n" + host + "\r\n"} << QList<int>{0};
    }

    void theRequestFinishesOnceWhenComplete()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<int>, finishedAfter);
        HttpServerRequest request(HttpServerLimits(), 80);
        QSignalSpy finished(&request, &HttpServerRequest::finished);
        QByteArray buffer;
        for (int i = 0; i < pieces.size(); ++i) {
            buffer += pieces.at(i);
            request.parse(&buffer);
            QCOMPARE(finished.count(), finishedAfter.at(i));
        }
        QCOMPARE(request.isFinished(), finishedAfter.last() == 1);
    }

    void writesTheseBytes_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        for (const QByteArray &version : {QByteArrayLiteral("HTTP/1.1"), QByteArrayLiteral("HTTP/1.0")}) {
            const QByteArray host = "Host: 127.0.0.1:%PORT%\r\n";
            QTest::addRow("JSON in %s", version.constData()) << "GET /golden " + version + "\r\n" + host
                    + "\r\n" << wire(version, "200 OK", "application/json", "{\"a\":\"x\",\"b\":1}");
            QTest::addRow("JSONP in %s", version.constData()) << "GET /golden?callback=cb " + version + "\r\n" + host
                    + "\r\n" << wire(version, "200 OK", "application/javascript", "cb({\"a\":\"x\",\"b\":1});");
            QTest::addRow("a dotted callback in %s", version.constData())
                << "GET /golden?callback=jQuery.cb_1%24 " + version + "\r\n" + host + "\r\n"
                << wire(version, "200 OK", "application/javascript", "jQuery.cb_1$({\"a\":\"x\",\"b\":1});");
            QTest::addRow("a callback that is script in %s", version.constData())
                << "GET /golden?callback=alert(document.cookie)// " + version + "\r\n" + host + "\r\n"
                << refusal(version, "400 Bad Request");
            QTest::addRow("an encoded markup callback in %s", version.constData())
                << "GET /golden?callback=%3Cscript%3E " + version + "\r\n" + host + "\r\n"
                << refusal(version, "400 Bad Request");
            QTest::addRow("a callback of 129 characters in %s", version.constData())
                << "GET /golden?callback=" + QByteArray(129, 'c') + ' ' + version + "\r\n" + host + "\r\n"
                << refusal(version, "400 Bad Request");
            QTest::addRow("a callback ending in a line feed in %s", version.constData())
                << "GET /golden?callback=cb%0A " + version + "\r\n" + host + "\r\n"
                << refusal(version, "400 Bad Request");
            QTest::addRow("an empty callback in %s", version.constData()) << "GET /golden?callback= " + version + "\r\n"
                    + host + "\r\n" << refusal(version, "400 Bad Request");
            QTest::addRow("the refusal of another method in %s", version.constData()) << "PUT /golden " + version
                    + "\r\n" + host + "\r\n" << refusal(version, "405 Method Not Allowed");
            QTest::addRow("the refusal of another host in %s", version.constData()) << "GET /golden " + version
                    + "\r\nHost: evil.example\r\n\r\n" << refusal(version, "403 Forbidden");
            QTest::addRow("the refusal of chunks in %s", version.constData()) << "POST /golden " + version + "\r\n"
                    + host + "Transfer-Encoding: chunked\r\n\r\n" << refusal(version, "501 Not Implemented");
            QTest::addRow("the refusal of a big body in %s", version.constData()) << "POST /golden " + version + "\r\n"
                    + host + "Content-Length: 99999\r\n\r\n" << refusal(version, "413 Payload Too Large");
            QTest::addRow("the refusal of a long line in %s", version.constData())
                << "GET /golden " + version + "\r\n" + host + "X: " + QByteArray(9000, 'x') + "\r\n\r\n"
                << refusal(version, "431 Request Header Fields Too Large");
            QTest::addRow("the refusal of a bad header in %s", version.constData()) << "GET /golden " + version + "\r\n"
                    + host + ": no name\r\n\r\n" << refusal(version, "400 Bad Request");
        }
    }

    void writesTheseBytes()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QCOMPARE(exchange(m_port, withPort(request)), reply);
    }

    // A connection that never completes its request, and clients beyond the cap, must not keep
    // the normal ones out or hold descriptors for ever.
    void idleConnectionsNeitherBlockOthersNorStay()
    {
        HttpServerLimits limits;
        limits.idleTimeoutMs = 1500;
        startServer(limits);
        const int descriptorsAtStart = LoopbackClient::openDescriptors();

        std::vector<std::unique_ptr<QTcpSocket>> idle;
        int answered = 0;
        for (int i = 0; i < 500; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
            // Some send half a request, the rest nothing.
            if (i % 2)
                socket->write("GET /echo HTTP/1.1\r\nHost: 127.0.0.1");
            idle.push_back(std::move(socket));
            if (i % 25 == 24) {
                QCoreApplication::processEvents();
                const QByteArray reply = LoopbackClient::get(m_port, QStringLiteral("/echo"));
                QCOMPARE(statusLine(reply), QByteArray("HTTP/1.1 200 OK"));
                ++answered;
            }
        }
        QCOMPARE(answered, 20);
        // Each idle one is closed: pushed out by newer ones, or after the idle time.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(idle.begin(), idle.end(),
                                             [](const std::unique_ptr<QTcpSocket> &socket) {
                                                 return socket->state() == QAbstractSocket::UnconnectedState;
                                             }),
                                 30000);
        idle.clear();
        QTRY_COMPARE_WITH_TIMEOUT(LoopbackClient::openDescriptors(), descriptorsAtStart, 10000);
    }

    // At the cap the connection waiting longest for its request makes room; one whose request is
    // in and waits for its reply is kept.
    void atTheCapTheLongestWaitingMakesRoom()
    {
        HttpServerLimits limits;
        limits.maxConnections = 4;
        startServer(limits);
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
            QVERIFY(clients.back()->waitForConnected(5000));
            if (i == 0)
                clients.back()->write(withPort("GET /hold HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n"));
            else
                clients.back()->write("GET /echo HTTP/1.1\r\n");
            clients.back()->flush();
            // The server sees them in this order.
            QTest::qWait(50);
        }
        QTRY_COMPARE(m_responder->held.size(), 1);

        QCOMPARE(statusLine(LoopbackClient::get(m_port, QStringLiteral("/echo"))), QByteArray("HTTP/1.1 200 OK"));
        QTRY_COMPARE_WITH_TIMEOUT(clients.at(1)->state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(clients.at(0)->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(clients.at(2)->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(clients.at(3)->state(), QAbstractSocket::ConnectedState);
        QVERIFY(!m_responder->held.first().isNull());
    }

    // A local program can open connection after connection past the cap; the lines about them
    // name no page and share one budget.
    void connectionsRefusedAtTheCapAreLoggedUpToTheirBudget()
    {
        HttpServerLimits limits;
        limits.maxConnections = 1;
        startServer(limits);
        HttpServerRequest::logBudget().summarise();
        QTcpSocket holder;
        QVERIFY(heldContext(holder));
        MessageCapture capture;
        const int budgetLines = HttpServerRequest::LoggedLinesPerSource;
        for (int i = 0; i < 3 * budgetLines; ++i) {
            QTcpSocket refused;
            refused.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
            QVERIFY(refused.waitForConnected(5000));
            QTRY_COMPARE(refused.state(), QAbstractSocket::UnconnectedState);
        }
        QTRY_COMPARE(capture.count(QStringLiteral("HttpServer: refusing a connection")), budgetLines);
        HttpServerRequest::logBudget().summarise();
        QVERIFY(capture.contains(
            QStringLiteral("HttpServer: %1 more lines from connections were not logged").arg(2 * budgetLines)));
    }

    void aClientLeavingEarlyFreesItsConnectionAndContext()
    {
        const int descriptorsAtStart = LoopbackClient::openDescriptors();
        {
            QTcpSocket halfway;
            halfway.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
            QVERIFY(halfway.waitForConnected(5000));
            halfway.write("GET /echo HTTP/1.1\r\n");
            halfway.flush();
        }
        QTcpSocket waiting;
        QVERIFY(heldContext(waiting));
        // Reset, as a browser ends a page's connections; an end of stream alone may be a
        // half-close, which still waits for its reply (below).
        const linger reset{1, 0};
        ::setsockopt(int(waiting.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        waiting.abort();
        // The context learns that nobody will take its reply and goes.
        QTRY_VERIFY_WITH_TIMEOUT(m_responder->held.first().isNull(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(LoopbackClient::openDescriptors(), descriptorsAtStart, 10000);
    }

    // A client may end its sending once its request is out and still read the reply; the
    // server must not take that end for the client leaving.
    void aRequestFollowedByAHalfCloseIsAnswered_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("an answered GET") << QByteArray("GET /golden HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n")
                                         << wire("HTTP/1.1", "200 OK", "application/json", "{\"a\":\"x\",\"b\":1}");
        QTest::newRow("a POST with its body")
            << QByteArray("POST /golden HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\nContent-Length: 3\r\n\r\nabc")
            << wire("HTTP/1.0", "200 OK", "application/json", "{\"a\":\"x\",\"b\":1}");
        QTest::newRow("a refused request") << QByteArray("PUT /golden HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n")
                                           << refusal("HTTP/1.1", "405 Method Not Allowed");
    }

    void aRequestFollowedByAHalfCloseIsAnswered()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        RawClient client(m_port);
        QVERIFY(client.send(withPort(request)));
        client.endSending();
        QByteArray received;
        QVERIFY(client.readToEnd(&received));
        QCOMPARE(received, reply);
    }

    // A client that ends its sending and is never answered is let go after the idle time, its
    // context with it.
    void aHalfClosedRequestLeftUnansweredGoesAfterTheIdleTime()
    {
        HttpServerLimits limits;
        limits.idleTimeoutMs = 1000;
        startServer(limits);
        const int descriptorsAtStart = LoopbackClient::openDescriptors();
        {
            RawClient client(m_port);
            QVERIFY(client.send(withPort("GET /hold HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n")));
            client.endSending();
            QTRY_COMPARE(m_responder->held.size(), 1);
            QByteArray received;
            QVERIFY(client.readToEnd(&received));
            QCOMPARE(received, QByteArray());
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_responder->held.first().isNull(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(LoopbackClient::openDescriptors(), descriptorsAtStart, 10000);
    }

    // Answered clients that never close do not count against the cap of open connections, so
    // their number is bounded on its own: beyond it the one lingering longest is closed.
    void lingeringConnectionsAreBounded()
    {
        HttpServerLimits limits;
        limits.maxLingering = 4;
        limits.lingerMs = 120000;
        startServer(limits);
        const int descriptorsAtStart = LoopbackClient::openDescriptors();
        const int clientCount = 10;
        {
            std::vector<std::unique_ptr<RawClient>> clients;
            for (int i = 0; i < clientCount; ++i) {
                clients.push_back(std::make_unique<RawClient>(m_port));
                QVERIFY(clients.back()->send(withPort("GET /echo HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n")));
                QByteArray received;
                QVERIFY(clients.back()->readToEnd(&received));
                QCOMPARE(statusLine(received), QByteArray("HTTP/1.1 200 OK"));
            }
            // The clients' own descriptors, and the server's of the four lingering.
            QTRY_COMPARE_WITH_TIMEOUT(LoopbackClient::openDescriptors(), descriptorsAtStart + clientCount + 4, 10000);
        }
        // The clients close: the lingering ones close with them, long before their time.
        QTRY_COMPARE_WITH_TIMEOUT(LoopbackClient::openDescriptors(), descriptorsAtStart, 10000);
    }

    // The server stops while a route holds an unanswered context: the stop returns at once, the
    // client is let go, and the late reply does nothing.
    void stoppingWithAReplyPendingWaitsForNobody()
    {
        QTcpSocket client;
        QPointer<HttpIncomingContext> context = heldContext(client);
        QVERIFY(context);

        m_thread->stop();
        QVERIFY(m_thread->isFinished());
        QVERIFY(!context.isNull());
        context->respondWithJson(QVariantMap{{QStringLiteral("late"), true}});
        QTRY_VERIFY_WITH_TIMEOUT(context.isNull(), 10000);
        QByteArray reply;
        QTRY_VERIFY_WITH_TIMEOUT((reply += client.readAll(), client.state() == QAbstractSocket::UnconnectedState),
                                 10000);
        QVERIFY(!reply.contains("late"));
    }

    void theReplyFinishesOnceItIsWithTheClient()
    {
        QTcpSocket client;
        QPointer<HttpIncomingContext> context = heldContext(client);
        QVERIFY(context);
        context->setAutoDestroy(false);
        QSignalSpy responseFinished(context.data(), &HttpIncomingContext::responseFinished);
        QSignalSpy finished(context.data(), &HttpIncomingContext::finished);
        context->respondWithText(QStringLiteral("done"), QStringLiteral("200 OK"), QStringLiteral("text/plain"));
        QVERIFY(!context->isFinished());
        QTRY_COMPARE(responseFinished.count(), 1);
        QCOMPARE(finished.count(), 1);
        QVERIFY(context->isFinished());
        QVERIFY(context->response()->areWritesComplete());
        // A second answer is not sent.
        context->respondWithText(QStringLiteral("again"), QStringLiteral("200 OK"), QStringLiteral("text/plain"));
        QByteArray reply;
        QTRY_VERIFY_WITH_TIMEOUT((reply += client.readAll(), client.state() == QAbstractSocket::UnconnectedState),
                                 10000);
        reply += client.readAll();
        QCOMPARE(body(reply), QByteArray("done"));
        delete context.data();
    }
};

FERROW_TEST_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
