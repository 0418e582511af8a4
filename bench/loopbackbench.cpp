// Loopback server benchmark: wrk against "device/list?callback=cb" of the program's own HTTP
// service, beside a bare Qt responder that sends the same bytes, at 16, 64 and 256 connections,
// with the machine idle and during a TCP transfer of the transfer benchmark. Run on demand.

#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "web/applicationservice.h"
#include "web/httpserverresponse.h"
#include "web/httpservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {
const QByteArray BareBody = "cb([]);";

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The least a Qt program can do: read up to the blank line, write the same reply as the
// service, close. No limits, no thread, no routing.
class BareResponder : public QObject
{
    Q_OBJECT
public:
    bool listen(quint16 port)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
                    socket->setProperty("buffer", buffer);
                    if (!buffer.contains("\r\n\r\n"))
                        return;
                    socket->write(HttpServerResponse::head("HTTP/1.1", "200 OK", "application/javascript", BareBody.size())
                                  + BareBody);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server.listen(QHostAddress(QHostAddress::LocalHost), port);
    }

private:
    QTcpServer m_server;
};

struct WrkResult
{
    double requestsPerSecond = 0;
    QString p50;
    QString p99;
    QString errors;
    bool ok = false;
};

WrkResult runWrk(quint16 port, int connections, int seconds)
{
    QProcess wrk;
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    wrk.start(QStringLiteral("wrk"), {QStringLiteral("-t4"), QStringLiteral("-c%1").arg(connections),
                                      QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--latency"),
                                      QStringLiteral("http://127.0.0.1:%1/device/list?callback=cb").arg(port)});
    WrkResult result;
    if (!wrk.waitForFinished(seconds * 1000 + 60000))
        return result;
    const QString text = QString::fromUtf8(wrk.readAll());
    const QRegularExpressionMatch rate = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(text);
    const QRegularExpressionMatch p50 = QRegularExpression(QStringLiteral("\\s50%\\s+(\\S+)")).match(text);
    const QRegularExpressionMatch p99 = QRegularExpression(QStringLiteral("\\s99%\\s+(\\S+)")).match(text);
    const QRegularExpressionMatch socketErrors = QRegularExpression(QStringLiteral("Socket errors: ([^\\n]+)")).match(text);
    const QRegularExpressionMatch non2xx = QRegularExpression(QStringLiteral("Non-2xx or 3xx responses: (\\d+)")).match(text);
    result.ok = rate.hasMatch();
    result.requestsPerSecond = rate.captured(1).toDouble();
    result.p50 = p50.captured(1);
    result.p99 = p99.captured(1);
    QStringList errors;
    if (socketErrors.hasMatch())
        errors << socketErrors.captured(1).trimmed();
    if (non2xx.hasMatch())
        errors << QStringLiteral("non-2xx %1").arg(non2xx.captured(1));
    result.errors = errors.isEmpty() ? QStringLiteral("none") : errors.join(QStringLiteral("; "));
    if (!result.ok)
        result.errors = text.trimmed().left(200);
    return result;
}

// A server of either kind in a process of its own, so wrk, the server and the transfer each
// have their own process as they would on a user's machine.
class ServerProcess
{
public:
    ServerProcess(const QString &kind, quint16 port)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--serve"), kind, QStringLiteral("--port"), QString::number(port)});
        QElapsedTimer timer;
        timer.start();
        while (!m_output.contains("listening") && timer.elapsed() < 20000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            m_output += m_process.readAllStandardOutput();
        }
    }
    ~ServerProcess()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    bool isListening() const { return m_output.contains("listening"); }

private:
    QProcess m_process;
    QByteArray m_output;
};

// The transfer benchmark's TCP XMODEM send, run again and again while the load lasts.
class BackgroundTransfer
{
public:
    explicit BackgroundTransfer(const QString &transferBench) : m_path(transferBench) { restart(); }
    ~BackgroundTransfer()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    void keepGoing()
    {
        if (m_process.state() == QProcess::NotRunning)
            restart();
    }

private:
    void restart()
    {
        m_process.start(m_path, {QStringLiteral("--run"), QStringLiteral("XMODEM-1K send, tcp"), QStringLiteral("--size"),
                                 QStringLiteral("52428800")});
        m_process.waitForStarted(10000);
    }
    QString m_path;
    QProcess m_process;
};

int serve(const QString &kind, quint16 port)
{
    if (kind == QLatin1String("bare")) {
        BareResponder responder;
        if (!responder.listen(port))
            return 1;
        say(QStringLiteral("listening"));
        return QCoreApplication::exec();
    }
    FerrowSettings::Instance()->setHttpServerEnabled(true);
    HttpService::setServerPort(port);
    ServiceManager manager;
    auto *http = new HttpService(&manager);
    manager.registerService(http);
    manager.registerService(new ApplicationService(&manager));
    if (!http->isListening())
        return 1;
    say(QStringLiteral("listening"));
    return QCoreApplication::exec();
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ErrorProvider errors;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback HTTP server benchmark (needs wrk)."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("serve"), QStringLiteral("serve as \"web\" or \"bare\" in this process"), QStringLiteral("kind")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("port to serve on"), QStringLiteral("port"), QStringLiteral("53099")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("seconds per wrk run"), QStringLiteral("seconds"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("transfer-bench"), QStringLiteral("path of ferrowbench"), QStringLiteral("path")});
    parser.process(app);
    const quint16 port = quint16(parser.value(QStringLiteral("port")).toUInt());
    if (parser.isSet(QStringLiteral("serve"))) {
        // Logging every refused or closed connection would measure the console.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return serve(parser.value(QStringLiteral("serve")), port);
    }

#ifdef FERROW_TRANSFER_BENCH_PATH
    const QString transferBench = parser.value(QStringLiteral("transfer-bench")).isEmpty()
                                      ? QStringLiteral(FERROW_TRANSFER_BENCH_PATH)
                                      : parser.value(QStringLiteral("transfer-bench"));
#else
    const QString transferBench = parser.value(QStringLiteral("transfer-bench"));
#endif
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    say(QStringLiteral("| Load | Connections | Server | Requests/s | Ratio to bare | p50 | p99 | Errors |"));
    say(QStringLiteral("|---|---:|---|---:|---:|---:|---:|---|"));
    for (const bool duringTransfer : {false, true}) {
        for (const int connections : {16, 64, 256}) {
            QMap<QString, WrkResult> results;
            for (const QString &kind : {QStringLiteral("bare"), QStringLiteral("web")}) {
                ServerProcess server(kind, port);
                if (!server.isListening()) {
                    say(QStringLiteral("| %1 | %2 | %3 | | | | | did not listen on %4 |")
                            .arg(duringTransfer ? QStringLiteral("transfer") : QStringLiteral("idle"))
                            .arg(connections)
                            .arg(kind)
                            .arg(port));
                    continue;
                }
                std::unique_ptr<BackgroundTransfer> transfer;
                if (duringTransfer)
                    transfer.reset(new BackgroundTransfer(transferBench));
                results[kind] = runWrk(port, connections, seconds);
            }
            for (const QString &kind : {QStringLiteral("bare"), QStringLiteral("web")}) {
                const WrkResult &r = results.value(kind);
                const double bare = results.value(QStringLiteral("bare")).requestsPerSecond;
                say(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
                        .arg(duringTransfer ? QStringLiteral("during a TCP transfer") : QStringLiteral("idle"))
                        .arg(connections)
                        .arg(kind == QLatin1String("web") ? QStringLiteral("HttpService") : QStringLiteral("bare Qt"))
                        .arg(r.requestsPerSecond, 0, 'f', 0)
                        .arg(bare > 0 ? QStringLiteral("%1%").arg(100.0 * r.requestsPerSecond / bare, 0, 'f', 1) : QString())
                        .arg(r.p50, r.p99, r.errors));
            }
        }
    }
    return 0;
}

#include "loopbackbench.moc"
