// One trust for both paths: with SSL_CERT_FILE naming a bundle that holds the CA of a server on
// 127.0.0.1 (and nothing else trusting it), the web service's own request (the network layer), a
// download and an upload (libcurl) all reach that server over TLS, and still reach one whose CA
// is in the system's store alone. So that the test can have a root of its own there, it runs in
// a mount namespace of its own (`unshare -rm`, re-executed before anything else) where a folder
// of the test's is mounted over /etc/ssl/certs; where none can be made those rows skip. The
// transfers' trust, read off
// the GUI thread: a hashed folder (SSL_CERT_DIR) whose real root hides behind a thousand decoys
// under its subject hash, a root added to the folder between two transfers, and a server whose CA
// is in none of the stores, refused with the reason.

#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/servicemanager.h"
#include "tests/support/loopbacktls.h"
#include "tests/support/testmain.h"
#include "tests/web/client/httpclientfixture.h"
#include "tools/simulators/certificateforge.h"
#include "tools/simulators/loopbackcertificate.h"
#include "web/client/httpdownloadrequest.h"
#include "web/client/httpgetrequest.h"
#include "web/server/httpservice.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

#include <unistd.h>

namespace {
// Set inside the namespace the test re-executed itself in; the reason when it could not.
const char InsideVariable[] = "FERROW_PRIVATE_SYSTEM_STORE";
const char UnavailableVariable[] = "FERROW_PRIVATE_SYSTEM_STORE_UNAVAILABLE";
const char SystemFolder[] = "/etc/ssl/certs";

// Re-executes the test in a user and mount namespace of its own, unless it is inside one already
// or none can be made (then UnavailableVariable says why).
void enterPrivateSystemStore(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(InsideVariable) || qEnvironmentVariableIsSet(UnavailableVariable))
        return;
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) {
        qputenv(UnavailableVariable, "unshare -rm is not permitted here");
        return;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        qputenv(UnavailableVariable, "cannot find the test executable");
        return;
    }
    self[length] = '\0';
    qputenv(InsideVariable, "1");
    std::vector<char *> arguments{const_cast<char *>("unshare"), const_cast<char *>("-rm"), self};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    std::fflush(nullptr);
    execvp("unshare", arguments.data());
    qunsetenv(InsideVariable);
    qputenv(UnavailableVariable, "cannot execute unshare");
}

// Answers every request, once its body is in, with "ok".
void answerEachRequest(QTcpSocket *socket)
{
    auto *request = new QByteArray;
    QObject::connect(socket, &QObject::destroyed, [request] { delete request; });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request] {
        *request += socket->readAll();
        const int headEnd = request->indexOf("\r\n\r\n");
        const int length = QRegularExpression(QStringLiteral("Content-Length: (\\d+)"))
                               .match(QString::fromLatin1(request->left(headEnd)))
                               .captured(1)
                               .toInt();
        if (headEnd < 0 || request->size() < headEnd + 4 + length)
            return;
        request->remove(0, headEnd + 4 + length);
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
}

// A server on 127.0.0.1 whose certificate an authority made for the test signed.
class IssuedServer : public QTcpServer
{
public:
    explicit IssuedServer(const CertificateForge::Issued &authority) : m_issued(CertificateForge::server(authority))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                answerEachRequest(socket);
        });
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(QSslCertificate(m_issued.certificate));
        socket->setPrivateKey(QSslKey(m_issued.key, QSsl::Ec));
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    CertificateForge::Issued m_issued;
};

// Writes the certificate into a hashed folder under its subject hash and `number`.
bool fileUnderHash(const QString &folder, const QByteArray &certificate, int number)
{
    QFile file(QStringLiteral("%1/%2.%3")
                   .arg(folder, QString::fromLatin1(CertificateForge::subjectHash(certificate)))
                   .arg(number));
    return file.open(QIODevice::WriteOnly) && file.write(certificate) == certificate.size();
}
} // namespace

class TestHttpTrust : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Mounted over the system's folder, with m_systemRoot filed in it; empty when no namespace.
    QTemporaryDir m_systemFolder;
    QString m_systemUnavailable;
    CertificateForge::Issued m_systemRoot;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<ServiceManager> m_manager;

    QString url(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(path);
    }

    // A download or an upload of a few bytes to `url`, finished.
    ServiceResponse *transfer(const QString &kind, const QString &url)
    {
        ServiceRequest *request = nullptr;
        if (kind == QLatin1String("download")) {
            auto *download = new HttpDownloadRequest;
            download->setUrl(url);
            download->setFileName(m_folder.filePath(QStringLiteral("course.bin")));
            request = download;
        } else {
            auto *upload = new HttpUploadRequest;
            upload->setUrl(url);
            upload->setData("rounds");
            upload->setFileName(QStringLiteral("x.bin"));
            upload->setFileVariable(QStringLiteral("f"));
            request = upload;
        }
        // Transfers may reach 127.0.0.1 on the web service's port alone.
        FerrowSettings::Instance()->setWebServiceHost(QUrl(url).authority());
        ServiceResponse *response = m_manager->request(request);
        const bool finished = QTest::qWaitFor([response] { return response->isFinished(); }, 60000);
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(m_server->serverPort()));
        return finished ? response : nullptr;
    }

    static QString httpsUrl(const QTcpServer &server)
    {
        return QStringLiteral("https://127.0.0.1:%1/course").arg(server.serverPort());
    }

    static void transfers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a download") << "download";
        QTest::newRow("an upload") << "upload";
    }

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS library on this machine");
        m_systemRoot = CertificateForge::authority("System Root");
        m_systemUnavailable = QString::fromLocal8Bit(qgetenv(UnavailableVariable));
        if (m_systemUnavailable.isEmpty()) {
            QVERIFY(fileUnderHash(m_systemFolder.path(), m_systemRoot.certificate, 0));
            QProcess mount;
            mount.setProcessChannelMode(QProcess::MergedChannels);
            mount.start(QStringLiteral("mount"),
                        {QStringLiteral("--bind"), m_systemFolder.path(), QString::fromLatin1(SystemFolder)});
            QVERIFY(mount.waitForFinished(30000));
            if (mount.exitCode() != 0)
                m_systemUnavailable =
                    QStringLiteral("cannot mount over %1: %2")
                        .arg(QString::fromLatin1(SystemFolder), QString::fromLocal8Bit(mount.readAll()));
        }
        // Named before the service exists, as the environment of the program's process is.
        const QString bundle = m_folder.filePath(QStringLiteral("ca.pem"));
        QFile file(bundle);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(LoopbackCertificate) > 0);
        file.close();
        qputenv("SSL_CERT_FILE", QFile::encodeName(bundle));
        m_server.reset(new LoopbackServer(true));
        QVERIFY(m_server->listen(QHostAddress::LocalHost));
        connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                answerEachRequest(socket);
        });
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(m_server->serverPort()));
        m_manager = httpServiceManager();
    }

    void cleanupTestCase()
    {
        m_manager.reset();
        qunsetenv("SSL_CERT_FILE");
        if (m_systemUnavailable.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {QString::fromLatin1(SystemFolder)});
    }

    // The network layer's default configuration holds the bundle's CA once it is adopted, and
    // must not stop looking in the system's store for the rest.
    void eachPathTrustsTheSystemsStoreAndTheBundleOfTheEnvironment_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("system");
        for (const bool system : {false, true}) {
            const char *store = system ? "the system's store" : "the bundle of SSL_CERT_FILE";
            QTest::addRow("the web service's request, a CA of %s", store) << "request" << system;
            QTest::addRow("a download, a CA of %s", store) << "download" << system;
            QTest::addRow("an upload, a CA of %s", store) << "upload" << system;
        }
        // The folders SSL_CERT_DIR names come beside the system's, not in its place.
        QTest::addRow("a download, a CA of the system's store, SSL_CERT_DIR naming another folder")
            << "download, other folder" << true;
        QTest::addRow("an upload, a CA of the system's store, SSL_CERT_DIR naming another folder")
            << "upload, other folder" << true;
    }

    void eachPathTrustsTheSystemsStoreAndTheBundleOfTheEnvironment()
    {
        QFETCH(QString, kind);
        QFETCH(bool, system);
        if (system && !m_systemUnavailable.isEmpty())
            QSKIP(qPrintable(m_systemUnavailable));
        QTemporaryDir otherFolder;
        if (kind.endsWith(QLatin1String(", other folder"))) {
            kind.chop(int(std::strlen(", other folder")));
            qputenv("SSL_CERT_DIR", QFile::encodeName(otherFolder.path()));
        }
        std::unique_ptr<IssuedServer> systemServer(system ? new IssuedServer(m_systemRoot) : nullptr);
        const QString target = system ? httpsUrl(*systemServer) : url(QStringLiteral("/course"));
        ServiceResponse *response = nullptr;
        if (kind == QLatin1String("request")) {
            auto *get = new HttpGetRequest;
            get->setUrl(QUrl(target));
            response = m_manager->request(get);
            QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 60000);
        } else {
            response = transfer(kind, target);
            QVERIFY(response);
        }
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
    }

    void cleanup()
    {
        qunsetenv("SSL_CERT_DIR");
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_folder.filePath(QStringLiteral("ca.pem"))));
    }

    // The TLS library, left to look the issuer up in the folder during the handshake, reads
    // every file under the hash before it finds the last; read whole beforehand, the decoys
    // (the same name, another key) are passed over and the real root verifies.
    void theRealRootBehindDecoysUnderItsHashVerifies_data() { transfers_data(); }
    void theRealRootBehindDecoysUnderItsHashVerifies()
    {
        QFETCH(QString, kind);
        static const QByteArray name = "Decoyed Root";
        const CertificateForge::Issued root = CertificateForge::authority(name);
        QTemporaryDir folder;
        const QList<QByteArray> decoys = CertificateForge::decoys(name, 999);
        for (int number = 0; number < decoys.size(); ++number)
            QVERIFY(fileUnderHash(folder.path(), decoys.at(number), number));
        QVERIFY(fileUnderHash(folder.path(), root.certificate, decoys.size()));
        qputenv("SSL_CERT_DIR", QFile::encodeName(folder.path()));
        IssuedServer server(root);
        ServiceResponse *response = transfer(kind, httpsUrl(server));
        QVERIFY(response);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
    }

    // The store is built once and kept while what it was read from stays; a root put into the
    // folder (as update-ca-certificates does), under a hash whose files were read ahead, or
    // into the bundle is trusted by the next transfer.
    void aRootAddedLaterIsTrustedByTheNextTransfer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("place");
        for (const char *kind : {"download", "upload"}) {
            for (const char *place : {"the folder", "a crowded hash of the folder", "the bundle"})
                QTest::addRow("%s, the root added to %s", kind, place) << kind << place;
        }
    }

    void aRootAddedLaterIsTrustedByTheNextTransfer()
    {
        QFETCH(QString, kind);
        QFETCH(QString, place);
        const CertificateForge::Issued first = CertificateForge::authority("First Root");
        static const QByteArray addedName = "Added Root";
        const CertificateForge::Issued added = CertificateForge::authority(addedName);
        QTemporaryDir folder;
        QTemporaryDir bundleFolder;
        QVERIFY(fileUnderHash(folder.path(), first.certificate, 0));
        int number = 0;
        if (place == QLatin1String("a crowded hash of the folder")) {
            for (const QByteArray &decoy : CertificateForge::decoys(addedName, 8))
                QVERIFY(fileUnderHash(folder.path(), decoy, number++));
        }
        QFile bundle(bundleFolder.filePath(QStringLiteral("bundle.pem")));
        QVERIFY(bundle.open(QIODevice::WriteOnly) && bundle.write(first.certificate) > 0);
        bundle.close();
        qputenv("SSL_CERT_DIR", QFile::encodeName(folder.path()));
        qputenv("SSL_CERT_FILE", QFile::encodeName(bundle.fileName()));
        IssuedServer firstServer(first);
        IssuedServer addedServer(added);
        ServiceResponse *before = transfer(kind, httpsUrl(firstServer));
        QVERIFY(before);
        QVERIFY2(!before->hasError(), qPrintable(before->errorResult().errorString()));
        ServiceResponse *refused = transfer(kind, httpsUrl(addedServer));
        QVERIFY(refused && refused->hasError());

        if (place == QLatin1String("the bundle")) {
            QVERIFY(bundle.open(QIODevice::Append) && bundle.write(added.certificate) > 0);
            bundle.close();
        } else {
            QVERIFY(fileUnderHash(folder.path(), added.certificate, number));
        }
        ServiceResponse *after = transfer(kind, httpsUrl(addedServer));
        QVERIFY(after);
        QVERIFY2(!after->hasError(), qPrintable(after->errorResult().errorString()));
        ServiceResponse *still = transfer(kind, httpsUrl(firstServer));
        QVERIFY(still);
        QVERIFY2(!still->hasError(), qPrintable(still->errorResult().errorString()));
    }

    // The store handed to the TLS library replaces libcurl's own: a server whose CA is in none of
    // the stores is still refused, and the failure says why.
    void aServerOfAnUnknownAuthorityIsRefusedWithTheReason_data() { transfers_data(); }
    void aServerOfAnUnknownAuthorityIsRefusedWithTheReason()
    {
        QFETCH(QString, kind);
        const CertificateForge::Issued known = CertificateForge::authority("Known Root");
        QTemporaryDir folder;
        QVERIFY(fileUnderHash(folder.path(), known.certificate, 0));
        qputenv("SSL_CERT_DIR", QFile::encodeName(folder.path()));
        IssuedServer server(CertificateForge::authority("Unknown Root"));
        ServiceResponse *response = transfer(kind, httpsUrl(server));
        QVERIFY(response);
        QVERIFY(response->hasError());
        const QString text = response->errorResult().errorString();
        QVERIFY2(text.contains(QLatin1String("The certificate of 127.0.0.1 is not trusted: SSL certificate problem: "
                                             "unable to get local issuer certificate")),
                 qPrintable(text));
    }
};

FERROW_TEST_MAIN_PREPARED(TestHttpTrust, enterPrivateSystemStore(argc, argv))
#include "tst_httptrust.moc"
