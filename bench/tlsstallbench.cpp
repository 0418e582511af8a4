// TLS trust stall benchmark: the longest the GUI thread's event loop goes without a turn during a
// process's first HTTPS download, with SSL_CERT_DIR naming a hashed folder where the server's
// root is filed last behind --decoys roots of the same subject (the same hash, another key). A
// 1 ms timer on the program's thread measures the gaps between its turns; the server (127.0.0.1,
// a certificate of its own under that root) runs in a thread of its own, and libcurl is loaded
// before the download is timed (what it took is printed beside it, and so is the web service's
// start, which adopts the folder for the network layer). Each run is a fresh process, as only a
// process's first connection reads the trust; min / median / max of the runs, the load average
// as the runs start and end. With --system the folder is the system's own (no SSL_CERT_DIR) and
// the server's root comes from SSL_CERT_FILE alone: what a first HTTPS download costs where
// nobody filed decoys. Run on demand, on a build without sanitizers.
//
//   tlsstallbench [--runs N] [--decoys N] [--system]

#include "bench/benchoutput.h"
#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "tools/simulators/certificateforge.h"
#include "web/client/curlmulti.h"
#include "web/client/httpdownloadrequest.h"
#include "web/server/httpservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {
const int BodyBytes = 1024;

// Answers every GET with BodyBytes bytes, encrypting with the certificate and key in `folder`.
class AnswerServer : public QTcpServer
{
public:
    explicit AnswerServer(const QString &folder)
    {
        QFile certificate(folder + QStringLiteral("/server.pem"));
        QFile key(folder + QStringLiteral("/server.key"));
        if (certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            m_certificate = QSslCertificate(certificate.readAll());
            m_key = QSslKey(key.readAll(), QSsl::Ec);
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        socket->startServerEncryption();
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, socket, [socket] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(BodyBytes) + "\r\n\r\n"
                          + QByteArray(BodyBytes, 'x'));
        });
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// The server's own thread, so that its handshake is not the program's.
class ServerThread : public QThread
{
public:
    explicit ServerThread(const QString &folder) : m_folder(folder) { }
    quint16 port() const { return m_port; }
    void waitListening() { m_listening.acquire(); }

protected:
    void run() override
    {
        AnswerServer server(m_folder);
        server.listen(QHostAddress::LocalHost);
        m_port = server.serverPort();
        m_listening.release();
        exec();
    }

private:
    QString m_folder;
    quint16 m_port = 0;
    QSemaphore m_listening;
};

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

// One run: the process's first HTTPS download. Prints "gap <ms> total <ms> load <ms> start <ms>
// ok <0|1>".
int runChild(const QString &folder)
{
    ServerThread server(folder);
    server.start();
    server.waitListening();
    FerrowSettings::Instance()->setHttpServerEnabled(false);
    FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(server.port()));
    QElapsedTimer phase;
    phase.start();
    ServiceManager manager;
    manager.registerService(new HttpService(&manager));
    const double startMs = phase.nsecsElapsed() / 1e6;
    phase.restart();
    if (!CurlMulti::instance())
        return 2;
    const double loadMs = phase.nsecsElapsed() / 1e6;

    auto *download = new HttpDownloadRequest;
    download->setUrl(QStringLiteral("https://127.0.0.1:%1/course.bin").arg(server.port()));
    QTemporaryDir target;
    download->setFileName(target.filePath(QStringLiteral("course.bin")));
    QElapsedTimer sinceTurn;
    qint64 longestNs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
        sinceTurn.restart();
    });
    QElapsedTimer total;
    total.start();
    sinceTurn.start();
    ticker.start();
    ServiceResponse *response = manager.request(download);
    QEventLoop loop;
    QObject::connect(response, &ServiceResponse::finished, &loop, &QEventLoop::quit);
    if (!response->isFinished())
        loop.exec();
    longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
    ticker.stop();
    const bool ok = !response->hasError();
    if (!ok)
        std::fprintf(stderr, "the download failed: %s\n", qPrintable(response->errorResult().errorString()));
    say(QStringLiteral("gap %1 total %2 load %3 start %4 ok %5")
            .arg(longestNs / 1e6, 0, 'f', 2)
            .arg(total.nsecsElapsed() / 1e6, 0, 'f', 2)
            .arg(loadMs, 0, 'f', 2)
            .arg(startMs, 0, 'f', 2)
            .arg(ok ? 1 : 0));
    server.quit();
    server.wait();
    return ok ? 0 : 1;
}

QString spread(QVector<double> values)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 / %2 / %3")
        .arg(values.first(), 0, 'f', 1)
        .arg(values.at(values.size() / 2), 0, 'f', 1)
        .arg(values.last(), 0, 'f', 1);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The program's log lines, unless asked for (FERROW_BENCH_LOG=1).
    if (qgetenv("FERROW_BENCH_LOG") != "1")
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs (fresh processes)."),
                                        QStringLiteral("N"), QStringLiteral("7"));
    const QCommandLineOption decoysOption(QStringLiteral("decoys"),
                                          QStringLiteral("Look-alike roots filed before the real one."),
                                          QStringLiteral("N"), QStringLiteral("999"));
    const QCommandLineOption childOption(QStringLiteral("child"), QStringLiteral("One run, with this folder."),
                                         QStringLiteral("folder"));
    const QCommandLineOption systemOption(QStringLiteral("system"),
                                          QStringLiteral("The system's folder, the root in SSL_CERT_FILE."));
    parser.addOptions({runsOption, decoysOption, childOption, systemOption});
    parser.process(application);
    if (parser.isSet(childOption))
        return runChild(parser.value(childOption));

    QTemporaryDir folder;
    const QByteArray name = "Stall Bench Root";
    const CertificateForge::Issued root = CertificateForge::authority(name);
    const CertificateForge::Issued serverCertificate = CertificateForge::server(root);
    const QByteArray hash = CertificateForge::subjectHash(root.certificate);
    QList<QByteArray> hashed = CertificateForge::decoys(name, parser.value(decoysOption).toInt());
    hashed.append(root.certificate);
    const QDir store(folder.filePath(QStringLiteral("store")));
    store.mkpath(QStringLiteral("."));
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    for (int number = 0; number < hashed.size(); ++number) {
        if (!write(store.filePath(QStringLiteral("%1.%2").arg(QString::fromLatin1(hash)).arg(number)),
                   hashed.at(number)))
            return 1;
    }
    if (!write(folder.filePath(QStringLiteral("root.pem")), root.certificate)
        || !write(folder.filePath(QStringLiteral("server.pem")), serverCertificate.certificate)
        || !write(folder.filePath(QStringLiteral("server.key")), serverCertificate.key))
        return 1;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("SSL_CERT_DIR"));
    environment.remove(QStringLiteral("SSL_CERT_FILE"));
    if (parser.isSet(systemOption)) {
        say(QStringLiteral("First HTTPS download of %1 bytes, the system's CA folder, the root in SSL_CERT_FILE")
                .arg(BodyBytes));
        environment.insert(QStringLiteral("SSL_CERT_FILE"), folder.filePath(QStringLiteral("root.pem")));
    } else {
        say(QStringLiteral("First HTTPS download of %1 bytes, SSL_CERT_DIR with %2 roots under hash %3 (the real "
                           "one last)")
                .arg(BodyBytes)
                .arg(hashed.size())
                .arg(QString::fromLatin1(hash)));
        environment.insert(QStringLiteral("SSL_CERT_DIR"), store.path());
    }
    const double loadBefore = loadAverage();
    QVector<double> gaps, totals, loads, starts;
    int failed = 0;
    for (int run = 0; run < parser.value(runsOption).toInt(); ++run) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), folder.path()});
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        say(QStringLiteral("run %1: %2").arg(run + 1).arg(QString::fromLatin1(fields.join(' '))));
        if (child.exitCode() != 0 || fields.size() < 10) {
            ++failed;
            continue;
        }
        gaps << fields.at(1).toDouble();
        totals << fields.at(3).toDouble();
        loads << fields.at(5).toDouble();
        starts << fields.at(7).toDouble();
    }
    say(QStringLiteral("longest gap of the GUI thread, ms (min / median / max): %1").arg(spread(gaps)));
    say(QStringLiteral("download from request to finish, ms: %1").arg(spread(totals)));
    say(QStringLiteral("libcurl's loading before it, ms: %1").arg(spread(loads)));
    say(QStringLiteral("the web service's start (adopts SSL_CERT_DIR), ms: %1").arg(spread(starts)));
    say(QStringLiteral("load average %1 - %2, %3 of %4 runs failed")
            .arg(loadBefore, 0, 'f', 2)
            .arg(loadAverage(), 0, 'f', 2)
            .arg(failed)
            .arg(parser.value(runsOption).toInt()));
    return failed == 0 ? 0 : 1;
}
