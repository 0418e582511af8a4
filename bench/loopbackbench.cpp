// Loopback server benchmark: wrk against "device/list?callback=cb" of the program's own HTTP
// service, beside a bare Qt responder that sends the same bytes, at 16, 64 and 256 connections,
// with the machine idle and during a TCP transfer of the transfer benchmark. The two servers run
// side by side and are asked in turn (bare, program, program, bare), and each figure is given as
// min / median / max over the runs, ratios over the pairs. The bench waits in its event loop while
// wrk runs, so it hears at once when the background transfer ends and starts the next; each row
// says for what share of wrk's time a transfer was under way. Run on demand.

#include "bench/benchoutput.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "web/server/applicationservice.h"
#include "web/server/httpreplyhead.h"
#include "web/server/httpservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

#include <sys/prctl.h>
#include <sys/wait.h>

namespace {
const QByteArray BareBody = "cb([]);";
// The transfer run writes its 50 MB file and starts its device simulator before it begins: on a
// loaded machine that can take seconds.
constexpr int TransferStartLimitMs = 60000;

// One clock for the wrk runs and the background transfer's spans, so they can be compared.
QElapsedTimer &benchClock()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock;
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
                    socket->write(httpReplyHead("HTTP/1.1", "200 OK", "application/javascript", BareBody.size())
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
    // When wrk ran, on benchClock(), in ms.
    qint64 startedMs = 0;
    qint64 endedMs = 0;
    double requestsPerSecond = 0;
    // Latencies in microseconds; negative when wrk did not print them.
    double p50 = -1;
    double p99 = -1;
    QString errors;
    bool ok = false;
};

// wrk prints latencies as "812.00us", "2.33ms" or "1.02s".
double microseconds(const QString &text)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^([0-9.]+)(us|ms|s)$")).match(text);
    if (!match.hasMatch())
        return -1;
    const double value = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    return unit == QLatin1String("us") ? value : unit == QLatin1String("ms") ? value * 1000 : value * 1000000;
}

// Waits in the event loop (so that the other children's ends and output are heard meanwhile)
// until the process has finished or `ms` have passed; true when it finished.
bool waitInEventLoop(QProcess &process, int ms)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop, &process](QProcess::ProcessError) {
        if (process.state() == QProcess::NotRunning)
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return process.state() == QProcess::NotRunning;
}

WrkResult runWrk(quint16 port, int connections, int seconds)
{
    QProcess wrk;
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    WrkResult result;
    result.startedMs = benchClock().elapsed();
    wrk.start(QStringLiteral("wrk"),
              {QStringLiteral("-t4"), QStringLiteral("-c%1").arg(connections), QStringLiteral("-d%1s").arg(seconds),
               QStringLiteral("--latency"), QStringLiteral("http://127.0.0.1:%1/device/list?callback=cb").arg(port)});
    const bool finished = waitInEventLoop(wrk, seconds * 1000 + 60000);
    result.endedMs = benchClock().elapsed();
    if (!finished) {
        wrk.terminate();
        if (!wrk.waitForFinished(10000)) {
            wrk.kill();
            wrk.waitForFinished(10000);
        }
        result.errors = QStringLiteral("wrk did not finish");
        return result;
    }
    const QString text = QString::fromUtf8(wrk.readAll());
    const QRegularExpressionMatch rate = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(text);
    const QRegularExpressionMatch p50 = QRegularExpression(QStringLiteral("\\s50%\\s+(\\S+)")).match(text);
    const QRegularExpressionMatch p99 = QRegularExpression(QStringLiteral("\\s99%\\s+(\\S+)")).match(text);
    const QRegularExpressionMatch socketErrors =
        QRegularExpression(QStringLiteral("Socket errors: ([^\\n]+)")).match(text);
    const QRegularExpressionMatch non2xx =
        QRegularExpression(QStringLiteral("Non-2xx or 3xx responses: (\\d+)")).match(text);
    result.ok = rate.hasMatch();
    result.requestsPerSecond = rate.captured(1).toDouble();
    result.p50 = microseconds(p50.captured(1));
    result.p99 = microseconds(p99.captured(1));
    QStringList errors;
    if (socketErrors.hasMatch())
        errors << socketErrors.captured(1).trimmed();
    if (non2xx.hasMatch())
        errors << QStringLiteral("non-2xx %1").arg(non2xx.captured(1));
    result.errors = errors.join(QStringLiteral("; "));
    if (!result.ok)
        result.errors = text.trimmed().left(200);
    return result;
}

// Ends a child: asks it to stop, and only forces it when it does not within the time.
void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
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
        while (!m_output.contains("listening") && timer.elapsed() < 20000
               && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            m_output += m_process.readAllStandardOutput();
        }
    }
    ~ServerProcess() { endProcess(m_process); }
    bool isListening() const { return m_output.contains("listening"); }

private:
    QProcess m_process;
    QByteArray m_output;
};

// The processes below this one, children first: the transfer's device simulator is a child of
// the transfer run.
QList<pid_t> descendantsOf(pid_t pid)
{
    QList<pid_t> found;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &child : children.readAll().split(' ')) {
        const pid_t childPid = pid_t(child.trimmed().toInt());
        if (childPid <= 0)
            continue;
        found += descendantsOf(childPid);
        found << childPid;
    }
    return found;
}

// Ends a run of the transfer benchmark: the run first (the simulator may not outlive the run that
// watches it), then whatever it had started. This process adopts what the run leaves (a child
// subreaper, set in main), so the device simulator is ended and reaped here, by its own PID.
void endTransferRun(QProcess &process)
{
    const QList<pid_t> left =
        process.state() == QProcess::NotRunning ? QList<pid_t>() : descendantsOf(pid_t(process.processId()));
    endProcess(process);
    for (const pid_t pid : left) {
        ::kill(pid, SIGTERM);
        QElapsedTimer timer;
        timer.start();
        while (::waitpid(pid, nullptr, WNOHANG) == 0 && timer.elapsed() < 10000)
            QThread::msleep(20);
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

// The transfer benchmark's TCP XMODEM send, run again and again while the load lasts. A run
// writes its 50 MB file and starts its device simulator before its transfer begins, which takes
// a while on a loaded machine, so the next run is always prepared beside the current one and told
// to begin the moment the current transfer ends. The bench waits for wrk in its event loop, so it
// hears of that end at once. The runs say when their transfers begin and end; the spans are kept,
// to tell how much of each wrk run had a transfer beside it. The runs' temporary folders go in a
// folder of this benchmark's own, removed at the end.
class BackgroundTransfer : public QObject
{
public:
    explicit BackgroundTransfer(const QString &transferBench) : m_path(transferBench)
    {
        m_current = prepareRun();
        m_next = prepareRun();
    }
    ~BackgroundTransfer() override
    {
        // Nothing is prepared again while the runs are ended.
        for (Run *run : qAsConst(m_runs))
            run->process.disconnect(this);
        for (Run *run : qAsConst(m_runs))
            endTransferRun(run->process);
        qDeleteAll(m_runs);
        m_temporary.remove();
    }

    // Waits in the event loop until a transfer is under way; false when none is within `ms`.
    bool waitUntilUnderWay(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!isUnderWay() && m_current && timer.elapsed() < ms) {
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return isUnderWay();
    }

    // The share of [from, to] (benchClock() ms) during which a transfer was under way.
    double shareUnderWay(qint64 from, qint64 to) const
    {
        if (to <= from)
            return 0;
        qint64 covered = 0;
        for (const Span &span : m_spans) {
            const qint64 spanEnd = span.endMs < 0 ? to : span.endMs;
            covered += qMax<qint64>(0, qMin(to, spanEnd) - qMax(from, span.beganMs));
        }
        return double(covered) / double(to - from);
    }
    int succeeded() const { return m_succeeded; }
    int failed() const { return m_failed; }

private:
    struct Run
    {
        QProcess process;
        QByteArray output;
        bool ready = false;
        bool told = false;
        bool began = false;
        bool ended = false;
        bool resultOk = false;
    };
    struct Span
    {
        qint64 beganMs = 0;
        qint64 endMs = -1;
    };

    bool isUnderWay() const { return !m_spans.isEmpty() && m_spans.last().endMs < 0; }

    Run *prepareRun()
    {
        // A run that cannot start or fails before its transfer begins would otherwise be
        // replaced for ever.
        if (m_failedBeforeBeginning >= MaxFailuresBeforeBeginning)
            return nullptr;
        auto *run = new Run;
        m_runs << run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), m_temporary.path());
        run->process.setProcessEnvironment(environment);
        run->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&run->process, &QProcess::readyReadStandardOutput, this, [this, run] { readOutput(run); });
        connect(&run->process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                [this, run] { runFinished(run); });
        connect(
            &run->process, &QProcess::errorOccurred, this,
            [this, run](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    runFinished(run);
            },
            Qt::QueuedConnection);
        run->process.start(m_path,
                           {QStringLiteral("--run"), QStringLiteral("XMODEM-1K send, tcp"), QStringLiteral("--size"),
                            QStringLiteral("52428800"), QStringLiteral("--begin-on-input")});
        return run;
    }

    void tellCurrentToBegin()
    {
        if (m_current && m_current->ready && !m_current->told) {
            m_current->told = true;
            m_current->process.write("begin\n");
        }
    }

    void readOutput(Run *run)
    {
        run->output += run->process.readAllStandardOutput();
        int newline;
        while ((newline = run->output.indexOf('\n')) >= 0) {
            const QByteArray line = run->output.left(newline).trimmed();
            run->output.remove(0, newline + 1);
            if (line == "ready") {
                run->ready = true;
                tellCurrentToBegin();
            } else if (line == "transfer began") {
                run->began = true;
                m_spans << Span{benchClock().elapsed(), -1};
            } else if (line == "transfer ended") {
                transferEnded(run);
            } else if (line.startsWith("result ")) {
                run->resultOk = line.contains(" ok=1 ");
            }
        }
    }

    // The current run's transfer is over (or the run is, without one): the prepared run begins
    // and another is prepared.
    void transferEnded(Run *run)
    {
        if (run->ended)
            return;
        run->ended = true;
        if (run->began && isUnderWay())
            m_spans.last().endMs = benchClock().elapsed();
        if (run != m_current)
            return;
        m_current = m_next;
        m_next = prepareRun();
        tellCurrentToBegin();
    }

    void runFinished(Run *run)
    {
        run->process.disconnect(this);
        readOutput(run);
        if (run->resultOk)
            ++m_succeeded;
        else
            ++m_failed;
        if (!run->began)
            ++m_failedBeforeBeginning;
        if (run == m_current)
            transferEnded(run);
        if (run == m_next) // it failed while waiting: prepare another
            m_next = prepareRun();
    }

    QString m_path;
    QTemporaryDir m_temporary;
    static constexpr int MaxFailuresBeforeBeginning = 3;
    // Every run started, ended or not: the ended ones are deleted with the rest at the end.
    QList<Run *> m_runs;
    Run *m_current = nullptr;
    Run *m_next = nullptr;
    int m_failedBeforeBeginning = 0;
    QList<Span> m_spans;
    int m_succeeded = 0;
    int m_failed = 0;
};

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

struct Spread
{
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread spreadOf(QList<double> values)
{
    Spread spread;
    if (values.isEmpty())
        return spread;
    std::sort(values.begin(), values.end());
    spread.min = values.first();
    spread.max = values.last();
    const int n = values.size();
    spread.median = n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
    return spread;
}

QString format(const Spread &spread, int decimals, const QString &suffix = QString())
{
    return QStringLiteral("%1 / %2 / %3%4")
        .arg(spread.min, 0, 'f', decimals)
        .arg(spread.median, 0, 'f', decimals)
        .arg(spread.max, 0, 'f', decimals)
        .arg(suffix);
}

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
    parser.addOption({QStringLiteral("serve"), QStringLiteral("serve as \"web\" or \"bare\" in this process"),
                      QStringLiteral("kind")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("port of the bare responder; the program's is the next"),
                      QStringLiteral("port"), QStringLiteral("53099")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("seconds per wrk run"), QStringLiteral("seconds"),
                      QStringLiteral("5")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("rounds of bare, web, web, bare (two pairs each)"),
                      QStringLiteral("rounds"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("connections"), QStringLiteral("comma-separated connection counts"),
                      QStringLiteral("list"), QStringLiteral("16,64,256")});
    parser.addOption({QStringLiteral("idle-only"), QStringLiteral("leave out the rows during a TCP transfer")});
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
    // The transfer run's device simulator comes to this process when the run ends, to be reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    const int rounds = qMax(1, parser.value(QStringLiteral("rounds")).toInt());
    QList<int> connectionCounts;
    for (const QString &count : parser.value(QStringLiteral("connections")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        connectionCounts << count.toInt();
    QList<bool> loads{false};
    if (!parser.isSet(QStringLiteral("idle-only")))
        loads << true;

    // Both servers stay up side by side; wrk asks one at a time, in the order A B B A, so both
    // meet the machine's load of the same minutes.
    const quint16 barePort = port;
    const quint16 webPort = quint16(port + 1);
    ServerProcess bare(QStringLiteral("bare"), barePort);
    ServerProcess web(QStringLiteral("web"), webPort);
    if (!bare.isListening() || !web.isListening()) {
        say(QStringLiteral("a server did not listen on %1 or %2").arg(barePort).arg(webPort));
        return 1;
    }
    say(QStringLiteral("%1 rounds of bare, HttpService, HttpService, bare; %2 s a run; load average at start %3")
            .arg(rounds)
            .arg(seconds)
            .arg(loadAverage()));
    say(QString());
    say(QStringLiteral(
        "| Load | Connections | Server | Requests/s min / median / max | Ratio to bare min / median / max | p50 ms min "
        "/ median / max | p50 ratio min / median / max | p99 ms median | Errors | Transfer under way, % of each run "
        "min / "
        "median / max | Load average |"));
    say(QStringLiteral("|---|---:|---|---:|---:|---:|---:|---:|---|---|---|"));
    for (const bool duringTransfer : qAsConst(loads)) {
        for (const int connections : qAsConst(connectionCounts)) {
            const QString loadAtStart = loadAverage();
            std::unique_ptr<BackgroundTransfer> transfer;
            if (duringTransfer) {
                transfer.reset(new BackgroundTransfer(transferBench));
                if (!transfer->waitUntilUnderWay(TransferStartLimitMs)) {
                    say(QStringLiteral("the background transfer (%1) did not begin").arg(transferBench));
                    return 1;
                }
            }
            QList<WrkResult> bareRuns;
            QList<WrkResult> webRuns;
            QList<double> rateRatios;
            QList<double> p50Ratios;
            for (int round = 0; round < rounds; ++round) {
                for (const bool webFirst : {false, true}) {
                    WrkResult pair[2];
                    for (int i = 0; i < 2; ++i) {
                        const bool isWeb = (i == 0) == webFirst;
                        // A run starts with a transfer under way; one that ends during the run is
                        // followed by the next at once, and the gap shows in the row's share.
                        if (transfer)
                            transfer->waitUntilUnderWay(TransferStartLimitMs);
                        pair[isWeb ? 1 : 0] = runWrk(isWeb ? webPort : barePort, connections, seconds);
                    }
                    bareRuns << pair[0];
                    webRuns << pair[1];
                    if (pair[0].requestsPerSecond > 0)
                        rateRatios << pair[1].requestsPerSecond / pair[0].requestsPerSecond;
                    if (pair[0].p50 > 0 && pair[1].p50 > 0)
                        p50Ratios << pair[1].p50 / pair[0].p50;
                }
            }
            QList<double> shares[2];
            QString transfers;
            if (transfer) {
                for (const bool isWeb : {false, true}) {
                    for (const WrkResult &run : isWeb ? webRuns : bareRuns)
                        shares[isWeb] << 100.0 * transfer->shareUnderWay(run.startedMs, run.endedMs);
                }
                transfers = QStringLiteral(" (%1 transfers ended, %2 failed)")
                                .arg(transfer->succeeded() + transfer->failed())
                                .arg(transfer->failed());
            }
            transfer.reset();
            const QString loadText = QStringLiteral("%1 → %2").arg(loadAtStart, loadAverage());
            for (const bool isWeb : {false, true}) {
                const QList<WrkResult> &runs = isWeb ? webRuns : bareRuns;
                QList<double> rates;
                QList<double> p50s;
                QList<double> p99s;
                QStringList errors;
                for (const WrkResult &run : runs) {
                    rates << run.requestsPerSecond;
                    if (run.p50 >= 0)
                        p50s << run.p50 / 1000;
                    if (run.p99 >= 0)
                        p99s << run.p99 / 1000;
                    if (!run.errors.isEmpty())
                        errors << run.errors;
                }
                errors.removeDuplicates();
                say(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 | %11 |")
                        .arg(duringTransfer ? QStringLiteral("during a TCP transfer") : QStringLiteral("idle"))
                        .arg(connections)
                        .arg(isWeb ? QStringLiteral("HttpService") : QStringLiteral("bare Qt"))
                        .arg(format(spreadOf(rates), 0))
                        .arg(isWeb ? format(spreadOf(rateRatios), 2) : QString())
                        .arg(format(spreadOf(p50s), 2))
                        .arg(isWeb ? format(spreadOf(p50Ratios), 2) : QString())
                        .arg(spreadOf(p99s).median, 0, 'f', 2)
                        .arg(errors.isEmpty() ? QStringLiteral("none") : errors.join(QStringLiteral("; ")))
                        .arg(shares[isWeb].isEmpty() ? QString() : format(spreadOf(shares[isWeb]), 0) + transfers)
                        .arg(loadText));
            }
        }
    }
    return 0;
}

#include "loopbackbench.moc"
