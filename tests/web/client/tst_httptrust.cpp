// One trust for both paths: with SSL_CERT_FILE naming a bundle that holds the CA of a server on
// 127.0.0.1 (and nothing else trusting it), the web service's own request (the network layer), a
// download and an upload (libcurl) all reach that server over TLS.

#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/servicemanager.h"
#include "tests/support/loopbacktls.h"
#include "tests/support/testmain.h"
#include "tools/simulators/loopbackcertificate.h"
#include "web/client/httpdownloadrequest.h"
#include "web/client/httpgetrequest.h"
#include "web/server/httpservice.h"

#include <QFile>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

class TestHttpTrust : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<ServiceManager> m_manager;

    QString url(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(path);
    }

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS library on this machine");
        // Named before the service exists, as the environment of the program's process is.
        const QString bundle = m_folder.filePath(QStringLiteral("ca.pem"));
        QFile file(bundle);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(LoopbackCertificate) > 0);
        file.close();
        qputenv("SSL_CERT_FILE", QFile::encodeName(bundle));
        m_server.reset(new LoopbackServer(true));
        QVERIFY(m_server->listen(QHostAddress::LocalHost));
        // Every request, once its body is in, is answered with "ok".
        connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                auto *request = new QByteArray;
                connect(socket, &QObject::destroyed, [request] { delete request; });
                connect(socket, &QTcpSocket::readyRead, socket, [socket, request] {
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
        });
        FerrowSettings::Instance()->setHttpServerEnabled(false);
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(m_server->serverPort()));
        m_manager.reset(new ServiceManager);
        m_manager->registerService(new HttpService(m_manager.get()));
    }

    void cleanupTestCase()
    {
        m_manager.reset();
        qunsetenv("SSL_CERT_FILE");
    }

    void eachPathTrustsTheBundleOfTheEnvironment_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("the web service's request") << "request";
        QTest::newRow("a download") << "download";
        QTest::newRow("an upload") << "upload";
    }

    void eachPathTrustsTheBundleOfTheEnvironment()
    {
        QFETCH(QString, kind);
        ServiceRequest *request = nullptr;
        if (kind == QLatin1String("request")) {
            auto *get = new HttpGetRequest;
            get->setUrl(QUrl(url(QStringLiteral("/status"))));
            request = get;
        } else if (kind == QLatin1String("download")) {
            auto *download = new HttpDownloadRequest;
            download->setUrl(url(QStringLiteral("/course.bin")));
            download->setFileName(m_folder.filePath(QStringLiteral("course.bin")));
            request = download;
        } else {
            auto *upload = new HttpUploadRequest;
            upload->setUrl(url(QStringLiteral("/upload")));
            upload->setData("rounds");
            upload->setFileName(QStringLiteral("x.bin"));
            upload->setFileVariable(QStringLiteral("f"));
            request = upload;
        }
        ServiceResponse *response = m_manager->request(request);
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 60000);
        QVERIFY2(!response->hasError(), qPrintable(response->errorResult().errorString()));
    }
};

FERROW_TEST_MAIN(TestHttpTrust)
#include "tst_httptrust.moc"
