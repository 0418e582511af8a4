// HTTP client benchmark: the HTTP service's download (plain and compressed) and upload of a large
// file against the fake web service (tools/fakeweb), beside curl moving the same bytes in the same
// run. Each transfer runs in a fresh process of its own, so its peak memory is that transfer's.
// Run on demand.

#include "bench/procstatus.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/servicemanager.h"
#include "platform/datafolder.h"
#include "web/httpdownloadrequest.h"
#include "web/httpservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdio>

namespace {
void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

// One transfer in this process: prints seconds, the resident size before it and the peak.
int runOne(const QString &kind, const QString &url, const QString &path)
{
    ErrorProvider errors;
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
    while (!response->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = timer.elapsed() / 1000.0;
    say(QStringLiteral("result ok=%1 seconds=%2 idle_kb=%3 peak_kb=%4 error=%5")
            .arg(!response->hasError())
            .arg(seconds, 0, 'f', 3)
            .arg(idleKb)
            .arg(procStatusKb("VmHWM:"))
            .arg(response->errorResult().errorCode()));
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
    for (const QString &pair : output.mid(output.lastIndexOf(QLatin1String("result ")) + 7).trimmed().split(QLatin1Char(' ')))
        fields.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    return fields;
}

double timeCurl(const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*")} + arguments);
    curl.waitForFinished(-1);
    return curl.exitCode() == 0 ? timer.elapsed() / 1000.0 : -1;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("HTTP client benchmark against the fake web service (needs curl)."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("size"), QStringLiteral("bytes per transfer"), QStringLiteral("bytes"), QString::number(qint64(1) << 30)});
    parser.addOption({QStringLiteral("run"), QStringLiteral("one transfer in this process: download or upload"), QStringLiteral("kind")});
    parser.addOption({QStringLiteral("url"), QStringLiteral("URL of the one transfer"), QStringLiteral("url")});
    parser.addOption({QStringLiteral("path"), QStringLiteral("file of the one transfer"), QStringLiteral("path")});
    parser.process(app);
    if (parser.isSet(QStringLiteral("run")))
        return runOne(parser.value(QStringLiteral("run")), parser.value(QStringLiteral("url")), parser.value(QStringLiteral("path")));

    const qint64 size = parser.value(QStringLiteral("size")).toLongLong();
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

    say(QStringLiteral("| Transfer | Size | HttpService MB/s | curl MB/s | Ratio | Peak above idle MB | Result |"));
    say(QStringLiteral("|---|---:|---:|---:|---:|---:|---|"));
    struct Row { QString name; QString kind; QString path; };
    const QList<Row> rows{{QStringLiteral("download, plain"), QStringLiteral("download"), QStringLiteral("/stream?size=%1").arg(size)},
                          {QStringLiteral("download, zlib labelled gzip, inflated"), QStringLiteral("download"),
                           QStringLiteral("/stream?size=%1&zlib=1").arg(size)},
                          {QStringLiteral("upload, multipart"), QStringLiteral("upload"), QStringLiteral("/sink")}};
    for (const Row &row : rows) {
        const QString url = base + row.path;
        double curlSeconds = -1;
        QMap<QString, QString> ours;
        if (row.kind == QLatin1String("upload")) {
            // The file to send: the download of the first row.
            ours = runChild({QStringLiteral("--run"), row.kind, QStringLiteral("--url"), url, QStringLiteral("--path"), target});
            curlSeconds = timeCurl({QStringLiteral("-F"), QStringLiteral("file=@") + target, url, QStringLiteral("-o"), QStringLiteral("/dev/null")});
        } else {
            ours = runChild({QStringLiteral("--run"), row.kind, QStringLiteral("--url"), url, QStringLiteral("--path"), target});
            curlSeconds = timeCurl({url, QStringLiteral("-o"), curlTarget});
            QFile::remove(curlTarget);
        }
        const double seconds = ours.value(QStringLiteral("seconds")).toDouble();
        const double mbs = seconds > 0 ? size / 1e6 / seconds : 0;
        const double curlMbs = curlSeconds > 0 ? size / 1e6 / curlSeconds : 0;
        const double peakMb = (ours.value(QStringLiteral("peak_kb")).toDouble() - ours.value(QStringLiteral("idle_kb")).toDouble()) / 1024.0;
        say(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |")
                .arg(row.name)
                .arg(size)
                .arg(mbs, 0, 'f', 1)
                .arg(curlMbs, 0, 'f', 1)
                .arg(curlMbs > 0 ? QStringLiteral("%1%").arg(100.0 * mbs / curlMbs, 0, 'f', 1) : QString())
                .arg(peakMb, 0, 'f', 1)
                .arg(ours.value(QStringLiteral("ok")) == QLatin1String("1") ? QStringLiteral("ok")
                                                                              : QStringLiteral("failed ") + ours.value(QStringLiteral("error"))));
    }
    fake.kill();
    fake.waitForFinished(10000);
    return 0;
}
