// HTTP client benchmark: the HTTP service's download (plain, compressed, and over TLS) and its
// multipart upload (plain HTTP and HTTPS under a private CA made for the run), beside curl moving
// the same bytes to or from the same server on 127.0.0.1, against two far ends: httpbenchserver, a
// server in C++ that serves curl at the machine's rate, so that a row measures the client and not
// its server, and nginx as it is run in front of real sites (sendfile on, an upload location that
// reads the whole body before it answers). curl's rate from each stands beside the program's, so a
// row whose anchor is slow shows it.
// Each row runs as pairs, the program's transfer and curl's side by side in alternating order
// (A B, B A, ...), so that both meet the same moments of a shared machine; it prints the
// min/median/max of each rate, of the ratio and of the time the program took beyond curl's, the
// load average as the row starts and ends, and the row against its goal. Each transfer of the
// program runs in a fresh process of its own, so its peak memory is that transfer's; a transfer
// (the program's or curl's) that does not end within its time bound is ended and fails its row.
// That transfer is its process's first, with its code and data still to be brought into the
// caches; with --later each child first makes one transfer of the kind to a server of its own,
// so that the row times a transfer of a program that has made one before, as a tray running for
// hours has. Run on demand.

#include "bench/benchoutput.h"
#include "bench/procstatus.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/servicemanager.h"
#include "platform/allocatortuning.h"
#include "platform/datafolder.h"
#include "tools/simulators/deterministicbytes.h"
#include "web/client/curllibrary.h"
#include "web/client/curlmulti.h"
#include "web/client/httpdownloadrequest.h"
#include "web/client/httptruststore.h"
#include "web/server/httpservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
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
// Also the time and the resident size that loading the transfer library took beforehand.
void sayResult(bool ok, double seconds, qint64 idleKb, double loadMs, qint64 loadKb, const QString &error)
{
    say(QStringLiteral("result ok=%1 seconds=%2 idle_kb=%3 peak_kb=%4 after_kb=%5 load_ms=%6 load_kb=%7 error=%8")
            .arg(ok)
            .arg(seconds, 0, 'f', 6)
            .arg(idleKb)
            .arg(procStatusKb("VmHWM:"))
            .arg(procStatusKb("VmRSS:"))
            .arg(loadMs, 0, 'f', 2)
            .arg(loadKb)
            .arg(error));
}

// One transfer in this process: prints seconds, the resident size before it, the peak, and what
// it still holds once the transfer's objects are gone (what the allocator kept of the transfer).
// The service's request for an upload of the file at path to url, or a download from it into path.
ServiceRequest *transferRequest(const QString &kind, const QString &url, const QString &path)
{
    if (kind == QLatin1String("upload")) {
        auto *upload = new HttpUploadRequest;
        upload->setUrl(url);
        upload->setFileName(path);
        upload->setFileVariable(QStringLiteral("file"));
        return upload;
    }
    auto *download = new HttpDownloadRequest;
    download->setUrl(url);
    download->setFileName(path);
    return download;
}

// A server of the child's own on 127.0.0.1 for the transfer that goes before the timed one with
// --later: it reads each request whole, answers it with 1 KiB and closes the connection.
class RehearsalServer : public QTcpServer
{
public:
    RehearsalServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto *request = new QByteArray;
                connect(socket, &QObject::destroyed, [request] { delete request; });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [socket, request] {
                    *request += socket->readAll();
                    const int end = request->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = request->left(end).toLower();
                    const int field = head.indexOf("\r\ncontent-length:");
                    const qint64 length =
                        field < 0 ? 0 : head.mid(field + 17).split('\r').value(0).trimmed().toLongLong();
                    if (request->size() < end + 4 + length)
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1024\r\nConnection: close\r\n\r\n"
                                  + QByteArray(1024, 'r'));
                    socket->disconnectFromHost();
                });
            }
        });
    }
};

// One transfer of the kind, 1 KiB each way, to a server of this process's own over plain HTTP,
// and every object it left gone: what a running program has done before any transfer but its
// first. It goes on a connection of its own, so the timed transfer still makes its own.
bool rehearse(ServiceManager *manager, const QString &kind, const QString &path, const QString &url)
{
    RehearsalServer server;
    FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    const QString rehearsalUrl = QStringLiteral("http://127.0.0.1:%1/rehearsal").arg(server.serverPort());
    const QString file = QFileInfo(path).absolutePath() + QStringLiteral("/rehearsal.bin");
    if (kind == QLatin1String("upload")) {
        QFile body(file);
        if (!body.open(QIODevice::WriteOnly) || body.write(QByteArray(1024, 'u')) != 1024)
            return false;
    }
    ServiceResponse *response = manager->request(transferRequest(kind, rehearsalUrl, file));
    QEventLoop loop;
    QObject::connect(response, &ServiceResponse::finished, &loop, &QEventLoop::quit);
    if (!response->isFinished())
        loop.exec();
    const bool ok = !response->hasError();
    if (!ok)
        std::fprintf(stderr, "the transfer before failed: %s\n", qPrintable(response->errorResult().errorString()));
    response->deleteLater();
    for (int turn = 0; turn < 10; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    QFile::remove(file);
    FerrowSettings::Instance()->setWebServiceHost(QUrl(url).authority());
    return ok;
}

int runOne(const QString &kind, const QString &url, const QString &path, const QString &caPath, bool later)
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
    // The program loads libcurl once, at its first transfer, and keeps it; curl's own figure
    // (time_total) leaves its loading out too. So the library is loaded before the transfer is
    // timed, and what that took is reported beside it: the first transfer of a run pays it.
    const qint64 beforeLoadKb = procStatusKb("VmRSS:");
    QElapsedTimer loading;
    loading.start();
    if (!CurlMulti::instance()) {
        sayResult(false, 0, beforeLoadKb, 0, 0, QStringLiteral("libcurl cannot be loaded"));
        return 1;
    }
    // So is its store of trusted certificates, made at its first HTTPS transfer and kept: made
    // here beforehand too, in the time reported beside the transfer.
    if (QUrl(url).scheme() == QLatin1String("https")) {
        HttpTrustStore *trust = HttpTrustStore::instance();
        X509_STORE *store = trust ? trust->acquire() : nullptr;
        while (trust && !store) {
            QEventLoop ready;
            QObject::connect(trust, &HttpTrustStore::ready, &ready, &QEventLoop::quit);
            ready.exec();
            store = trust->acquire();
        }
        if (store)
            CurlLibrary::instance()->X509_STORE_free(store);
    }
    const double loadMs = loading.nsecsElapsed() / 1e6;
    // The first local time of a process reads the time zone's file; the program has long done
    // so (its log and its service bus stamp everything) when a transfer comes.
    (void)QDateTime::currentDateTime();
    if (later && !rehearse(&manager, kind, path, url)) {
        sayResult(false, 0, beforeLoadKb, 0, 0, QStringLiteral("the transfer before failed"));
        return 1;
    }
    const qint64 idleKb = procStatusKb("VmRSS:");
    ServiceRequest *request = transferRequest(kind, url, path);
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
    sayResult(ok, seconds, idleKb, loadMs, idleKb - beforeLoadKb, errorCode);
    return ok ? 0 : 1;
}


// A process the bench starts that ends with it: the system sends it SIGTERM when the bench goes,
// however the bench ends, so that no far end and no transfer outlives a run that was killed.
class BoundChild : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// How long one transfer may take before it counts as hung: far beyond what a loaded machine needs
// (30 s, and a second more for each 16 MiB), so that only a stalled transfer meets it.
constexpr int TransferBaseLimitMs = 30000;
constexpr qint64 TransferBytesPerLimitSecond = 16 << 20;
// What a killed child is given to go.
constexpr int ChildEndMs = 10000;

int transferLimitMs(qint64 size)
{
    return int(TransferBaseLimitMs + size / TransferBytesPerLimitSecond * 1000);
}

// Ends a child that outlived its bound, by its PID, and waits for it to go.
void endChild(QProcess *child)
{
    child->kill();
    child->waitForFinished(ChildEndMs);
}

// One transfer of the program in a child process: the fields of its result line. A child that does
// not end within limitMs is killed, and its result is a failure that says so.
QMap<QString, QString> runChild(const QStringList &arguments, const QProcessEnvironment &environment, int limitMs)
{
    BoundChild child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QMap<QString, QString> fields;
    if (!child.waitForStarted()) {
        fields.insert(QStringLiteral("error"), QStringLiteral("the child did not start"));
        return fields;
    }
    if (!child.waitForFinished(limitMs)) {
        endChild(&child);
        fields.insert(QStringLiteral("error"), QStringLiteral("no end within %1 s").arg(limitMs / 1000));
        return fields;
    }
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const int at = output.lastIndexOf(QLatin1String("result "));
    if (at < 0) {
        fields.insert(QStringLiteral("error"), QStringLiteral("no result, exit code %1").arg(child.exitCode()));
        return fields;
    }
    for (const QString &pair : output.mid(at + 7).trimmed().split(QLatin1Char(' ')))
        fields.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    return fields;
}

// One run of curl: its own figure for the transfer (time_total: from its name look-up to the end
// of the answer, which leaves out the start of its process as the program's figure leaves out its
// own), or why it failed. --fail makes an HTTP error a failure; --max-time bounds the transfer.
struct CurlRun
{
    double seconds = -1;
    int exitCode = -1;
    QString error;
};

CurlRun runCurl(const QStringList &arguments, int limitMs)
{
    BoundChild curl;
    curl.start(QStringLiteral("curl"),
               QStringList{QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--noproxy"),
                           QStringLiteral("*"), QStringLiteral("--max-time"), QString::number(limitMs / 1000.0),
                           QStringLiteral("-w"), QStringLiteral("%{time_total}")}
                   + arguments);
    CurlRun run;
    if (!curl.waitForStarted()) {
        run.error = QStringLiteral("curl did not start");
        return run;
    }
    if (!curl.waitForFinished(limitMs + ChildEndMs)) {
        endChild(&curl);
        run.error = QStringLiteral("curl: no end within %1 s").arg(limitMs / 1000);
        return run;
    }
    run.exitCode = curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
    bool ok = false;
    const double seconds = curl.readAllStandardOutput().trimmed().toDouble(&ok);
    if (run.exitCode == 0 && ok)
        run.seconds = seconds;
    else
        run.error = QStringLiteral("curl exit %1: %2")
                        .arg(run.exitCode)
                        .arg(QString::fromLocal8Bit(curl.readAllStandardError()).simplified());
    return run;
}

// The 1-minute load average, as /proc/loadavg gives it.
double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// "min/median/max" of the figures, each with the unit after it, with the decimals given or, when
// none are, with those the figures need (small ones, a fixed cost rather than a rate, keep theirs).
QString spread(QList<double> values, const QString &unit, int decimals = -1)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    if (decimals < 0)
        decimals = std::max(std::abs(values.first()), std::abs(values.last())) < 10 ? 3 : 1;
    return QStringLiteral("%1%4 / %2%4 / %3%4")
        .arg(values.first(), 0, 'f', decimals)
        .arg(median(values), 0, 'f', decimals)
        .arg(values.last(), 0, 'f', decimals)
        .arg(unit);
}

// The goals a row is held to: a small transfer at most half a millisecond longer than curl's, a
// large one at 90 % of curl's rate at least, and from 256 MiB on at most 16 MiB resident above
// idle at its peak (medians of the pairs; the peak of all of them).
constexpr qint64 SmallTransferBytes = 64 * 1024;
constexpr double SmallExtraGoalMs = 0.5;
constexpr double RatioGoalPercent = 90;
constexpr qint64 PeakGoalFromBytes = qint64(256) << 20;
constexpr double PeakGoalMiB = 16;

QString goalText(qint64 size, double medianRatio, double medianExtraMs, double peakMiB)
{
    const auto verdict = [](bool met) { return met ? QStringLiteral("met") : QStringLiteral("**not met**"); };
    QStringList parts;
    if (size <= SmallTransferBytes)
        parts
            << QStringLiteral("curl + %1 ms: %2").arg(SmallExtraGoalMs).arg(verdict(medianExtraMs <= SmallExtraGoalMs));
    else
        parts << QStringLiteral("%1 %: %2").arg(RatioGoalPercent).arg(verdict(medianRatio >= RatioGoalPercent));
    if (size >= PeakGoalFromBytes)
        parts << QStringLiteral("peak %1 MiB: %2").arg(PeakGoalMiB).arg(verdict(peakMiB <= PeakGoalMiB));
    return parts.join(QStringLiteral("; "));
}

// nginx as a far end, started and stopped by the bench: its own configuration, pid file, logs and
// temporary folders in a folder of the run's, plain HTTP and TLS on free ports of 127.0.0.1. It
// runs in the foreground as one process, so that the PID the bench holds is all there is to end.
// It serves the files of www/ by sendfile, and /upload reads the whole request body before it
// answers 200 "ok" (the echo module's echo_read_request_body: "return 200" answers at once and
// reads the body only after).
class NginxServer
{
public:
    static constexpr const char *EchoModule = "/usr/lib/nginx/modules/ngx_http_echo_module.so";
    // Past this a body goes to a temporary file, as it does in nginx's default set-up. A buffer of
    // the whole 256 MiB in memory took curl's uploads longer (0.32 s against 0.25 s: the fresh
    // buffer's pages are faulted in for every request).
    static constexpr qint64 BodyBufferBytes = 1 << 20;
    // Room in an upload's body for what multipart puts around the file.
    static constexpr qint64 BodyFramingBytes = 1 << 20;
    static constexpr int StartLimitMs = 10000;
    static constexpr int StartTries = 3;

    NginxServer(const QString &folder, const QString &certificate, const QString &key)
        : m_folder(folder), m_certificate(certificate), m_key(key)
    {
    }
    ~NginxServer() { stop(); }

    // Starts it with room for uploads of largestBody bytes; false, with the reason in error(),
    // when it does not come up.
    bool start(qint64 largestBody)
    {
        QDir().mkpath(filesFolder());
        for (int attempt = 0; attempt < StartTries; ++attempt) {
            const QList<quint16> ports = freePorts();
            if (ports.size() < 2) {
                m_error = QStringLiteral("no free port on 127.0.0.1");
                return false;
            }
            if (!writeConfiguration(ports.at(0), ports.at(1), largestBody)) {
                m_error = QStringLiteral("could not write its configuration");
                return false;
            }
            QString program = QStandardPaths::findExecutable(QStringLiteral("nginx"));
            if (program.isEmpty())
                program = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
            if (program.isEmpty()) {
                m_error = QStringLiteral("nginx is not installed (nginx-light)");
                return false;
            }
            m_process.setProcessChannelMode(QProcess::MergedChannels);
            m_process.start(program,
                            {QStringLiteral("-p"), m_folder, QStringLiteral("-c"), path("nginx.conf"),
                             QStringLiteral("-e"), path("error.log")});
            if (waitUntilListening(ports)) {
                m_plainPort = ports.at(0);
                m_tlsPort = ports.at(1);
                return true;
            }
            // Another process may have taken a port between its choice and nginx's bind: new ports.
            stop();
        }
        QFile log(path("error.log"));
        m_error = QStringLiteral("nginx did not start: %1")
                      .arg(log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()).simplified()
                                                         : QString::fromLocal8Bit(m_process.readAll()).simplified());
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(ChildEndMs))
            endChild(&m_process);
    }

    QString error() const { return m_error; }
    QString base(bool tls) const
    {
        return tls ? QStringLiteral("https://127.0.0.1:%1").arg(m_tlsPort)
                   : QStringLiteral("http://127.0.0.1:%1").arg(m_plainPort);
    }
    QString filesFolder() const { return path("www"); }

private:
    QString path(const char *name) const { return m_folder + QLatin1Char('/') + QLatin1String(name); }

    // Ports the system has free on 127.0.0.1, both held until both are known so that they differ.
    static QList<quint16> freePorts()
    {
        QTcpServer first;
        QTcpServer second;
        if (!first.listen(QHostAddress::LocalHost) || !second.listen(QHostAddress::LocalHost))
            return {};
        return {first.serverPort(), second.serverPort()};
    }

    bool writeConfiguration(quint16 plainPort, quint16 tlsPort, qint64 largestBody) const
    {
        const auto quoted = [this](const char *name) { return QLatin1Char('"') + path(name) + QLatin1Char('"'); };
        const QString text = QStringLiteral("load_module %1;\n").arg(QLatin1String(EchoModule))
            + QStringLiteral("daemon off;\nmaster_process off;\n")
            + QStringLiteral("pid %1;\nerror_log %2 warn;\n").arg(quoted("nginx.pid"), quoted("error.log"))
            + QStringLiteral("events { worker_connections 64; }\nhttp {\n")
            + QStringLiteral("  access_log %1;\n").arg(quoted("access.log"))
            + QStringLiteral("  client_body_temp_path %1;\n  proxy_temp_path %2;\n  fastcgi_temp_path %3;\n"
                             "  uwsgi_temp_path %4;\n  scgi_temp_path %5;\n")
                  .arg(quoted("client_body"), quoted("proxy"), quoted("fastcgi"), quoted("uwsgi"), quoted("scgi"))
            + QStringLiteral("  default_type application/octet-stream;\n  sendfile on;\n  tcp_nopush on;\n")
            + QStringLiteral("  client_max_body_size %1;\n  client_body_buffer_size %2;\n")
                  .arg(largestBody + BodyFramingBytes)
                  .arg(BodyBufferBytes)
            + QStringLiteral("  server {\n    listen 127.0.0.1:%1;\n    listen 127.0.0.1:%2 ssl;\n")
                  .arg(plainPort)
                  .arg(tlsPort)
            + QStringLiteral("    ssl_certificate \"%1\";\n    ssl_certificate_key \"%2\";\n").arg(m_certificate, m_key)
            + QStringLiteral("    root %1;\n").arg(quoted("www"))
            + QStringLiteral("    location = /upload { echo_read_request_body; echo ok; }\n  }\n}\n");
        QFile file(path("nginx.conf"));
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
    }

    // Until both ports take a connection; false when nginx ends first or is not there in time.
    bool waitUntilListening(const QList<quint16> &ports)
    {
        if (!m_process.waitForStarted())
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < StartLimitMs) {
            bool all = true;
            for (const quint16 port : ports) {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                all = all && probe.waitForConnected(StartLimitMs);
            }
            if (all)
                return true;
            // A refused connect comes back at once: the pause is the process's own end, if it comes.
            if (m_process.waitForFinished(ProbePauseMs))
                return false;
        }
        return false;
    }

    static constexpr int ProbePauseMs = 50;
    QString m_folder;
    QString m_certificate;
    QString m_key;
    BoundChild m_process;
    QString m_error;
    quint16 m_plainPort = 0;
    quint16 m_tlsPort = 0;
};

// Whether the upload location at url answers only once the whole body is in: a body that sends
// a KiB less than it announces must get no answer (curl ends at its time-out), and the whole body
// "ok". Empty when it does; what it did when not.
QString checkReadsWholeBody(const QString &url, const QStringList &trust, const QString &folder)
{
    constexpr int SentBytes = 1024;
    constexpr int NoAnswerMs = 2000;
    constexpr int CurlTimedOut = 28;
    const QString body = folder + QStringLiteral("/short-body.bin");
    const QString answer = folder + QStringLiteral("/short-answer.txt");
    QFile file(body);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(SentBytes, 'x')) != SentBytes)
        return QStringLiteral("could not write %1").arg(body);
    file.close();
    const QStringList post = trust
        + QStringList{QStringLiteral("-H"),
                      QStringLiteral("Content-Type: application/octet-stream"),
                      QStringLiteral("--data-binary"),
                      QLatin1Char('@') + body,
                      url,
                      QStringLiteral("-o"),
                      answer};
    const CurlRun cut = runCurl(
        QStringList{QStringLiteral("-H"), QStringLiteral("Content-Length: %1").arg(2 * SentBytes)} + post, NoAnswerMs);
    if (cut.exitCode != CurlTimedOut)
        return QStringLiteral("%1 answered a body cut short (%2)")
            .arg(url, cut.error.isEmpty() ? QStringLiteral("curl exit 0") : cut.error);
    const CurlRun whole = runCurl(post, transferLimitMs(SentBytes));
    QFile answered(answer);
    const QByteArray text = answered.open(QIODevice::ReadOnly) ? answered.readAll().trimmed() : QByteArray();
    if (whole.seconds < 0 || text != "ok")
        return QStringLiteral("%1 did not answer \"ok\" to the whole body (%2)").arg(url, whole.error);
    return QString();
}

// The program's figures and curl's in one row's pairs, and what made the row fail.
struct RowFigures
{
    QList<double> ours;
    QList<double> theirs;
    QList<double> ratios;
    QList<double> extraMs;
    double peakMiB = 0;
    double heldMiB = 0;
    QString failure;
};

// Fills the upload's file (the program sends only a device's files) with size bytes of the
// pattern the servers use.
bool writeUploadFile(const QString &target, qint64 size)
{
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block = DeterministicBytes::served(1 << 20);
    for (qint64 left = size; left > 0; left -= block.size()) {
        const qint64 part = std::min<qint64>(left, block.size());
        if (file.write(block.constData(), part) != part)
            return false;
    }
    // Written back to the disk now, not during the first pair (which it slowed by a third).
    file.flush();
    ::fsync(file.handle());
    return true;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("HTTP client benchmark against httpbenchserver and nginx (needs curl and nginx-light)."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("size"), QStringLiteral("bytes per transfer, a comma-separated list"),
                      QStringLiteral("bytes"), QStringLiteral("1024,16777216,268435456")});
    parser.addOption({QStringLiteral("run"), QStringLiteral("one transfer in this process: download or upload"),
                      QStringLiteral("kind")});
    parser.addOption({QStringLiteral("url"), QStringLiteral("URL of the one transfer"), QStringLiteral("url")});
    parser.addOption({QStringLiteral("path"), QStringLiteral("file of the one transfer"), QStringLiteral("path")});
    parser.addOption({QStringLiteral("ca"), QStringLiteral("a CA the one transfer trusts"), QStringLiteral("pem")});
    parser.addOption({QStringLiteral("pairs"), QStringLiteral("pairs per row (the program and curl)"),
                      QStringLiteral("count"), QStringLiteral("8")});
    parser.addOption({QStringLiteral("servers"), QStringLiteral("the far ends, a comma-separated list: bench,nginx"),
                      QStringLiteral("names"), QStringLiteral("bench,nginx")});
    parser.addOption({QStringLiteral("rows"),
                      QStringLiteral("the rows to run, by kind: download,download-https,download-zlib (bench only),"
                                     "upload,upload-https (all when absent)"),
                      QStringLiteral("kinds")});
    parser.addOption({QStringLiteral("later"),
                      QStringLiteral("time a later transfer of the program's process, not its first: each child "
                                     "makes one transfer of the kind to a server of its own first")});
    parser.process(app);
    const bool later = parser.isSet(QStringLiteral("later"));
    if (parser.isSet(QStringLiteral("run")))
        return runOne(parser.value(QStringLiteral("run")), parser.value(QStringLiteral("url")),
                      parser.value(QStringLiteral("path")), parser.value(QStringLiteral("ca")), later);

    QList<qint64> sizes;
    for (const QString &text : parser.value(QStringLiteral("size")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        sizes << text.toLongLong();
    if (sizes.isEmpty() || *std::min_element(sizes.constBegin(), sizes.constEnd()) <= 0) {
        say(QStringLiteral("--size needs one or more sizes in bytes"));
        return 1;
    }
    const int pairs = std::max(1, parser.value(QStringLiteral("pairs")).toInt());
    const QStringList servers = parser.value(QStringLiteral("servers")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList chosen = parser.value(QStringLiteral("rows")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    say(QStringLiteral("started %1 UTC, load %2")
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), lastMinuteLoad()));
    QTemporaryDir folder;
    if (!folder.isValid() || !makeTestCertificates(folder.path())) {
        say(QStringLiteral("could not make the test certificates with openssl"));
        return 1;
    }
    const QString caPath = folder.filePath(QStringLiteral("ca.pem"));
    const QString certificate = folder.filePath(QStringLiteral("server.pem"));
    const QString key = folder.filePath(QStringLiteral("server.key"));
    const QStringList trust{QStringLiteral("--cacert"), caPath};

    // The bench's own far end, in a process of its own; it ends when its standard input closes.
    BoundChild server;
    QString base;
    QString tlsBase;
    if (servers.contains(QLatin1String("bench"))) {
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QStringLiteral(FERROW_BENCH_SERVER_PATH), {certificate, key});
        QByteArray ports;
        while (ports.count('\n') < 2 && server.waitForReadyRead(30000))
            ports += server.readAllStandardOutput();
        const QList<QByteArray> portLines = ports.split('\n');
        if (portLines.size() < 2) {
            say(QStringLiteral("the bench server did not start"));
            return 1;
        }
        base = QStringLiteral("http://127.0.0.1:%1").arg(portLines.at(0).mid(6).trimmed().toInt());
        tlsBase = QStringLiteral("https://127.0.0.1:%1").arg(portLines.at(1).mid(4).trimmed().toInt());
    }

    // nginx, and the check that its upload location reads the body before it answers; a failure
    // fails every nginx row with its reason.
    NginxServer nginx(folder.filePath(QStringLiteral("nginx")), certificate, key);
    QString nginxFailure;
    if (servers.contains(QLatin1String("nginx"))) {
        if (!nginx.start(*std::max_element(sizes.constBegin(), sizes.constEnd()))) {
            nginxFailure = nginx.error();
        } else {
            for (const bool tls : {false, true}) {
                const QString url = nginx.base(tls) + QStringLiteral("/upload");
                const QString problem =
                    checkReadsWholeBody(url, tls ? trust : QStringList(), folder.filePath(QStringLiteral("nginx")));
                if (!problem.isEmpty() && nginxFailure.isEmpty())
                    nginxFailure = problem;
                say(problem.isEmpty()
                        ? QStringLiteral("nginx: %1 gave no answer to a body a KiB short and \"ok\" to the whole "
                                         "body: it reads the body before it answers")
                              .arg(url)
                        : QStringLiteral("nginx: %1").arg(problem));
            }
        }
        if (!nginxFailure.isEmpty())
            say(QStringLiteral("nginx rows fail: %1").arg(nginxFailure));
    }

    // A data folder of the run's own (the children inherit it): only a device's files are uploaded.
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    // The children trust the CA both ways the program takes one: the default TLS configuration
    // (--ca) and SSL_CERT_FILE; curl by --cacert.
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    childEnvironment.insert(QStringLiteral("SSL_CERT_FILE"), caPath);
    const QString target = DataFolder::esnDataFolder(QStringLiteral("bench")) + QStringLiteral("/target.bin");
    const QString curlTarget = folder.filePath(QStringLiteral("curl.bin"));
    const QString ownDownload = folder.filePath(QStringLiteral("own.bin"));
    const QString nginxFile = nginx.filesFolder() + QStringLiteral("/file.bin");

    const QString header =
        QStringLiteral("| Server | Transfer | Size | Pairs | Load start-end | HttpService MB/s min/median/max "
                       "| curl MB/s min/median/max | Ratio min/median/max | Time beyond curl's ms min/median/max "
                       "| Peak above idle MiB (max) | Held after MiB (max) | Goal | Result |\n"
                       "|---|---|---:|---:|---|---|---|---|---|---:|---:|---|---|");
    say(header);
    QStringList table;
    struct Row
    {
        QString server;
        QString name;
        QString kind;
        QString url;
        QString rowName;
    };
    for (const qint64 size : qAsConst(sizes)) {
        QList<Row> rows;
        if (!base.isEmpty())
            rows += QList<Row>{{QStringLiteral("bench"), QStringLiteral("download, http"), QStringLiteral("download"),
                                base + QStringLiteral("/file?size=%1").arg(size), QStringLiteral("download")},
                               {QStringLiteral("bench"), QStringLiteral("download, https"), QStringLiteral("download"),
                                tlsBase + QStringLiteral("/file?size=%1").arg(size), QStringLiteral("download-https")},
                               {QStringLiteral("bench"), QStringLiteral("download, zlib labelled gzip, inflated"),
                                QStringLiteral("download"), base + QStringLiteral("/file?size=%1&zlib=1").arg(size),
                                QStringLiteral("download-zlib")},
                               {QStringLiteral("bench"), QStringLiteral("upload, multipart, http"),
                                QStringLiteral("upload"), base + QStringLiteral("/sink"), QStringLiteral("upload")},
                               {QStringLiteral("bench"), QStringLiteral("upload, multipart, https"),
                                QStringLiteral("upload"), tlsBase + QStringLiteral("/sink"),
                                QStringLiteral("upload-https")}};
        if (servers.contains(QLatin1String("nginx")))
            rows += QList<Row>{
                {QStringLiteral("nginx"), QStringLiteral("download, http"), QStringLiteral("download"),
                 nginx.base(false) + QStringLiteral("/file.bin"), QStringLiteral("download")},
                {QStringLiteral("nginx"), QStringLiteral("download, https"), QStringLiteral("download"),
                 nginx.base(true) + QStringLiteral("/file.bin"), QStringLiteral("download-https")},
                {QStringLiteral("nginx"), QStringLiteral("upload, multipart, http"), QStringLiteral("upload"),
                 nginx.base(false) + QStringLiteral("/upload"), QStringLiteral("upload")},
                {QStringLiteral("nginx"), QStringLiteral("upload, multipart, https"), QStringLiteral("upload"),
                 nginx.base(true) + QStringLiteral("/upload"), QStringLiteral("upload-https")}};
        // The file an upload sends, made here so that an upload row can run alone; nginx serves
        // the same bytes as its download.
        if (!writeUploadFile(target, size)) {
            say(QStringLiteral("could not write %1").arg(target));
            return 1;
        }
        if (nginxFailure.isEmpty() && servers.contains(QLatin1String("nginx"))) {
            QFile::remove(nginxFile);
            if (::link(QFile::encodeName(target).constData(), QFile::encodeName(nginxFile).constData()) != 0
                && !QFile::copy(target, nginxFile)) {
                say(QStringLiteral("could not place %1").arg(nginxFile));
                return 1;
            }
        }
        const int limitMs = transferLimitMs(size);
        for (const Row &row : qAsConst(rows)) {
            if (!chosen.isEmpty() && !chosen.contains(row.rowName))
                continue;
            const QString &url = row.url;
            const QStringList rowTrust = url.startsWith(QLatin1String("https:")) ? trust : QStringList();
            const bool upload = row.kind == QLatin1String("upload");
            const QString ownTarget = upload ? target : ownDownload;
            QStringList curlArguments = rowTrust;
            if (upload)
                curlArguments << QStringLiteral("-F") << QStringLiteral("file=@") + target << url
                              << QStringLiteral("-o") << QStringLiteral("/dev/null");
            else
                curlArguments << url << QStringLiteral("-o") << curlTarget;
            // curl inflates the compressed row too (its gzip decoder takes a zlib stream).
            if (url.contains(QLatin1String("zlib=1")))
                curlArguments << QStringLiteral("--compressed");
            const QString loadStart = lastMinuteLoad();
            RowFigures figures;
            if (row.server == QLatin1String("nginx"))
                figures.failure = nginxFailure;
            // One uncounted transfer first: the first of a run was the slowest whoever made it (the
            // server's first answer of a size, caches), and it always fell to the program. It is
            // also the check that the far end takes the row's transfer at all.
            if (figures.failure.isEmpty())
                figures.failure = runCurl(curlArguments, limitMs).error;
            QFile::remove(curlTarget);
            int pairsRun = 0;
            for (int pair = 0; pair < pairs && figures.failure.isEmpty(); ++pair) {
                double ownSeconds = -1;
                double curlSeconds = -1;
                double loadMs = 0;
                double loadMiB = 0;
                const auto runOwn = [&] {
                    const QMap<QString, QString> fields =
                        runChild(QStringList{QStringLiteral("--run"), row.kind, QStringLiteral("--url"), url,
                                             QStringLiteral("--path"), ownTarget, QStringLiteral("--ca"), caPath}
                                     + (later ? QStringList{QStringLiteral("--later")} : QStringList()),
                                 childEnvironment, limitMs);
                    if (fields.value(QStringLiteral("ok")) != QLatin1String("1")) {
                        figures.failure = QStringLiteral("the program: ") + fields.value(QStringLiteral("error"));
                        return;
                    }
                    ownSeconds = fields.value(QStringLiteral("seconds")).toDouble();
                    loadMs = fields.value(QStringLiteral("load_ms")).toDouble();
                    loadMiB = fields.value(QStringLiteral("load_kb")).toDouble() / 1024.0;
                    const double idleKb = fields.value(QStringLiteral("idle_kb")).toDouble();
                    figures.heldMiB = std::max(figures.heldMiB,
                                               (fields.value(QStringLiteral("after_kb")).toDouble() - idleKb) / 1024.0);
                    figures.peakMiB = std::max(figures.peakMiB,
                                               (fields.value(QStringLiteral("peak_kb")).toDouble() - idleKb) / 1024.0);
                };
                const auto runCurlOnce = [&] {
                    const CurlRun run = runCurl(curlArguments, limitMs);
                    if (!run.error.isEmpty() && figures.failure.isEmpty())
                        figures.failure = run.error;
                    curlSeconds = run.seconds;
                    QFile::remove(curlTarget);
                };
                if (pair % 2 == 0) {
                    runOwn();
                    runCurlOnce();
                } else {
                    runCurlOnce();
                    runOwn();
                }
                if (!upload)
                    QFile::remove(ownTarget);
                if (ownSeconds <= 0 || curlSeconds <= 0)
                    break;
                ++pairsRun;
                const double mbs = size / 1e6 / ownSeconds;
                const double curlMbs = size / 1e6 / curlSeconds;
                figures.ours << mbs;
                figures.theirs << curlMbs;
                figures.ratios << 100.0 * mbs / curlMbs;
                figures.extraMs << (ownSeconds - curlSeconds) * 1000;
                say(QStringLiteral(
                        "pair %1 %2 %3 %4: HttpService %5 MB/s (%6 ms), curl %7 MB/s (%8 ms); "
                        "libcurl (over HTTPS with its trusted certificates) loaded beforehand in %9 ms, %10 MiB")
                        .arg(pair + 1)
                        .arg(row.server, row.name)
                        .arg(size)
                        .arg(mbs, 0, 'f', 1)
                        .arg(ownSeconds * 1000, 0, 'f', 2)
                        .arg(curlMbs, 0, 'f', 1)
                        .arg(curlSeconds * 1000, 0, 'f', 2)
                        .arg(loadMs, 0, 'f', 2)
                        .arg(loadMiB, 0, 'f', 1));
            }
            const bool failed = !figures.failure.isEmpty();
            const QString line =
                QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 | %11 | %12 | %13 |")
                    .arg(row.server, later ? row.name + QStringLiteral(", a later transfer") : row.name)
                    .arg(size)
                    .arg(pairsRun)
                    .arg(loadStart + QLatin1Char('-') + lastMinuteLoad())
                    .arg(spread(figures.ours, QString()), spread(figures.theirs, QString()),
                         spread(figures.ratios, QStringLiteral("%")), spread(figures.extraMs, QString(), 2))
                    .arg(figures.peakMiB, 0, 'f', 1)
                    .arg(figures.heldMiB, 0, 'f', 1)
                    .arg(failed ? QStringLiteral("-")
                                : goalText(size, median(figures.ratios), median(figures.extraMs), figures.peakMiB),
                         failed ? QStringLiteral("failed: ") + figures.failure : QStringLiteral("ok"));
            say(line);
            table << line;
        }
    }
    nginx.stop();
    // Its standard input closed, the bench server ends; the kill is for one that does not.
    if (server.state() != QProcess::NotRunning) {
        server.closeWriteChannel();
        if (!server.waitForFinished(ChildEndMs))
            endChild(&server);
    }
    say(QStringLiteral("\nended %1 UTC, load %2; the rows together:\n")
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), lastMinuteLoad()));
    say(header);
    for (const QString &line : qAsConst(table))
        say(line);
    return 0;
}
