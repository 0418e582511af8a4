// HTTP client benchmark: the HTTP service's download (plain and compressed) of a large file from
// the fake web service (tools/fakeweb) and its upload to a sink of the bench's own (plain HTTP and
// HTTPS under a private CA made for the run), beside curl moving the same bytes to or from the
// same server on 127.0.0.1. Each row runs as pairs, the program's transfer and curl's side by
// side in alternating order (A B, B A, ...), so that both meet the same moments of a shared
// machine; it prints the min/median/max of each rate and of the ratio. Each transfer of the program
// runs in a fresh process of its own, so its peak memory is that transfer's. Run on demand.

#include "bench/procstatus.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/servicemanager.h"
#include "platform/datafolder.h"
#include "tools/simulators/deterministicbytes.h"
#include "web/client/httpdownloadrequest.h"
#include "web/server/httpservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <unistd.h>

namespace {
void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Where an upload goes: a server in a thread of the bench that reads a POST's body as fast as it
// comes, and answers its length. The fake's Python sink held curl back, which made the program look
// faster than curl. With a certificate and key it speaks TLS.
class UploadSink : public QTcpServer
{
public:
    UploadSink(const QString &certificatePath, const QString &keyPath)
    {
        if (certificatePath.isEmpty())
            return;
        QFile certificate(certificatePath);
        QFile key(keyPath);
        if (certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            m_certificate = QSslCertificate(certificate.readAll());
            m_key = QSslKey(key.readAll(), QSsl::Ec);
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket = nullptr;
        if (m_certificate.isNull()) {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        } else {
            auto *ssl = new QSslSocket(this);
            ssl->setSocketDescriptor(descriptor);
            ssl->setLocalCertificate(m_certificate);
            ssl->setPrivateKey(m_key);
            ssl->startServerEncryption();
            socket = ssl;
        }
        auto head = std::make_shared<QByteArray>();
        auto left = std::make_shared<qint64>(-1);
        connect(socket, &QTcpSocket::readyRead, socket, [socket, head, left] {
            static char scratch[1 << 20];
            while (*left < 0 && socket->bytesAvailable() > 0) {
                *head += socket->read(4096);
                const int end = head->indexOf("\r\n\r\n");
                if (end < 0)
                    continue;
                const QByteArray lower = head->left(end).toLower();
                const int at = lower.indexOf("content-length:");
                *left = at < 0 ? 0 : lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                *left -= head->size() - end - 4;
                if (lower.contains("expect: 100-continue"))
                    socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            while (*left > 0 && socket->bytesAvailable() > 0)
                *left -= socket->read(scratch, std::min<qint64>(*left, sizeof scratch));
            if (*left == 0) {
                *left = -2;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                socket->disconnectFromHost();
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// A private CA and a certificate of 127.0.0.1 signed by it, made with openssl in the folder:
// the program's child and curl are told to trust the CA, as they would the service's.
bool makeTestCertificates(const QString &folder)
{
    const QString ext = folder + QStringLiteral("/ext.cnf");
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly) || extFile.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return false;
    extFile.close();
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const QList<QStringList> steps{
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
            + QStringList{QStringLiteral("-keyout"), folder + QStringLiteral("/ca.key"), QStringLiteral("-out"),
                          folder + QStringLiteral("/ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=bench CA")},
        QStringList{QStringLiteral("req")} + ec
            + QStringList{QStringLiteral("-keyout"), folder + QStringLiteral("/server.key"), QStringLiteral("-out"),
                          folder + QStringLiteral("/server.csr"), QStringLiteral("-subj"),
                          QStringLiteral("/CN=127.0.0.1")},
        QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    folder + QStringLiteral("/server.csr"), QStringLiteral("-CA"), folder + QStringLiteral("/ca.pem"),
                    QStringLiteral("-CAkey"), folder + QStringLiteral("/ca.key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), folder + QStringLiteral("/server.pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-extfile"), ext}};
    for (const QStringList &arguments : steps) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
    }
    return true;
}

// One transfer in this process: prints seconds, the resident size before it and the peak.
int runOne(const QString &kind, const QString &url, const QString &path, const QString &caPath)
{
    ErrorProvider errors;
    if (!caPath.isEmpty()) {
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.setCaCertificates(trusting.caCertificates() + QSslCertificate::fromPath(caPath));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    FerrowSettings::Instance()->setHttpServerEnabled(false);
    // The fake is the web service: transfers may reach it on 127.0.0.1.
    FerrowSettings::Instance()->setWebServiceHost(QUrl(url).authority());
    ServiceManager manager;
    manager.registerService(new HttpService(&manager));
    const qint64 idleKb = procStatusKb("VmRSS:");
    ServiceRequest *request = nullptr;
    if (kind == QLatin1String("upload")) {
        auto *upload = new HttpUploadRequest;
        upload->setUrl(url);
        upload->setFileName(path);
        upload->setFileVariable(QStringLiteral("file"));
        request = upload;
    } else {
        auto *download = new HttpDownloadRequest;
        download->setUrl(url);
        download->setFileName(path);
        request = download;
    }
    QElapsedTimer timer;
    timer.start();
    ServiceResponse *response = manager.request(request);
    // Waits as the program does, asleep in an event loop until the response's signal.
    QEventLoop loop;
    QObject::connect(response, &ServiceResponse::finished, &loop, &QEventLoop::quit);
    if (!response->isFinished())
        loop.exec();
    const double seconds = timer.elapsed() / 1000.0;
    say(QStringLiteral("result ok=%1 seconds=%2 idle_kb=%3 peak_kb=%4 error=%5")
            .arg(!response->hasError())
            .arg(seconds, 0, 'f', 3)
            .arg(idleKb)
            .arg(procStatusKb("VmHWM:"))
            .arg(response->errorResult().errorCode()));
    if (response->hasError())
        std::fprintf(stderr, "the transfer failed: %s\n", qPrintable(response->errorResult().errorString()));
    return response->hasError() ? 1 : 0;
}

QMap<QString, QString> runChild(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    QMap<QString, QString> fields;
    for (const QString &pair :
         output.mid(output.lastIndexOf(QLatin1String("result ")) + 7).trimmed().split(QLatin1Char(' ')))
        fields.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    return fields;
}

// "min/median/max" of the figures, each with the unit after it.
QString spread(QList<double> values, const QString &unit)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    const int n = values.size();
    const double median = n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
    return QStringLiteral("%1%4 / %2%4 / %3%4")
        .arg(values.first(), 0, 'f', 1)
        .arg(median, 0, 'f', 1)
        .arg(values.last(), 0, 'f', 1)
        .arg(unit);
}

// curl's own figure for the transfer (time_total: from its name look-up to the end of the
// answer), which leaves out the start of its process as the program's figure leaves out its own.
double timeCurl(const QStringList &arguments)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               QStringList{QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("-w"),
                           QStringLiteral("%{time_total}")}
                   + arguments);
    curl.waitForFinished(-1);
    bool ok = false;
    const double seconds = curl.readAllStandardOutput().trimmed().toDouble(&ok);
    return curl.exitCode() == 0 && ok ? seconds : -1;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("HTTP client benchmark against the fake web service (needs curl)."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("size"), QStringLiteral("bytes per transfer"), QStringLiteral("bytes"),
                      QString::number(qint64(1) << 30)});
    parser.addOption({QStringLiteral("run"), QStringLiteral("one transfer in this process: download or upload"),
                      QStringLiteral("kind")});
    parser.addOption({QStringLiteral("url"), QStringLiteral("URL of the one transfer"), QStringLiteral("url")});
    parser.addOption({QStringLiteral("path"), QStringLiteral("file of the one transfer"), QStringLiteral("path")});
    parser.addOption({QStringLiteral("ca"), QStringLiteral("a CA the one transfer trusts"), QStringLiteral("pem")});
    parser.addOption({QStringLiteral("pairs"), QStringLiteral("pairs per row (the program and curl)"),
                      QStringLiteral("count"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("rows"),
                      QStringLiteral("the rows to run, by kind: download,upload,upload-https (all when absent)"),
                      QStringLiteral("kinds")});
    parser.process(app);
    if (parser.isSet(QStringLiteral("run")))
        return runOne(parser.value(QStringLiteral("run")), parser.value(QStringLiteral("url")),
                      parser.value(QStringLiteral("path")), parser.value(QStringLiteral("ca")));

    const qint64 size = parser.value(QStringLiteral("size")).toLongLong();
    const int pairs = std::max(1, parser.value(QStringLiteral("pairs")).toInt());
    QProcess fake;
    fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake.start(QStringLiteral("python3"), {QStringLiteral(FERROW_SOURCE_DIR "/tools/fakeweb/fakeweb.py")});
    QByteArray line;
    while (!line.contains('\n') && fake.waitForReadyRead(30000))
        line += fake.readAllStandardOutput();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(line.mid(5).trimmed().toInt());
    QTemporaryDir folder;
    // A data folder of the run's own (the children inherit it): only a device's files are uploaded.
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    const QString target = DataFolder::esnDataFolder(QStringLiteral("bench")) + QStringLiteral("/target.bin");
    const QString curlTarget = folder.filePath(QStringLiteral("curl.bin"));
    if (!makeTestCertificates(folder.path())) {
        say(QStringLiteral("could not make the test certificates with openssl"));
        return 1;
    }
    const QString caPath = folder.filePath(QStringLiteral("ca.pem"));
    // The sinks read in threads of their own, so that neither waits on the bench's own loop.
    QThread sinkThread;
    auto *plainSink = new UploadSink(QString(), QString());
    auto *tlsSink =
        new UploadSink(folder.filePath(QStringLiteral("server.pem")), folder.filePath(QStringLiteral("server.key")));
    plainSink->moveToThread(&sinkThread);
    tlsSink->moveToThread(&sinkThread);
    QObject::connect(&sinkThread, &QThread::finished, plainSink, &QObject::deleteLater);
    QObject::connect(&sinkThread, &QThread::finished, tlsSink, &QObject::deleteLater);
    sinkThread.start();
    QMetaObject::invokeMethod(
        plainSink,
        [plainSink, tlsSink] {
            plainSink->listen(QHostAddress::LocalHost) && tlsSink->listen(QHostAddress::LocalHost);
        },
        Qt::BlockingQueuedConnection);
    const QString plainSinkUrl = QStringLiteral("http://127.0.0.1:%1/sink").arg(plainSink->serverPort());
    const QString tlsSinkUrl = QStringLiteral("https://127.0.0.1:%1/sink").arg(tlsSink->serverPort());

    say(QStringLiteral("| Transfer | Size | Pairs | HttpService MB/s min/median/max | curl MB/s min/median/max "
                       "| Ratio min/median/max | Peak above idle MB (max) | Result |"));
    say(QStringLiteral("|---|---:|---:|---|---|---|---:|---|"));
    struct Row
    {
        QString name;
        QString kind;
        QString url;
        QString rowName;
    };
    const QList<Row> allRows{
        {QStringLiteral("download, plain"), QStringLiteral("download"),
         base + QStringLiteral("/stream?size=%1").arg(size), QStringLiteral("download")},
        {QStringLiteral("download, zlib labelled gzip, inflated"), QStringLiteral("download"),
         base + QStringLiteral("/stream?size=%1&zlib=1").arg(size), QStringLiteral("download")},
        {QStringLiteral("upload, multipart, http"), QStringLiteral("upload"), plainSinkUrl, QStringLiteral("upload")},
        {QStringLiteral("upload, multipart, https"), QStringLiteral("upload"), tlsSinkUrl,
         QStringLiteral("upload-https")}};
    const QStringList chosen = parser.value(QStringLiteral("rows")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // The file an upload sends: made here, so an upload row can run alone.
    {
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block = DeterministicBytes::served(1 << 20);
        for (qint64 left = size; left > 0; left -= block.size())
            file.write(block.constData(), std::min<qint64>(left, block.size()));
        // Written back to the disk now, not during the first pair (which it slowed by a third).
        file.flush();
        ::fsync(file.handle());
    }
    for (const Row &row : allRows) {
        if (!chosen.isEmpty() && !chosen.contains(row.rowName))
            continue;
        const QString url = row.url;
        const QStringList trust =
            url.startsWith(QLatin1String("https:")) ? QStringList{QStringLiteral("--cacert"), caPath} : QStringList();
        const QString ownTarget =
            row.kind == QLatin1String("upload") ? target : folder.filePath(QStringLiteral("own.bin"));
        // One uncounted transfer first: the first of a run was the slowest whoever made it (the
        // fake's first answer, caches), and it always fell to the program.
        if (row.kind == QLatin1String("upload"))
            timeCurl(trust
                     + QStringList{QStringLiteral("-F"), QStringLiteral("file=@") + target, url, QStringLiteral("-o"),
                                   QStringLiteral("/dev/null")});
        else
            timeCurl({url, QStringLiteral("-o"), curlTarget});
        QFile::remove(curlTarget);
        QList<double> ours, theirs, ratios;
        double peakMb = 0;
        QString failure;
        for (int pair = 0; pair < pairs; ++pair) {
            double ownSeconds = -1;
            double curlSeconds = -1;
            const auto runOwn = [&] {
                const QMap<QString, QString> fields =
                    runChild({QStringLiteral("--run"), row.kind, QStringLiteral("--url"), url, QStringLiteral("--path"),
                              ownTarget, QStringLiteral("--ca"), caPath});
                if (fields.value(QStringLiteral("ok")) != QLatin1String("1"))
                    failure = QStringLiteral("failed ") + fields.value(QStringLiteral("error"));
                ownSeconds = fields.value(QStringLiteral("seconds")).toDouble();
                peakMb = std::max(peakMb,
                                  (fields.value(QStringLiteral("peak_kb")).toDouble()
                                   - fields.value(QStringLiteral("idle_kb")).toDouble())
                                      / 1024.0);
            };
            const auto runCurl = [&] {
                if (row.kind == QLatin1String("upload"))
                    curlSeconds = timeCurl(trust
                                           + QStringList{QStringLiteral("-F"), QStringLiteral("file=@") + target, url,
                                                         QStringLiteral("-o"), QStringLiteral("/dev/null")});
                else
                    curlSeconds = timeCurl({url, QStringLiteral("-o"), curlTarget});
                QFile::remove(curlTarget);
            };
            if (pair % 2 == 0) {
                runOwn();
                runCurl();
            } else {
                runCurl();
                runOwn();
            }
            if (row.kind != QLatin1String("upload"))
                QFile::remove(ownTarget);
            const double mbs = ownSeconds > 0 ? size / 1e6 / ownSeconds : 0;
            const double curlMbs = curlSeconds > 0 ? size / 1e6 / curlSeconds : 0;
            ours << mbs;
            theirs << curlMbs;
            if (curlMbs > 0)
                ratios << 100.0 * mbs / curlMbs;
            say(QStringLiteral("pair %1 %2: HttpService %3 MB/s, curl %4 MB/s")
                    .arg(pair + 1)
                    .arg(row.name)
                    .arg(mbs, 0, 'f', 1)
                    .arg(curlMbs, 0, 'f', 1));
        }
        say(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
                .arg(row.name)
                .arg(size)
                .arg(pairs)
                .arg(spread(ours, QString()), spread(theirs, QString()), spread(ratios, QStringLiteral("%")))
                .arg(peakMb, 0, 'f', 1)
                .arg(failure.isEmpty() ? QStringLiteral("ok") : failure));
    }
    sinkThread.quit();
    sinkThread.wait();
    fake.kill();
    fake.waitForFinished(10000);
    return 0;
}
