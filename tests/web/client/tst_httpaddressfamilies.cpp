// Downloads and uploads to a name of both address families, localhost (::1 and 127.0.0.1), with
// the web service there: the transfer tries the families side by side and goes through whichever
// serves. A family whose address drops the first packet of a connection without a word (a black
// hole, as a firewall that drops makes) costs the transfer a moment, not the silence bound.

#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "tests/support/testmain.h"
#include "tests/web/client/httpclientfixture.h"
#include "web/server/httpservice.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const QByteArray Taken = "taken";
// The most a transfer may stay silent here: far more than the moment the other family waits.
constexpr int SilenceMs = 20000;

enum class Listener { Nobody, Serves, BlackHole };

// A plain web server on one address: each request, once its head and the body the head announces
// are in, gets a 200 with a short body.
class FamilyServer : public QTcpServer
{
public:
    FamilyServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    const int headEnd = request->indexOf("\r\n\r\n");
                    if (headEnd < 0)
                        return;
                    qint64 length = 0;
                    for (const QByteArray &line : request->left(headEnd).split('\n')) {
                        const int colon = line.indexOf(':');
                        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                            length = line.mid(colon + 1).trimmed().toLongLong();
                    }
                    if (request->size() < headEnd + 4 + length)
                        return;
                    request->clear();
                    ++answered;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(Taken.size()) + "\r\n\r\n"
                                  + Taken);
                });
            }
        });
    }

    int answered = 0;
};

// A listening socket that never accepts, its queue of one taken by a connection of its own: the
// system drops the first packet of every further connection without a word, and a client waits on
// it as on a host behind a firewall that drops.
class BlackHole
{
public:
    ~BlackHole()
    {
        m_filler.abort();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    // Listens on the address and port (0: any free one); empty once it is a black hole, else why
    // it is not.
    QString open(const QHostAddress &address, quint16 port)
    {
        const bool six = address.protocol() == QAbstractSocket::IPv6Protocol;
        m_listener = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 at6 = {};
        sockaddr_in at4 = {};
        at6.sin6_family = AF_INET6;
        at6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        memcpy(&at6.sin6_addr, &bytes, sizeof(at6.sin6_addr));
        at4.sin_family = AF_INET;
        at4.sin_port = htons(port);
        at4.sin_addr.s_addr = htonl(address.toIPv4Address());
        const auto *at = six ? reinterpret_cast<const sockaddr *>(&at6) : reinterpret_cast<const sockaddr *>(&at4);
        if (m_listener < 0 || ::bind(m_listener, at, six ? sizeof(at6) : sizeof(at4)) != 0
            || ::listen(m_listener, 0) != 0) {
            const int error = errno;
            return QStringLiteral("cannot listen on %1 port %2: %3")
                .arg(address.toString())
                .arg(port)
                .arg(QString::fromLocal8Bit(strerror(error)));
        }
        sockaddr_storage bound = {};
        socklen_t boundSize = sizeof(bound);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&bound), &boundSize);
        m_port = ntohs(six ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                           : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
        m_filler.connectToHost(address, m_port);
        if (!m_filler.waitForConnected(TestTime::ms(10000)))
            return QStringLiteral("the connection that fills the queue of %1 did not complete").arg(address.toString());
        // A connection of the test's own must not complete either. How long to wait for
        // something that must not happen is not stretched: a moment longer than the client's.
        QTcpSocket probe;
        probe.connectToHost(address, m_port);
        QTest::qWait(600);
        if (probe.state() == QAbstractSocket::ConnectedState)
            return QStringLiteral("the system took a connection past the queue of %1").arg(address.toString());
        probe.abort();
        return QString();
    }

    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    QTcpSocket m_filler;
};

// What listens on one family's loopback address.
struct Family
{
    QHostAddress address;
    Listener listener;
    std::unique_ptr<FamilyServer> server;
    std::unique_ptr<BlackHole> blackHole;

    // Empty on success, else why not; `port` 0 takes any free one, and is the port taken then.
    QString open(quint16 &port)
    {
        if (listener == Listener::Serves) {
            server.reset(new FamilyServer);
            if (!server->listen(address, port))
                return server->errorString();
            port = server->serverPort();
        } else if (listener == Listener::BlackHole) {
            blackHole.reset(new BlackHole);
            const QString refused = blackHole->open(address, port);
            if (!refused.isEmpty())
                return refused;
            port = blackHole->port();
        }
        return QString();
    }

    void close()
    {
        server.reset();
        blackHole.reset();
    }
};

bool hasIpv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6);
}
} // namespace

Q_DECLARE_METATYPE(Listener)

class TestHttpAddressFamilies : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceManager> m_manager;

private slots:
    void initTestCase()
    {
        if (!hasIpv6Loopback())
            QSKIP("no IPv6 loopback (::1) on this machine");
        HttpService::setFileTimeoutMs(TestTime::ms(SilenceMs));
        m_manager = httpServiceManager();
    }

    void cleanupTestCase()
    {
        m_manager.reset();
        HttpService::setFileTimeoutMs(120000);
    }

    void bothFamiliesAreTriedSideBySide_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<Listener>("onIpv6");
        QTest::addColumn<Listener>("onIpv4");
        for (const bool upload : {false, true}) {
            const char *kind = upload ? "an upload" : "a download";
            QTest::addRow("%s to a server on 127.0.0.1 only", kind) << upload << Listener::Nobody << Listener::Serves;
            QTest::addRow("%s to a server on ::1 only", kind) << upload << Listener::Serves << Listener::Nobody;
            // Whichever family the library tries first, one of these two makes it wait on the
            // black hole while the other family serves.
            QTest::addRow("%s to a server on 127.0.0.1 with a black hole on ::1", kind)
                << upload << Listener::BlackHole << Listener::Serves;
            QTest::addRow("%s to a server on ::1 with a black hole on 127.0.0.1", kind)
                << upload << Listener::Serves << Listener::BlackHole;
        }
    }

    void bothFamiliesAreTriedSideBySide()
    {
        QFETCH(bool, upload);
        QFETCH(Listener, onIpv6);
        QFETCH(Listener, onIpv4);
        Family families[] = {{QHostAddress::LocalHostIPv6, onIpv6, nullptr, nullptr},
                             {QHostAddress::LocalHost, onIpv4, nullptr, nullptr}};
        // One port for both: taken free on the first family, it may be taken on the second.
        quint16 port = 0;
        QString failed;
        for (int attempt = 0; attempt < 10; ++attempt) {
            port = 0;
            failed.clear();
            for (Family &family : families) {
                failed = family.open(port);
                if (!failed.isEmpty())
                    break;
            }
            if (failed.isEmpty() || failed.startsWith(QLatin1String("the system took")))
                break;
            for (Family &family : families)
                family.close();
        }
        if (failed.startsWith(QLatin1String("the system took")))
            QSKIP(qPrintable(QStringLiteral("no black hole on this machine: %1").arg(failed)));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("localhost:%1").arg(port));

        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        ServiceResponse *response =
            m_manager->request(transferRequest(upload, QStringLiteral("http://localhost:%1/file").arg(port), target));
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 2 * SilenceMs);
        QVERIFY2(response->errorResult().errorCode().isEmpty(), qPrintable(response->errorResult().errorString()));
        FamilyServer *serving = families[onIpv6 == Listener::Serves ? 0 : 1].server.get();
        QCOMPARE(serving->answered, 1);
        if (!upload) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), Taken);
        }
    }
};

FERROW_TEST_MAIN(TestHttpAddressFamilies)
#include "tst_httpaddressfamilies.moc"
