// How a transfer ends when the server never does: against a server on 127.0.0.1 that drips a byte
// at a time, an aborted download, upload or web request closes its connection at once (the server
// sees it) and leaves nothing in the download's folder, whatever the server sends afterwards; a
// transfer still running past its bound on total time fails with "HTTP_018", however steadily
// the server keeps sending.

#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/servicemanager.h"
#include "tests/support/dripserver.h"
#include "tests/support/testmain.h"
#include "web/client/httpdownloadrequest.h"
#include "web/client/httpfiletransferresponse.h"
#include "web/client/httpgetrequest.h"
#include "web/server/httpservice.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace {
// Often enough that the network layer's time-out on silence never counts.
constexpr int DripIntervalMs = 50;

enum Kind { Download, Upload, WebRequest };

QStringList entriesOf(const QTemporaryDir &folder)
{
    return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}
} // namespace

Q_DECLARE_METATYPE(Kind)

class TestTransferEnds : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    std::unique_ptr<DripServer> m_server;
    std::unique_ptr<ServiceManager> m_manager;
    QScopedPointer<QTemporaryDir> m_folder;

    ServiceRequest *request(Kind kind) const
    {
        const QString url = m_server->url(QStringLiteral("/drip.bin"));
        if (kind == Download) {
            auto *download = new HttpDownloadRequest;
            download->setUrl(url);
            download->setFileName(m_folder->filePath(QStringLiteral("drip.bin")));
            return download;
        }
        if (kind == Upload) {
            auto *upload = new HttpUploadRequest;
            upload->setUrl(url);
            upload->setData("rounds of the handheld");
            upload->setFileName(QStringLiteral("rounds.dat"));
            upload->setFileVariable(QStringLiteral("rounds"));
            return upload;
        }
        auto *get = new HttpGetRequest;
        get->setUrl(QUrl(url));
        return get;
    }

    static void addKinds(const QList<Kind> &kinds)
    {
        QTest::addColumn<Kind>("kind");
        const QStringList names{QStringLiteral("a download"), QStringLiteral("an upload"),
                                QStringLiteral("a web request")};
        for (Kind kind : kinds)
            QTest::newRow(qPrintable(names.at(kind))) << kind;
    }

private slots:
    void initTestCase() { FerrowSettings::Instance()->setHttpServerEnabled(false); }

    void init()
    {
        m_server.reset(new DripServer(DripIntervalMs));
        // Transfers may reach a loopback address only where the web service is.
        FerrowSettings::Instance()->setWebServiceHost(m_server->host());
        m_manager.reset(new ServiceManager);
        auto *http = new HttpService(m_manager.get());
        m_manager->registerService(http);
        m_folder.reset(new QTemporaryDir);
        QVERIFY(m_folder->isValid());
    }

    void cleanup()
    {
        HttpFileTransferResponse::setMaximumTransferMs(HttpFileTransferResponse::DefaultMaximumTransferMs);
        m_manager.reset();
        m_server.reset();
        m_folder.reset();
    }

    void anAbortedTransferClosesItsConnectionAndPlacesNothing_data() { addKinds({Download, Upload, WebRequest}); }

    void anAbortedTransferClosesItsConnectionAndPlacesNothing()
    {
        QFETCH(Kind, kind);
        ServiceResponse *response = m_manager->request(request(kind));
        QTRY_COMPARE(m_server->drips(), 1);
        if (kind == Download)
            QTRY_VERIFY(response->progressValue() > 0);
        QVERIFY(!response->isFinished());

        const StatusResult reason =
            ErrorProvider::Helper().Warning(QStringLiteral("CTX_011"), QStringLiteral("test"), {"downloadFile", 7});
        response->abort(reason);
        QVERIFY(response->isFinished());
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CTX_011"));
        QTRY_COMPARE(m_server->closedByClient(), 1);

        // The server completing what it began reaches nobody.
        m_server->completeAll();
        QTRY_COMPARE(entriesOf(*m_folder), QStringList());
        QCOMPARE(m_server->drips(), 1);
    }

    void aTransferPastItsTotalTimeFailsWithItsCode_data() { addKinds({Download, Upload}); }

    void aTransferPastItsTotalTimeFailsWithItsCode()
    {
        QFETCH(Kind, kind);
        HttpFileTransferResponse::setMaximumTransferMs(1000);
        ServiceResponse *response = m_manager->request(request(kind));
        QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), 20000);
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("HTTP_018"));
        QCOMPARE(m_server->drips(), 1);
        QTRY_COMPARE(m_server->closedByClient(), 1);
        QTRY_COMPARE(entriesOf(*m_folder), QStringList());
    }
};

FERROW_TEST_MAIN(TestTransferEnds)
#include "tst_transferends.moc"
