// GET and form POST through the HTTP service against the fake web service: what arrives, how
// replies are read, and how failures come back.

#include "core/jsonhelper.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tests/web/client/httpclientfixture.h"
#include "web/client/httpgetrequest.h"
#include "web/client/httppostrequest.h"
#include "web/client/httpresponse.h"

using Fields = QList<QPair<QString, QString>>;
// Needed because the rows carry Fields through QTest's columns, which look types up by meta type.
// The alias itself keeps the comma of QPair<QString, QString> out of the macro's argument list,
// where it would split the type in two.
Q_DECLARE_METATYPE(Fields)

class TestHttpClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpClientFixture> f;

    // Sends a GET to a path of the fake and hands back the response in its HTTP form, with the
    // body readers the tests use. The cast gives null for a response of any other class.
    HttpResponse *get(const QString &path)
    {
        auto *request = new HttpGetRequest;
        request->setUrl(QUrl(f->fake.url(path)));
        return qobject_cast<HttpResponse *>(f->send(request));
    }

private slots:
    // One fake for the whole test: it takes a while to start.
    void initTestCase()
    {
        f.reset(new HttpClientFixture);
        // A skip here ends the whole run: QTest runs no test function after initTestCase() has
        // skipped, so a machine where the fake can't start reports a skip and not a list of
        // failures.
        if (!f->fake.failure().isEmpty())
            QSKIP(qPrintable(f->fake.failure()));
    }

    void cleanupTestCase() { f.reset(); }

    void postedFieldsArriveAsTheyWere_data()
    {
        QTest::addColumn<Fields>("fields");
        QTest::newRow("plain fields in name order") << Fields{{"a", "1"}, {"z", "x y"}};
        QTest::newRow("an empty value") << Fields{{"empty", ""}};
        // Sent unencoded this would read as steps=a=1&b=2, which a form reader takes for two
        // fields, steps and b.
        QTest::newRow("an ampersand and an equals sign") << Fields{{"steps", "a=1&b=2"}};
        QTest::newRow("a plus and a percent") << Fields{{"sum", "1+1 is 100%"}};
        QTest::newRow("letters beyond ASCII") << Fields{{"name", "Café"}, {"place", "日本"}};
        QTest::newRow("JSON text") << Fields{{"json", "{\"a\":\"x&y=z\",\"b\":[1,2]}"}};
        QTest::newRow("a name that needs encoding") << Fields{{"a b&c", "1"}};
    }

    // Sends a row's fields as a form and reads them back from the fake's JSON reply, a list of
    // [name, value] lists. This checks the encoding by what a reader gets out of it, not by the
    // exact bytes sent.
    void postedFieldsArriveAsTheyWere()
    {
        QFETCH(Fields, fields);
        auto *request = new HttpPostRequest;
        request->setUrl(QUrl(f->fake.url(QStringLiteral("/form"))));
        // Inserted in reverse: the form is sent in name order.
        for (int i = fields.size() - 1; i >= 0; --i)
            request->setParam(fields.at(i).first, fields.at(i).second);
        auto *response = qobject_cast<HttpResponse *>(f->send(request));
        QVERIFY(response->isFinished());
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
        QVERIFY(response->hasJsonResponse());
        Fields arrived;
        // value() gives an invalid QVariant past the end of a list, so a malformed pair becomes
        // empty strings and fails the comparison instead of stopping the program.
        const QVariantList list = response->readJsonResponse().toList();
        for (const QVariant &pair : list)
            arrived << qMakePair(pair.toList().value(0).toString(), pair.toList().value(1).toString());
        QCOMPARE(arrived, fields);
        const QByteArray head = f->fake.requests().last().toMap().value(QStringLiteral("head")).toByteArray();
        QVERIFY2(head.contains("Content-Type: application/x-www-form-urlencoded"), head.constData());
    }

    void anEmptyFormIsAnEmptyBody()
    {
        auto *request = new HttpPostRequest;
        request->setUrl(QUrl(f->fake.url(QStringLiteral("/form"))));
        QVERIFY(!f->send(request)->hasError());
        QCOMPARE(f->fake.requests().last().toMap().value(QStringLiteral("body")).toByteArray(), QByteArray());
    }

    void readsRepliesByTheirType_data()
    {
        // hasJson and json are separate expectations: the first is whether the reply counts as
        // JSON by its type, the second is what readJsonResponse() gives, which may parse a body of
        // another type. An invalid json means the row leaves that call unchecked.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("hasJson");
        QTest::addColumn<QVariant>("json");
        QTest::newRow("JSON") << "application/json"
                              << "{\"a\":1}"
                              << "" << true << QVariant(QVariantMap{{"a", 1}});
        QTest::newRow("JSON with a charset") << "application/json; charset=utf-8"
                                             << "[1,2]"
                                             << "" << true << QVariant(QVariantList{1, 2});
        QTest::newRow("a bare value") << "application/json"
                                      << "true"
                                      << "" << true << QVariant(true);
        QTest::newRow("a bare number") << "application/json"
                                       << "12"
                                       << "" << true << QVariant(12);
        QTest::newRow("JSON that does not parse") << "application/json"
                                                  << "{\"a\":"
                                                  << "CSV_007" << false << QVariant();
        // 33 brackets opened and closed are valid JSON, so it is the depth alone that fails here,
        // with a code of its own.
        QTest::newRow("JSON nested deeper than a reply may be")
            << "application/json" << QString(33, QLatin1Char('[')) + QString(33, QLatin1Char(']')) << "CSV_011" << false
            << QVariant();
        // Type matching is exact, capitals included; the body is still parsed when asked for.
        QTest::newRow("the type in capitals is not JSON") << "Application/JSON"
                                                          << "{\"a\":1}"
                                                          << "" << false << QVariant(QVariantMap{{"a", 1}});
        QTest::newRow("another JSON type is not read as JSON") << "text/json"
                                                               << "{\"a\":1}"
                                                               << "" << false << QVariant(QVariantMap{{"a", 1}});
        QTest::newRow("text") << "text/plain"
                              << "hello"
                              << "" << false << QVariant();
    }

    void readsRepliesByTheirType()
    {
        QFETCH(QString, type);
        QFETCH(QString, body);
        QFETCH(QString, error);
        QFETCH(bool, hasJson);
        QFETCH(QVariant, json);
        QUrlQuery query;
        // Encoded by hand because QUrlQuery takes its input as possibly encoded already and leaves
        // characters such as '+' alone. The type "application/json; charset=utf-8" goes in as
        // application%2Fjson%3B%20charset%3Dutf-8, so its semicolon and equals sign stay inside
        // the value.
        query.addQueryItem(QStringLiteral("type"), QString::fromLatin1(QUrl::toPercentEncoding(type)));
        query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body)));
        HttpResponse *response = get(QStringLiteral("/json?") + query.toString(QUrl::FullyEncoded));
        QVERIFY(response->isFinished());
        QCOMPARE(response->errorResult().errorCode(), error);
        QCOMPARE(response->hasJsonResponse(), hasJson);
        QCOMPARE(response->contentType(), type);
        QCOMPARE(response->readHttpResult(), body.toUtf8());
        // Asked a second time on purpose: reading must not use the body up.
        QCOMPARE(response->readHttpResult(), body.toUtf8());
        if (json.isValid())
            QCOMPARE(response->readJsonResponse(), json);
    }

    // The log line names the HTTP status beside the network error's number, which alone names a
    // 500 "401".
    void anErrorStatusFailsWithItsBodyReadable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::newRow("not found") << 404 << int(QNetworkReply::ContentNotFoundError);
        QTest::newRow("a server error") << 500 << int(QNetworkReply::InternalServerError);
    }

    void anErrorStatusFailsWithItsBodyReadable()
    {
        QFETCH(int, status);
        QFETCH(int, error);
        MessageCapture capture;
        HttpResponse *response = get(QStringLiteral("/status/%1").arg(status));
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_007"));
        const QString named = QStringLiteral("Web request failed with error code %1 (HTTP status %2) and message '")
                                  .arg(error)
                                  .arg(status);
        QVERIFY2(response->errorResult().errorString().startsWith(named),
                 qPrintable(response->errorResult().errorString()));
        QVERIFY2(capture.contains(QStringLiteral("HttpResponse: ") + named), qPrintable(capture.messages().join('\n')));
        QCOMPARE(response->readHttpResult(), QByteArray("error page %1").replace("%1", QByteArray::number(status)));
    }

    // A reply is held to a bound while it is read; a longer one fails with its own code and
    // leaves nothing of itself in the response.
    void aReplyPastTheBoundFails_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("a GET with an announced length past the bound") << "GET"
                                                                       << "/file/plain?size=300000";
        QTest::newRow("a GET without a length past the bound") << "GET"
                                                               << "/stream?size=300000";
        QTest::newRow("an endless GET") << "GET"
                                        << "hostile:";
        QTest::newRow("a form POST answered past the bound") << "POST"
                                                             << "/form";
    }

    void aReplyPastTheBoundFails()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        // Without a Content-Length and with Connection: close, the body ends only when the
        // connection does, and this server never closes it.
        HostileServer hostile([](const QByteArray &, QTcpSocket *socket) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[");
            // Replacing each "11" by "1," keeps the length at 65536 bytes and, after the opening
            // bracket, makes an array of ones that never ends.
            const QByteArray chunk = QByteArray(64 * 1024, '1').replace("11", "1,");
            // Tops the socket up when less than one chunk is waiting, so under 128 KiB is held
            // however long the client reads. As context object the socket drops the connection
            // when it is deleted.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk] {
                if (socket->bytesToWrite() < chunk.size())
                    socket->write(chunk);
            });
            socket->write(chunk);
        });
        const qint64 saved = HttpResponse::maximumBodyBytes();
        HttpResponse::setMaximumBodyBytes(100000);
        ServiceRequest *request = nullptr;
        const QUrl url(path == QLatin1String("hostile:") ? hostile.url(QStringLiteral("/")) : f->fake.url(path));
        if (method == QLatin1String("GET")) {
            auto *get = new HttpGetRequest;
            get->setUrl(url);
            request = get;
        } else {
            auto *post = new HttpPostRequest;
            post->setUrl(url);
            // The fake answers with the posted fields, so 200000 characters sent come back as a
            // reply past the bound of 100000.
            post->setParam(QStringLiteral("big"), QString(200000, QLatin1Char('x')));
            request = post;
        }
        auto *response = qobject_cast<HttpResponse *>(f->send(request));
        // The bound is shared by all responses, so it is put back before the first check: a
        // failing QCOMPARE returns at once and would leave 100000 to the later tests.
        HttpResponse::setMaximumBodyBytes(saved);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("HTTP_014"));
        QVERIFY(response->readHttpResult().isEmpty());
        QVERIFY(!response->hasJsonResponse());
    }

    void aStalledReplyTimesOut()
    {
        // Half a second against a stall of five, so it is the timeout that ends the request. 60000
        // is set again before the checks, which may return early.
        HttpService::setRequestTimeoutMs(500);
        HttpResponse *response = get(QStringLiteral("/stall?size=1000&seconds=5"));
        HttpService::setRequestTimeoutMs(60000);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_007"));
        // A reply given up on time is aborted, which Qt reports as OperationCanceledError (5), not
        // as TimeoutError.
        QVERIFY(response->errorResult().errorString().startsWith(
            QStringLiteral("Web request failed with error code %1").arg(int(QNetworkReply::OperationCanceledError))));
    }

    void aCompressedBodyIsHandedOverAsSent()
    {
        HttpResponse *response = get(QStringLiteral("/file/zlib?size=1000"));
        QVERIFY(!response->hasError());
        const QByteArray body = response->readHttpResult();
        // qUncompress() wants the inflated length in front as four big-endian bytes, which a bare
        // zlib stream lacks: 000003e8 is 1000, the size asked for.
        QCOMPARE(qUncompress(QByteArray::fromHex("000003e8") + body), DeterministicBytes::served(1000));
        const QByteArray head = f->fake.requests().last().toMap().value(QStringLiteral("head")).toByteArray();
        // The request carries an Accept-Encoding of its own. Without one Qt would add "gzip,
        // deflate" and inflate the body itself before anyone could read it as sent.
        QVERIFY2(head.contains("Accept-Encoding:"), head.constData());
        QVERIFY(!head.contains("gzip"));
        QVERIFY(!head.contains("deflate"));
    }

    void readingBeforeTheEndGivesNothing()
    {
        auto *request = new HttpGetRequest;
        request->setUrl(QUrl(f->fake.url(QStringLiteral("/file/plain?size=10"))));
        // Goes to the manager directly, so that the response is seen before the event loop has
        // turned and any reply could arrive.
        auto *response = qobject_cast<HttpResponse *>(f->manager->request(request));
        QVERIFY(!response->isFinished());
        QVERIFY(response->readHttpResult().isNull());
        QVERIFY(!response->readJsonResponse().isValid());
        QTRY_VERIFY(response->isFinished());
        QCOMPARE(response->readHttpResult(), DeterministicBytes::served(10));
    }
};

FERROW_TEST_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
