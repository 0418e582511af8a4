// HTTP client benchmark: the HTTP service's download (plain, compressed, and over TLS) and its
// multipart upload (plain HTTP and HTTPS under a private CA made for the run), beside curl moving
// the same bytes to or from the same server on 127.0.0.1. The server is httpbenchserver, a far end
// in C++ that serves curl at the machine's rate, so that a row measures the client and not its
// server; curl's rate from it stands beside the program's, so a row whose anchor is slow shows it.
// Each row runs as pairs, the program's transfer and curl's side by side in alternating order
// (A B, B A, ...), so that both meet the same moments of a shared machine; it prints the
// min/median/max of each rate and of the ratio, and the load average as the row starts. Each
// transfer of the program runs in a fresh process of its own, so its peak memory is that
// transfer's. Run on demand.

#include "bench/benchoutput.h"
#include "bench/procstatus.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/servicemanager.h"
#include "platform/allocatortuning.h"
#include "platform/datafolder.h"
#include "tools/simulators/deterministicbytes.h"
#include "web/client/httpdownloadrequest.h"
#include "web/server/httpservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <unistd.h>

namespace {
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

// Adds the CA at caPath, when given, to what the transfers of this process trust.
void trustCa(const QString &caPath)
{
    if (caPath.isEmpty())
        return;
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates(trusting.caCertificates() + QSslCertificate::fromPath(caPath));
    QSslConfiguration::setDefaultConfiguration(trusting);
}

// The line a child prints for the parent: the transfer's outcome, its seconds, the resident size
// before it, the peak (VmHWM never falls, so it may be read once the transfer is gone) and what is
// still resident now.
void sayResult(bool ok, double seconds, qint64 idleKb, const QString &error)
{
    say(QStringLiteral("result ok=%1 seconds=%2 idle_kb=%3 peak_kb=%4 after_kb=%5 error=%6")
            .arg(ok)
            .arg(seconds, 0, 'f', 6)
            .arg(idleKb)
            .arg(procStatusKb("VmHWM:"))
            .arg(procStatusKb("VmRSS:"))
            .arg(error));
}

// One transfer in this process: prints seconds, the resident size before it, the peak, and what
// it still holds once the transfer's objects are gone (what the allocator kept of the transfer).
int runOne(const QString &kind, const QString &url, const QString &path, const QString &caPath)
{
    // As the program sets it at its start.
    AllocatorTuning::apply();
    ErrorProvider errors;
    trustCa(caPath);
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
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool ok = !response->hasError();
    const QString errorCode = response->errorResult().errorCode();
    if (!ok)
        std::fprintf(stderr, "the transfer failed: %s\n", qPrintable(response->errorResult().errorString()));
    response->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sayResult(ok, seconds, idleKb, errorCode);
    return ok ? 0 : 1;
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
    // Small transfers (a fixed cost, not a rate) keep their digits.
    const int decimals = values.last() < 10 ? 3 : 1;
    return QStringLiteral("%1%4 / %2%4 / %3%4")
        .arg(values.first(), 0, 'f', decimals)
        .arg(median, 0, 'f', decimals)
        .arg(values.last(), 0, 'f', decimals)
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

// The 1-minute load average, as /proc/loadavg gives it.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0);
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("HTTP client benchmark against httpbenchserver (needs curl)."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("size"), QStringLiteral("bytes per transfer, a comma-separated list"),
                      QStringLiteral("bytes"), QStringLiteral("16777216,268435456")});
    parser.addOption({QStringLiteral("run"), QStringLiteral("one transfer in this process: download or upload"),
                      QStringLiteral("kind")});
    parser.addOption({QStringLiteral("url"), QStringLiteral("URL of the one transfer"), QStringLiteral("url")});
    parser.addOption({QStringLiteral("path"), QStringLiteral("file of the one transfer"), QStringLiteral("path")});
    parser.addOption({QStringLiteral("ca"), QStringLiteral("a CA the one transfer trusts"), QStringLiteral("pem")});
    parser.addOption({QStringLiteral("pairs"), QStringLiteral("pairs per row (the program and curl)"),
                      QStringLiteral("count"), QStringLiteral("6")});
    parser.addOption({QStringLiteral("rows"),
                      QStringLiteral("the rows to run, by kind: download,download-zlib,download-https,upload,"
                                     "upload-https (all when absent)"),
                      QStringLiteral("kinds")});
    parser.process(app);
    if (parser.isSet(QStringLiteral("run")))
        return runOne(parser.value(QStringLiteral("run")), parser.value(QStringLiteral("url")),
                      parser.value(QStringLiteral("path")), parser.value(QStringLiteral("ca")));

    QList<qint64> sizes;
    for (const QString &text : parser.value(QStringLiteral("size")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        sizes << text.toLongLong();
    const int pairs = std::max(1, parser.value(QStringLiteral("pairs")).toInt());
    QTemporaryDir folder;
    if (!makeTestCertificates(folder.path())) {
        say(QStringLiteral("could not make the test certificates with openssl"));
        return 1;
    }
    const QString caPath = folder.filePath(QStringLiteral("ca.pem"));
    // The far end, in a process of its own; it ends when its standard input closes.
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(FERROW_BENCH_SERVER_PATH),
                 {folder.filePath(QStringLiteral("server.pem")), folder.filePath(QStringLiteral("server.key"))});
    QByteArray ports;
    while (ports.count('\n') < 2 && server.waitForReadyRead(30000))
        ports += server.readAllStandardOutput();
    const QList<QByteArray> portLines = ports.split('\n');
    if (portLines.size() < 2) {
        say(QStringLiteral("the bench server did not start"));
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(portLines.at(0).mid(6).trimmed().toInt());
    const QString tlsBase = QStringLiteral("https://127.0.0.1:%1").arg(portLines.at(1).mid(4).trimmed().toInt());
    // A data folder of the run's own (the children inherit it): only a device's files are uploaded.
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    const QString target = DataFolder::esnDataFolder(QStringLiteral("bench")) + QStringLiteral("/target.bin");
    const QString curlTarget = folder.filePath(QStringLiteral("curl.bin"));

    say(QStringLiteral("| Transfer | Size | Pairs | Load | HttpService MB/s min/median/max | curl MB/s min/median/max "
                       "| Ratio min/median/max | Peak above idle MB (max) | Held after MB (max) | Result |"));
    say(QStringLiteral("|---|---:|---:|---:|---|---|---|---:|---:|---|"));
    struct Row
    {
        QString name;
        QString kind;
        QString url;
        QString rowName;
    };
    const QStringList chosen = parser.value(QStringLiteral("rows")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const qint64 size : qAsConst(sizes)) {
        const QList<Row> allRows{
            {QStringLiteral("download, http"), QStringLiteral("download"),
             base + QStringLiteral("/file?size=%1").arg(size), QStringLiteral("download")},
            {QStringLiteral("download, https"), QStringLiteral("download"),
             tlsBase + QStringLiteral("/file?size=%1").arg(size), QStringLiteral("download-https")},
            {QStringLiteral("download, zlib labelled gzip, inflated"), QStringLiteral("download"),
             base + QStringLiteral("/file?size=%1&zlib=1").arg(size), QStringLiteral("download-zlib")},
            {QStringLiteral("upload, multipart, http"), QStringLiteral("upload"), base + QStringLiteral("/sink"),
             QStringLiteral("upload")},
            {QStringLiteral("upload, multipart, https"), QStringLiteral("upload"), tlsBase + QStringLiteral("/sink"),
             QStringLiteral("upload-https")}};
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
            const QStringList trust = url.startsWith(QLatin1String("https:"))
                ? QStringList{QStringLiteral("--cacert"), caPath}
                : QStringList();
            const bool upload = row.kind.endsWith(QLatin1String("upload"));
            const QString ownTarget = upload ? target : folder.filePath(QStringLiteral("own.bin"));
            QStringList curlArguments = trust;
            if (upload)
                curlArguments << QStringLiteral("-F") << QStringLiteral("file=@") + target << url
                              << QStringLiteral("-o") << QStringLiteral("/dev/null");
            else
                curlArguments << url << QStringLiteral("-o") << curlTarget;
            // curl inflates the compressed row too (its gzip decoder takes a zlib stream).
            if (url.contains(QLatin1String("zlib=1")))
                curlArguments << QStringLiteral("--compressed");
            const QString load = loadAverage();
            // One uncounted transfer first: the first of a run was the slowest whoever made it (the
            // server's first answer of a size, caches), and it always fell to the program.
            timeCurl(curlArguments);
            QFile::remove(curlTarget);
            QList<double> ours, theirs, ratios;
            double peakMb = 0;
            double heldMb = 0;
            QString failure;
            for (int pair = 0; pair < pairs; ++pair) {
                double ownSeconds = -1;
                double curlSeconds = -1;
                const auto runOwn = [&] {
                    const QMap<QString, QString> fields =
                        runChild({QStringLiteral("--run"), row.kind, QStringLiteral("--url"), url,
                                  QStringLiteral("--path"), ownTarget, QStringLiteral("--ca"), caPath});
                    if (fields.value(QStringLiteral("ok")) != QLatin1String("1"))
                        failure = QStringLiteral("failed ") + fields.value(QStringLiteral("error"));
                    ownSeconds = fields.value(QStringLiteral("seconds")).toDouble();
                    heldMb = std::max(heldMb,
                                      (fields.value(QStringLiteral("after_kb")).toDouble()
                                       - fields.value(QStringLiteral("idle_kb")).toDouble())
                                          / 1024.0);
                    peakMb = std::max(peakMb,
                                      (fields.value(QStringLiteral("peak_kb")).toDouble()
                                       - fields.value(QStringLiteral("idle_kb")).toDouble())
                                          / 1024.0);
                };
                const auto runCurl = [&] {
                    curlSeconds = timeCurl(curlArguments);
                    QFile::remove(curlTarget);
                };
                if (pair % 2 == 0) {
                    runOwn();
                    runCurl();
                } else {
                    runCurl();
                    runOwn();
                }
                if (!upload)
                    QFile::remove(ownTarget);
                const double mbs = ownSeconds > 0 ? size / 1e6 / ownSeconds : 0;
                const double curlMbs = curlSeconds > 0 ? size / 1e6 / curlSeconds : 0;
                ours << mbs;
                theirs << curlMbs;
                if (curlMbs > 0)
                    ratios << 100.0 * mbs / curlMbs;
                say(QStringLiteral("pair %1 %2 %3: HttpService %4 MB/s (%5 ms), curl %6 MB/s (%7 ms)")
                        .arg(pair + 1)
                        .arg(row.name)
                        .arg(size)
                        .arg(mbs, 0, 'f', 1)
                        .arg(ownSeconds * 1000, 0, 'f', 2)
                        .arg(curlMbs, 0, 'f', 1)
                        .arg(curlSeconds * 1000, 0, 'f', 2));
            }
            say(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 |")
                    .arg(row.name)
                    .arg(size)
                    .arg(pairs)
                    .arg(load)
                    .arg(spread(ours, QString()), spread(theirs, QString()), spread(ratios, QStringLiteral("%")))
                    .arg(peakMb, 0, 'f', 1)
                    .arg(heldMb, 0, 'f', 1)
                    .arg(failure.isEmpty() ? QStringLiteral("ok") : failure));
        }
    }
    // Its standard input closed, the server ends; the kill is for one that does not.
    server.closeWriteChannel();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished(10000);
    }
    return 0;
}
