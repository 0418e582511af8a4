/*
 * Checks how a JSON response turns a finished HTTP response into a parsed value or an error code.
 * In the usual path a test sets the answer on the loopback server, get() starts a real request, an
 * AsyncJsonResponse is built over the returned response, and waitForFinish() runs the event loop
 * until the outcome can be read. The server object is shared by the tests, so an answer set by one
 * stays for the next unless it is set again. The last test skips the network and finishes an empty
 * HTTP response by hand, which makes the signals arrive synchronously.
 */
#include "core/asyncjsonresponse.h"
#include "core/errorprovider.h"
#include "tests/core/bustestfixtures.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

// Answers every request on 127.0.0.1 with the status, content type and body it is given.
class LoopbackHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    QByteArray status = "200 OK";
    QByteArray contentType = "application/json";
    QByteArray body;

    LoopbackHttpServer()
    {
        connect(this, &QTcpServer::newConnection, this, &LoopbackHttpServer::serve);
        // Port 0 lets the system pick a free port, so parallel runs do not collide; url() asks for
        // the chosen one.
        listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/comm").arg(serverPort())); }

private:
    void serve()
    {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() {
                // The request head may arrive in pieces. The waiting bytes are appended to a
                // temporary copy of the buffer and the socket is merely peeked at, so nothing is
                // consumed yet: after "GET / HT" there is no blank line, and the bytes move into
                // the property to be joined with the next piece.
                if (!socket->property("buffer")
                         .toByteArray()
                         .append(socket->peek(socket->bytesAvailable()))
                         .contains("\r\n\r\n")) {
                    socket->setProperty("buffer", socket->property("buffer").toByteArray() + socket->readAll());
                    return;
                }
                socket->readAll();
                QByteArray reply = "HTTP/1.1 " + status + "\r\n";
                // A null type leaves the header out altogether, while an empty but non-null one
                // would still send it.
                if (!contentType.isNull())
                    reply += "Content-Type: " + contentType + "\r\n";
                reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                socket->write(reply);
                socket->disconnectFromHost();
            });
        }
    }
};

// What the HTTP client service hands back: a response over one network reply.
class LoopbackHttpResponse : public HttpResultResponse
{
    Q_OBJECT
public:
    explicit LoopbackHttpResponse(QNetworkReply *reply) : HttpResultResponse(nullptr), m_reply(reply)
    {
        // Ties the reply's lifetime to this object, so deleting the response in a test frees the
        // reply too.
        reply->setParent(this);
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this](qint64 value, qint64 total) { setProgress(int(value), int(total)); });
        connect(reply, &QNetworkReply::finished, this, [this]() {
            if (m_reply->error() != QNetworkReply::NoError) {
                finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CGN_007"),
                                                                QStringLiteral("HttpResponse"),
                                                                {int(m_reply->error()), m_reply->errorString()}));
                // Without this return a failed reply would finish twice, and the JSON response on
                // top finishes once per finish of this one.
                return;
            }
            finish();
        });
    }
    QString contentType() const override { return QString::fromLatin1(m_reply->rawHeader("Content-Type")); }
    QByteArray readHttpResult() override
    {
        if (!isFinished())
            return QByteArray();
        // readAll() drains the reply, so the body is kept: a second call would otherwise return
        // nothing.
        if (!m_read) {
            m_body = m_reply->readAll();
            m_read = true;
        }
        return m_body;
    }

private:
    QNetworkReply *m_reply;
    QByteArray m_body;
    bool m_read = false;
};

// An HTTP response with no header and no body.
class EmptyHttpResponse : public HttpResultResponse
{
    Q_OBJECT
public:
    EmptyHttpResponse() : HttpResultResponse(nullptr) { }
    QString contentType() const override { return QString(); }
    QByteArray readHttpResult() override { return QByteArray(); }
};

// A response that accepts only JSON objects.
class ObjectOnlyResponse : public AsyncJsonResponse
{
    Q_OBJECT
public:
    using AsyncJsonResponse::AsyncJsonResponse;
    QVariantMap object;

protected:
    bool parsedVariant(const QVariant &value) override
    {
        // A JSON object arrives as a QVariantMap, so {"StepID":4} is kept, while [1,2] arrives as
        // a list and is refused.
        if (value.userType() != QMetaType::QVariantMap)
            return false;
        object = value.toMap();
        return true;
    }
};

class TestAsyncJsonResponse : public QObject
{
    Q_OBJECT

    QNetworkAccessManager m_network;
    LoopbackHttpServer m_server;

    // The reply's signals come through the event loop, so a test can still attach the JSON
    // response and its spies after this returns, provided no events run in between. The response
    // has no parent; the caller deletes it.
    LoopbackHttpResponse *get() { return new LoopbackHttpResponse(m_network.get(QNetworkRequest(m_server.url()))); }

    // Waits until the response finished once, and checks it finished exactly once.
    static void waitForFinish(ServiceResponse *response)
    {
        QSignalSpy finished(response, &ServiceResponse::finished);
        QVERIFY(finished.wait(20000));
        // Gives a second finish already queued the chance to arrive, so that the count below would
        // show it.
        QTest::qWait(0);
        QCOMPARE(finished.count(), 1);
        QVERIFY(response->isFinished());
    }

private slots:
    void initTestCase() { QVERIFY(m_server.isListening()); }

    void parsesTheBodyWhateverTheContentType_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<bool>("warns");
        QTest::newRow("application/json parses quietly")
            << QByteArray("application/json") << QByteArray("{\"a\":1}") << QVariant(QVariantMap{{"a", 1LL}}) << false;
        QTest::newRow("a parameter after the type parses quietly")
            << QByteArray("application/json; charset=utf-8") << QByteArray("[1]") << QVariant(QVariantList{1LL})
            << false;
        QTest::newRow("text/plain warns and still parses")
            << QByteArray("text/plain") << QByteArray("{\"a\":\"b\"}") << QVariant(QVariantMap{{"a", "b"}}) << true;
        // Containing the expected type is not enough; it has to open the header, as the quiet row
        // with a charset after it shows.
        QTest::newRow("a blank before application/json warns")
            << QByteArray("text/plain; application/json") << QByteArray("2") << QVariant(2LL) << true;
        QTest::newRow("the type is compared case-sensitively")
            << QByteArray("Application/JSON") << QByteArray("true") << QVariant(true) << true;
        QTest::newRow("a missing header warns")
            << QByteArray() << QByteArray("\"ok\"") << QVariant(QStringLiteral("ok")) << true;
        QTest::newRow("a bare true answer")
            << QByteArray("application/json") << QByteArray("true") << QVariant(true) << false;
    }
    void parsesTheBodyWhateverTheContentType()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QVariant, expected);
        QFETCH(bool, warns);
        m_server.contentType = contentType;
        m_server.body = body;
        AlphaRequest request;
        LoopbackHttpResponse *http = get();
        AsyncJsonResponse response(http, &request);
        QCOMPARE(response.httpResponse(), http);
        QCOMPARE(response.request(), &request);
        QSignalSpy progress(&response, &ServiceResponse::progress);
        // Installed before the event loop runs, since the warning is written while the reply is
        // handled.
        MessageCapture capture;
        waitForFinish(&response);
        QVERIFY(!response.hasError());
        QCOMPARE(response.variantResult(), expected);
        QCOMPARE(response.property("variantResult"), expected);
        const QString warning = QStringLiteral("AsyncJsonResponse response was not application/json. Proceeding as "
                                               "though we do have a json response. Actual: \"%1\"")
                                    .arg(QString::fromLatin1(contentType));
        QCOMPARE(capture.contains(warning), warns);
        QVERIFY(!progress.isEmpty());
        // The last progress value is the whole body, 7 for {"a":1}, and its sender argument is the
        // JSON response rather than the HTTP one beneath it.
        QCOMPARE(progress.last().at(0).toInt(), body.size());
        QCOMPARE(progress.last().at(2).value<ServiceResponse *>(), &response);
        delete http;
    }

    void anUnparsableBodyFailsWithCsv007()
    {
        m_server.contentType = "application/json";
        m_server.body = "<html>busy</html>";
        LoopbackHttpResponse *http = get();
        AsyncJsonResponse response(http, nullptr);
        waitForFinish(&response);
        QVERIFY(response.hasError());
        QCOMPARE(response.errorResult().errorCode(), QStringLiteral("CSV_007"));
        QVERIFY(response.errorResult().errorString().startsWith(QStringLiteral("Failed to parse json with message '")));
        QVERIFY(!response.variantResult().isValid());
        delete http;
    }

    void aFailedHttpRequestPassesItsErrorOn()
    {
        m_server.status = "500 Internal Server Error";
        // The body would parse, so the error can come from nothing but the status.
        m_server.body = "{}";
        LoopbackHttpResponse *http = get();
        AsyncJsonResponse response(http, nullptr);
        waitForFinish(&response);
        // Put back before the first check that can leave this function early; otherwise later
        // tests would get the 500 as well.
        m_server.status = "200 OK";
        QVERIFY(response.hasError());
        QCOMPARE(response.errorResult().errorCode(), QStringLiteral("CGN_007"));
        QCOMPARE(response.errorResult().errorString(), http->errorResult().errorString());
        delete http;
    }

    void aValueTheSubclassRefusesFails()
    {
        m_server.contentType = "application/json";
        m_server.body = "[1,2]";
        LoopbackHttpResponse *http = get();
        ObjectOnlyResponse response(http, nullptr);
        waitForFinish(&response);
        QVERIFY(response.hasError());
        QCOMPARE(response.errorResult().errorCode(), QStringLiteral("CSV_008"));
        // The parsed value stays readable although the subclass refused it.
        QCOMPARE(response.variantResult(), QVariant(QVariantList{1LL, 2LL}));
        delete http;

        m_server.body = "{\"StepID\":4}";
        http = get();
        ObjectOnlyResponse accepted(http, nullptr);
        waitForFinish(&accepted);
        QVERIFY(!accepted.hasError());
        QCOMPARE(accepted.object.value("StepID"), QVariant(4LL));
        delete http;
    }

    void itFinishesOncePerFinishOfTheHttpResponse()
    {
        EmptyHttpResponse http;
        AsyncJsonResponse response(&http, nullptr);
        QSignalSpy finished(&response, &ServiceResponse::finished);
        // No event loop runs here, so the count below holds only if the JSON response finishes
        // within this call.
        http.finish();
        // Inside the signal; an empty body does not parse.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(response.errorResult().errorCode(), QStringLiteral("CSV_007"));
        // There is no latch against a repeat: a second finish below is passed on as a second
        // finish above.
        http.finish();
        QCOMPARE(finished.count(), 2);
    }
};

FERROW_TEST_MAIN(TestAsyncJsonResponse)
#include "tst_asyncjsonresponse.moc"
