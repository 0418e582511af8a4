// Downloads and uploads through a proxy of the test's own on 127.0.0.1 that fails them: one that
// demands credentials (none set, or ones it does not take), one that refuses or cannot make an
// https tunnel, one that is set but not listening, one that closes without answering. Each
// failure names its cause and the proxy, in the same code and text for a download and an upload.
// And a transfer goes through the proxy the network layer's configuration gives, or past it.

#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "tests/support/testmain.h"
#include "tests/web/client/httpclientfixture.h"
#include "web/client/temporaryfileremoval.h"
#include "web/server/httpservice.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

namespace {
const QByteArray Demand = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                          "Content-Length: 0\r\n\r\n";
const QByteArray Forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
const QByteArray BadGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";

// A proxy on 127.0.0.1 that takes plain requests (an absolute URL) and CONNECTs for https, keeps
// the head of each, and answers every one with the same bytes on a kept connection; with no
// bytes to answer it closes the connection once it has read the request. It never reaches a
// server.
class FailingProxy : public QTcpServer
{
public:
    explicit FailingProxy(const QByteArray &answer) : m_answer(answer)
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    for (int end = request->indexOf("\r\n\r\n"); end >= 0; end = request->indexOf("\r\n\r\n")) {
                        const QByteArray head = request->left(end);
                        // A POST's body is read before the answer, so that a kept connection's next
                        // request starts where it should.
                        const int field = head.toLower().indexOf("\r\ncontent-length:");
                        const int length = field < 0 ? 0 : head.mid(field + 17).split('\r').value(0).trimmed().toInt();
                        if (request->size() < end + 4 + length)
                            return;
                        request->remove(0, end + 4 + length);
                        heads.append(head);
                        if (m_answer.isEmpty()) {
                            socket->disconnectFromHost();
                            return;
                        }
                        socket->write(m_answer);
                    }
                });
            }
        });
    }

    QString name() const { return QStringLiteral("127.0.0.1:%1").arg(serverPort()); }

    QList<QByteArray> heads;

private:
    QByteArray m_answer;
};

// The system's proxy as the program reads it (the environment, through the network layer's
// system configuration) while it lives; what was set before is put back after.
class SystemProxy
{
public:
    explicit SystemProxy(const QByteArray &url)
    {
        for (const char *name : Names) {
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
        qputenv("http_proxy", url);
        qputenv("https_proxy", url);
    }

    ~SystemProxy()
    {
        for (const Saved &saved : qAsConst(m_saved)) {
            if (saved.wasSet)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

    SystemProxy(const SystemProxy &) = delete;
    SystemProxy &operator=(const SystemProxy &) = delete;

private:
    // A proxy or an exception to it set for the whole test run would change what each row meets.
    static constexpr const char *Names[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                            "all_proxy",  "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
    struct Saved
    {
        const char *name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> m_saved;
};

enum class ProxyState { Answers, ClosesWithoutAnswering, NotListening };
} // namespace
Q_DECLARE_METATYPE(ProxyState)

class TestHttpProxyFailures : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceManager> m_manager;

    // An upload of a few bytes to url, or a download from it into folder.
    ServiceResponse *transfer(bool upload, const QString &url, const QTemporaryDir &folder)
    {
        return m_manager->request(transferRequest(upload, url, folder.filePath(QStringLiteral("course.bin"))));
    }

private slots:
    void initTestCase() { m_manager = httpServiceManager(); }

    void cleanupTestCase() { m_manager.reset(); }

    // The code and the text of each failure, "%proxy" standing for the proxy's host:port and
    // "%url" for the URL; a download and an upload of the same case are given the same to meet.
    void everyProxyFailureNamesItsCause_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<ProxyState>("state");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("credentials");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("cause");
        const QString demand = QStringLiteral("The proxy %proxy demands credentials and none are set");
        const QString notTaken = QStringLiteral("The proxy %proxy did not take the credentials it was given");
        const QString refused = QStringLiteral("The proxy %proxy refused the connection");
        const QString closed = QStringLiteral("The proxy %proxy closed the connection without answering");
        for (const bool upload : {false, true}) {
            const char *kind = upload ? "an upload" : "a download";
            QTest::addRow("%s over http through a proxy demanding credentials when none are set", kind)
                << upload << "http" << ProxyState::Answers << Demand << QByteArray() << "105 (HTTP status 407)"
                << demand;
            QTest::addRow("%s over http through a proxy not taking the credentials set", kind)
                << upload << "http" << ProxyState::Answers << Demand << QByteArray("user:wrong")
                << "105 (HTTP status 407)" << notTaken;
            QTest::addRow("%s over https through a proxy demanding credentials when none are set", kind)
                << upload << "https" << ProxyState::Answers << Demand << QByteArray() << "105" << demand;
            QTest::addRow("%s over https through a proxy not taking the credentials set", kind)
                << upload << "https" << ProxyState::Answers << Demand << QByteArray("user:wrong") << "105" << notTaken;
            QTest::addRow("%s over https through a proxy refusing the tunnel", kind)
                << upload << "https" << ProxyState::Answers << Forbidden << QByteArray() << "101"
                << "The proxy %proxy refused the connection to 0.0.0.0 (HTTP status 403)";
            QTest::addRow("%s over https through a proxy that cannot reach the server", kind)
                << upload << "https" << ProxyState::Answers << BadGateway << QByteArray() << "101"
                << "The proxy %proxy could not reach 0.0.0.0 (HTTP status 502)";
            for (const char *scheme : {"http", "https"}) {
                QTest::addRow("%s over %s through a proxy set but not listening", kind, scheme)
                    << upload << scheme << ProxyState::NotListening << QByteArray() << QByteArray() << "101" << refused;
                QTest::addRow("%s over %s through a proxy closing without an answer", kind, scheme)
                    << upload << scheme << ProxyState::ClosesWithoutAnswering << QByteArray() << QByteArray() << "102"
                    << closed;
            }
            // A plain request's 403 cannot be told from the server's passed on by the proxy: it
            // is the status it is, as the server's own would be.
            QTest::addRow("%s over http refused by the proxy", kind)
                << upload << "http" << ProxyState::Answers << Forbidden << QByteArray() << "201 (HTTP status 403)"
                << "Error transferring %url - server replied: Forbidden";
        }
    }

    void everyProxyFailureNamesItsCause()
    {
        QFETCH(bool, upload);
        QFETCH(QString, scheme);
        QFETCH(ProxyState, state);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, credentials);
        QFETCH(QString, code);
        QFETCH(QString, cause);
        FailingProxy proxy(answer);
        QVERIFY(proxy.isListening());
        const QString proxyName = proxy.name();
        if (state == ProxyState::NotListening)
            proxy.close();
        // The server the URL names is the web service, so the transfer rules let the URL through.
        // It is named 0.0.0.0, which the system reaches on loopback: the network layer never
        // gives a proxy for a loopback name or address. The connection goes to the proxy, never
        // to the server.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int direct = 0;
        connect(&server, &QTcpServer::newConnection, &server, [&direct] { ++direct; });
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("0.0.0.0:%1").arg(server.serverPort()));
        const QString url = QStringLiteral("%1://0.0.0.0:%2/file").arg(scheme).arg(server.serverPort());
        const SystemProxy system("http://" + (credentials.isEmpty() ? QByteArray() : credentials + '@')
                                 + proxyName.toLatin1());

        QTemporaryDir folder;
        ServiceResponse *response = transfer(upload, url, folder);
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 60000);
        // A failed download leaves nothing behind, once its temporary file is gone.
        QVERIFY(TemporaryFileRemoval::pool()->waitForDone(TestTime::ms(30000)));
        QVERIFY(QDir(folder.path()).isEmpty());

        const QString text =
            QString(cause).replace(QLatin1String("%proxy"), proxyName).replace(QLatin1String("%url"), url);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_007"));
        QCOMPARE(response->errorResult().errorString(),
                 QStringLiteral("Web request failed with error code %1 and message '%2'").arg(code, text));
        QCOMPARE(direct, 0);
        if (state != ProxyState::NotListening) {
            // Asked as a proxy is: for the URL whole, or for a tunnel to the server's host and port.
            const QByteArray asked = scheme == QLatin1String("https")
                ? "CONNECT 0.0.0.0:" + QByteArray::number(server.serverPort()) + " HTTP/1.1"
                : QByteArray(upload ? "POST " : "GET ") + url.toLatin1() + " HTTP/1.1";
            QVERIFY(!proxy.heads.isEmpty());
            QCOMPARE(proxy.heads.first().left(proxy.heads.first().indexOf("\r\n")), asked);
        }
        if (!credentials.isEmpty()) {
            // The proxy's demand was answered, and the proxy did not take the answer.
            QVERIFY(!proxy.heads.isEmpty());
            QVERIFY2(proxy.heads.last().contains("\r\nProxy-Authorization: Basic " + credentials.toBase64()),
                     proxy.heads.last().constData());
        }
    }

    // A transfer goes where the system's configuration, as the network layer reads it, sends it:
    // through the proxy it gives, whatever exception libcurl would read from the environment for
    // itself (the network layer reads "no_proxy" alone), and straight to a server it excepts.
    void aTransferGoesWhereTheNetworkLayersProxyConfigurationSays_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QByteArray>("exception");
        QTest::addColumn<bool>("throughProxy");
        for (const bool upload : {false, true}) {
            const char *kind = upload ? "an upload" : "a download";
            QTest::addRow("%s, NO_PROXY naming every host", kind) << upload << QByteArray("NO_PROXY=*") << true;
            QTest::addRow("%s, no_proxy naming the server", kind) << upload << QByteArray("no_proxy=0.0.0.0") << false;
        }
    }

    void aTransferGoesWhereTheNetworkLayersProxyConfigurationSays()
    {
        QFETCH(bool, upload);
        QFETCH(QByteArray, exception);
        QFETCH(bool, throughProxy);
        FailingProxy proxy(Forbidden);
        QVERIFY(proxy.isListening());
        // The server takes a connection and ends it: the row looks only at where the transfer went.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int direct = 0;
        connect(&server, &QTcpServer::newConnection, &server, [&server, &direct] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++direct;
                socket->close();
                socket->deleteLater();
            }
        });
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("0.0.0.0:%1").arg(server.serverPort()));
        const QString url = QStringLiteral("http://0.0.0.0:%1/file").arg(server.serverPort());
        const SystemProxy system("http://" + proxy.name().toLatin1());
        const int equals = exception.indexOf('=');
        qputenv(exception.left(equals).constData(), exception.mid(equals + 1));

        QTemporaryDir folder;
        ServiceResponse *response = transfer(upload, url, folder);
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 60000);
        QCOMPARE(!proxy.heads.isEmpty(), throughProxy);
        QCOMPARE(direct > 0, !throughProxy);
    }
};

FERROW_TEST_MAIN(TestHttpProxyFailures)
#include "tst_httpproxyfailures.moc"
