// Downloads and uploads over TLS to a server whose certificate chain is weak: the server's
// certificate signed with SHA-1 or with MD5, or an RSA key of 1024 bits, the server's own or its
// CA's. The TLS library refuses each at the system's security level; the failure says which
// weakness it was, in the same code and words for a download and an upload. A sound chain, made
// and trusted the same way, goes through: the weakness is the only cause of each failure.
//
// The chains are made at test time by the TLS library's command line tool, and served by its
// test server (which the tests answer for): the network layer's server side would refuse to load
// a weak key at all.
//
// The same server shows how the client ends a TLS connection it closes: with close_notify, as
// every TLS client should, so that the server can tell the end of the client's data from a cut;
// a connection kept for the next transfer is closed so too when the program ends.

#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "tests/support/loopbacktls.h"
#include "tests/support/testmain.h"
#include "tests/web/client/httpclientfixture.h"
#include "web/server/httpservice.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {
// What the test answers for the server to every request.
const QByteArray Taken = "taken";

const char TransferAndEndMode[] = "--transfer-and-end";

// A second run of this test program, as the program that makes a transfer and then ends: the
// transfer (an upload when the fourth argument is "upload") of the URL into the target, under the
// CA that SSL_CERT_FILE names; prints the response's error code.
int transferAndEnd(char **argv)
{
    int argc = 1;
    QCoreApplication app(argc, argv);
    const QString url = QString::fromLocal8Bit(argv[2]);
    FerrowSettings::Instance()->setWebServiceHost(QUrl(url).authority());
    const std::unique_ptr<ServiceManager> manager = httpServiceManager();
    ServiceResponse *response = sendAndWait(
        manager.get(), transferRequest(QByteArray(argv[4]) == "upload", url, QString::fromLocal8Bit(argv[3])), 60000);
    std::printf("code=%s\n", qPrintable(response->errorResult().errorCode()));
    return 0;
}

// The close_notify alerts in the messages the server wrote, in their order.
QList<QByteArray> closeNotifyAlerts(const QString &messages)
{
    QFile file(messages);
    QList<QByteArray> found;
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.contains("close_notify"))
                found.append(line.trimmed());
    return found;
}

// Runs the TLS library's command line tool in `folder`; on failure what it said, else empty.
QString openssl(const QString &folder, const QStringList &arguments)
{
    QProcess tool;
    tool.setWorkingDirectory(folder);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("openssl"), arguments);
    if (!tool.waitForFinished(TestTime::ms(30000))) {
        tool.kill();
        tool.waitForFinished();
        return QStringLiteral("openssl %1 did not finish").arg(arguments.join(QLatin1Char(' ')));
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QStringLiteral("openssl %1: %2")
            .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(tool.readAll()));
    return QString();
}

// A chain in a folder of its own: a CA (self-signed with SHA-256) and a server certificate for
// 127.0.0.1 and localhost that it signed with `digest`, each with a key of the bits given. The
// keys come from `keys`, made once: a keygen is the one costly step.
struct Chain
{
    QTemporaryDir folder;
    QString ca() const { return folder.filePath(QStringLiteral("ca.pem")); }
    QString certificate() const { return folder.filePath(QStringLiteral("server.pem")); }
    QString key;

    // Empty on success, else what went wrong.
    QString make(const QString &keys, int caBits, int serverBits, const QString &digest)
    {
        const QString caKey = QStringLiteral("%1/ca%2.key").arg(keys).arg(caBits);
        key = QStringLiteral("%1/server%2.key").arg(keys).arg(serverBits);
        QFile extensions(folder.filePath(QStringLiteral("server.ext")));
        if (!extensions.open(QIODevice::WriteOnly)
            || extensions.write("subjectAltName = IP:127.0.0.1, DNS:localhost\n"
                                "basicConstraints = critical, CA:FALSE\n"
                                "extendedKeyUsage = serverAuth\n")
                < 0)
            return QStringLiteral("cannot write %1").arg(extensions.fileName());
        extensions.close();
        QString said = openssl(folder.path(),
                               {"req", "-x509", "-new", "-sha256", "-key", caKey, "-subj",
                                QStringLiteral("/CN=A test CA of %1 bits").arg(caBits), "-days", "3650", "-addext",
                                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                                "-out", ca()});
        if (said.isEmpty())
            said = openssl(folder.path(), {"req", "-new", "-key", key, "-subj", "/CN=127.0.0.1", "-out", "server.csr"});
        if (said.isEmpty())
            said = openssl(folder.path(),
                           {"x509", "-req", "-in", "server.csr", "-CA", ca(), "-CAkey", caKey, "-set_serial", "2",
                            "-days", "3650", "-" + digest, "-extfile", extensions.fileName(), "-out", certificate()});
        return said;
    }
};

// A real TLS server on 127.0.0.1 serving a chain's certificate: the TLS library's test server, at
// security level 0 so that it serves what the default level refuses. The test answers for it:
// each request, once its head and the body the head announces are in, gets a 200 with a short
// body; the server then keeps the connection, as a web server does.
class TlsPeer
{
public:
    TlsPeer()
    {
        QObject::connect(&m_server, &QProcess::readyReadStandardOutput, [this] { received(); });
    }

    ~TlsPeer()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    // Each answer carries these fields besides its length ("Connection: close\r\n", say).
    void setAnswerFields(const QByteArray &fields) { m_answerFields = fields; }

    // Empty once the server takes connections, else what went wrong. With `messagesTo` the
    // server writes every TLS message it sends (">>>") and receives ("<<<") to that file.
    QString start(const QString &certificate, const QString &key, const QString &messagesTo = QString())
    {
        // The port is found free, then given to the server: another program may take it between
        // the two, and then the server ends at once and the next port is tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost))
                return QStringLiteral("no free port on 127.0.0.1");
            m_port = probe.serverPort();
            probe.close();
            // -brief: the connections' details go to the error output, only the bytes the client
            // sends to the standard output, and its input goes to the client.
            QStringList arguments{"s_server", "-accept",   QStringLiteral("127.0.0.1:%1").arg(m_port),
                                  "-cert",    certificate, "-key",
                                  key,        "-cipher",   "DEFAULT@SECLEVEL=0",
                                  "-brief"};
            if (!messagesTo.isEmpty())
                arguments << "-msg"
                          << "-msgfile" << messagesTo;
            m_server.start(QStringLiteral("openssl"), arguments);
            if (!m_server.waitForStarted(TestTime::ms(10000)))
                return QStringLiteral("openssl s_server did not start");
            if (takesConnections())
                return QString();
            m_server.kill();
            m_server.waitForFinished();
        }
        return QStringLiteral("openssl s_server did not take connections: %1")
            .arg(QString::fromLocal8Bit(m_server.readAllStandardError()));
    }

    quint16 port() const { return m_port; }
    int answered() const { return m_answered; }

private:
    // Whether the server takes a connection before it ends. The probe's connection ends before
    // its handshake does; the server goes on to the next.
    bool takesConnections()
    {
        QElapsedTimer waited;
        waited.start();
        while (m_server.state() == QProcess::Running && waited.elapsed() < TestTime::ms(10000)) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(TestTime::ms(5000))) {
                probe.abort();
                return true;
            }
            QTest::qWait(20);
        }
        return false;
    }

    void received()
    {
        m_request += m_server.readAllStandardOutput();
        const int headEnd = m_request.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qint64 length = 0;
        for (const QByteArray &line : m_request.left(headEnd).split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        if (m_request.size() < headEnd + 4 + length)
            return;
        m_request.clear();
        ++m_answered;
        m_server.write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(Taken.size()) + "\r\n"
                       + m_answerFields + "\r\n" + Taken);
    }

    QProcess m_server;
    quint16 m_port = 0;
    QByteArray m_request;
    QByteArray m_answerFields;
    int m_answered = 0;
};
} // namespace

class TestHttpCertificateStrength : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceManager> m_manager;
    QTemporaryDir m_keys;

    static void addDownloadAndUpload()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("a download") << false;
        QTest::newRow("an upload") << true;
    }

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS library on this machine");
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("the TLS library's command line tool (openssl) is not installed");
        QVERIFY(m_keys.isValid());
        for (const char *name : {"ca", "server"}) {
            for (const int bits : {1024, 2048}) {
                const QString key = QStringLiteral("%1%2.key").arg(QLatin1String(name)).arg(bits);
                const QString said = openssl(m_keys.path(), {"genrsa", "-out", key, QString::number(bits)});
                QVERIFY2(said.isEmpty(), qPrintable(said));
            }
        }
        m_manager = httpServiceManager();
    }

    void cleanupTestCase() { m_manager.reset(); }

    // The reason is the TLS library's own words for the weakness its security level found.
    void aWeakCertificateIsRefusedWithTheReason_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("caBits");
        QTest::addColumn<int>("serverBits");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("reason"); // empty: the transfer goes through
        for (const bool upload : {false, true}) {
            const char *kind = upload ? "an upload" : "a download";
            QTest::addRow("%s to a certificate signed with SHA-1", kind)
                << upload << 2048 << 2048 << "sha1"
                << "SSL certificate problem: CA signature digest algorithm too weak";
            QTest::addRow("%s to a certificate signed with MD5", kind)
                << upload << 2048 << 2048 << "md5"
                << "SSL certificate problem: CA signature digest algorithm too weak";
            QTest::addRow("%s to a certificate of a 1024-bit RSA key", kind)
                << upload << 2048 << 1024 << "sha256"
                << "SSL certificate problem: EE certificate key too weak";
            QTest::addRow("%s to a certificate signed by a CA of a 1024-bit RSA key", kind)
                << upload << 1024 << 2048 << "sha256"
                << "SSL certificate problem: CA certificate key too weak";
            QTest::addRow("%s to a sound certificate (SHA-256, 2048-bit RSA keys)", kind)
                << upload << 2048 << 2048 << "sha256" << QString();
        }
    }

    void aWeakCertificateIsRefusedWithTheReason()
    {
        QFETCH(bool, upload);
        QFETCH(int, caBits);
        QFETCH(int, serverBits);
        QFETCH(QString, digest);
        QFETCH(QString, reason);
        Chain chain;
        const QString made = chain.make(m_keys.path(), caBits, serverBits, digest);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        // Trusted as the service's own CA would be: only the weakness stands in the way.
        const QList<QSslCertificate> ca = QSslCertificate::fromPath(chain.ca());
        QCOMPARE(ca.size(), 1);
        TrustedLoopback trusted(ca.first());
        TlsPeer server;
        const QString started = server.start(chain.certificate(), chain.key);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        FerrowSettings::Instance()->setWebServiceHost(host);

        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("course.bin"));
        ServiceResponse *response =
            m_manager->request(transferRequest(upload, QStringLiteral("https://%1/file").arg(host), target));
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 60000);
        const QString text = response->errorResult().errorString();
        if (reason.isEmpty()) {
            QVERIFY2(response->errorResult().errorCode().isEmpty(), qPrintable(text));
            QCOMPARE(server.answered(), 1);
            if (!upload) {
                QFile file(target);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), Taken);
            }
            return;
        }
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CGN_007"));
        QVERIFY2(text.contains(QStringLiteral("The certificate of 127.0.0.1 ")) && text.contains(reason),
                 qPrintable(text));
        QCOMPARE(server.answered(), 0);
        QVERIFY(!QFile::exists(target));
    }

    // The server asks for the connection to be closed after its answer; the client's closing
    // sends close_notify before the connection's end. The server's own alert comes after it, as
    // its answer to the client's.
    void theClientEndsATlsConnectionWithCloseNotify_data() { addDownloadAndUpload(); }

    void theClientEndsATlsConnectionWithCloseNotify()
    {
        QFETCH(bool, upload);
        Chain chain;
        const QString made = chain.make(m_keys.path(), 2048, 2048, QStringLiteral("sha256"));
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QList<QSslCertificate> ca = QSslCertificate::fromPath(chain.ca());
        QCOMPARE(ca.size(), 1);
        TrustedLoopback trusted(ca.first());
        TlsPeer server;
        server.setAnswerFields("Connection: close\r\n");
        const QString messages = chain.folder.filePath(QStringLiteral("messages.log"));
        const QString started = server.start(chain.certificate(), chain.key, messages);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        FerrowSettings::Instance()->setWebServiceHost(host);

        QTemporaryDir folder;
        ServiceResponse *response = m_manager->request(transferRequest(
            upload, QStringLiteral("https://%1/file").arg(host), folder.filePath(QStringLiteral("course.bin"))));
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 60000);
        QVERIFY2(response->errorResult().errorCode().isEmpty(), qPrintable(response->errorResult().errorString()));
        QCOMPARE(server.answered(), 1);
        // The server writes its messages as it handles them: the client's alert is there once
        // the server has answered it. (The probe that saw the server listen left an alert of
        // its own before them.)
        QTRY_VERIFY_WITH_TIMEOUT(closeNotifyAlerts(messages).size() >= 2, 30000);
        const QList<QByteArray> seen = closeNotifyAlerts(messages);
        QVERIFY2(seen.first().startsWith("<<<") && seen.first().endsWith("warning close_notify"),
                 seen.join(" / ").constData());
    }

    // The server keeps the connection for the next request; the program ends after its transfer.
    // The connection it kept ends with the client's close_notify, before the server's own.
    void aKeptConnectionEndsWithCloseNotifyWhenTheProgramEnds_data() { addDownloadAndUpload(); }

    void aKeptConnectionEndsWithCloseNotifyWhenTheProgramEnds()
    {
        QFETCH(bool, upload);
        Chain chain;
        const QString made = chain.make(m_keys.path(), 2048, 2048, QStringLiteral("sha256"));
        QVERIFY2(made.isEmpty(), qPrintable(made));
        TlsPeer server;
        const QString messages = chain.folder.filePath(QStringLiteral("messages.log"));
        const QString started = server.start(chain.certificate(), chain.key, messages);
        QVERIFY2(started.isEmpty(), qPrintable(started));

        QTemporaryDir folder;
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSL_CERT_FILE"), chain.ca());
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(),
                      {QString::fromLatin1(TransferAndEndMode),
                       QStringLiteral("https://127.0.0.1:%1/file").arg(server.port()),
                       folder.filePath(QStringLiteral("course.bin")),
                       upload ? QStringLiteral("upload") : QStringLiteral("download")});
        // The server is answered from this test's event loop: waited for, not blocked on.
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, TestTime::ms(60000));
        const QByteArray output = program.readAllStandardOutput();
        QVERIFY2(output.contains("code=\n"), output.constData());
        QCOMPARE(server.answered(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(closeNotifyAlerts(messages).size() >= 1, 30000);
        const QList<QByteArray> seen = closeNotifyAlerts(messages);
        QVERIFY2(seen.first().startsWith("<<<") && seen.first().endsWith("warning close_notify"),
                 seen.join(" / ").constData());
    }
};

FERROW_TEST_MAIN_PREPARED(TestHttpCertificateStrength,
                          if (argc == 5 && QByteArray(argv[1]) == TransferAndEndMode) return transferAndEnd(argv))
#include "tst_httpcertificatestrength.moc"
