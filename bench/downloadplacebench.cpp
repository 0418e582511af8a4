// Download placing benchmark: the longest turn of the GUI thread's event loop while the HTTP
// service downloads a file from httpbenchserver on 127.0.0.1 and puts it in place, into a name no
// file has (the anchor) and over the file of the same size that the pass before placed. A rename
// over an existing file is where the file system starts writing the new file out and frees the
// old one's blocks. A zero-timer on the program's thread measures the gaps between its turns. The
// rows run in turn, pass by pass, so that both meet the same moments of a shared machine; each
// prints min / median / max of the longest turn and of the download's time, the load average as
// it starts and ends, and the row against its goal (no turn over 10 ms). Run on demand, on a build
// without sanitizers.
//
//   downloadplacebench [--passes N] [--sizes MiB,...]

#include "bench/benchoutput.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "tools/simulators/loopbackcertificate.h"
#include "web/client/httpdownloadrequest.h"
#include "web/client/temporaryfileplacement.h"
#include "web/server/httpservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <csignal>

#include <sys/prctl.h>

namespace {
// The longest a turn of the event loop may take while a reply is handled.
constexpr double GoalMs = 10;

struct Pass
{
    double longestTurnMs = 0;
    double seconds = 0;
    QString error;
};

Pass download(ServiceManager *manager, const QString &url, const QString &target)
{
    Pass pass;
    auto *request = new HttpDownloadRequest;
    request->setUrl(url);
    request->setFileName(target);

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestNs = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestNs = std::max(longestNs, now - last);
        last = now;
    });
    QEventLoop loop;
    clock.start();
    probe.start();
    ServiceResponse *response = manager->request(request);
    QObject::connect(response, &ServiceResponse::finished, &loop, &QEventLoop::quit);
    if (!response->isFinished())
        loop.exec();
    longestNs = std::max(longestNs, clock.nsecsElapsed() - last);
    pass.seconds = clock.nsecsElapsed() / 1e9;
    pass.longestTurnMs = longestNs / 1e6;
    if (response->hasError())
        pass.error = response->errorResult().errorString();
    response->deleteLater();
    return pass;
}

QString spread(QList<double> values, int decimals)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 / %2 / %3")
        .arg(values.first(), 0, 'f', decimals)
        .arg(values.at(values.size() / 2), 0, 'f', decimals)
        .arg(values.last(), 0, 'f', decimals);
}

// The bench's far end, ended with the bench whatever ends it.
class BoundServer : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("passes"), QStringLiteral("passes per row (default 7)"), QStringLiteral("n"),
                      QStringLiteral("7")});
    parser.addOption({QStringLiteral("sizes"), QStringLiteral("MiB per download, a comma-separated list"),
                      QStringLiteral("MiB"), QStringLiteral("16,256")});
    parser.process(app);
    const int passes = std::max(1, parser.value(QStringLiteral("passes")).toInt());

    QTemporaryDir folder;
    QFile certificate(folder.filePath(QStringLiteral("server.pem")));
    QFile key(folder.filePath(QStringLiteral("server.key")));
    if (!certificate.open(QIODevice::WriteOnly) || certificate.write(LoopbackCertificate) < 0
        || !key.open(QIODevice::WriteOnly) || key.write(LoopbackKey) < 0) {
        say(QStringLiteral("cannot write the server's certificate in %1").arg(folder.path()));
        return 1;
    }
    certificate.close();
    key.close();
    // It ends when its standard input closes, with this process.
    BoundServer server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(FERROW_BENCH_SERVER_PATH), {certificate.fileName(), key.fileName()});
    QByteArray ports;
    while (!ports.contains('\n') && server.waitForReadyRead(30000))
        ports += server.readAllStandardOutput();
    const int port = ports.split('\n').value(0).mid(6).trimmed().toInt();
    if (port <= 0) {
        say(QStringLiteral("the bench server did not start"));
        return 1;
    }

    ErrorProvider errors;
    FerrowSettings::Instance()->setHttpServerEnabled(false);
    FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(port));
    ServiceManager manager;
    manager.registerService(new HttpService(&manager));

    say(QStringLiteral("| Size MiB | Target | Passes | Load start-end | Longest turn ms min/median/max "
                       "| Download s min/median/max | Goal | Result |"));
    say(QStringLiteral("|---:|---|---:|---|---|---|---|---|"));
    for (const QString &mib : parser.value(QStringLiteral("sizes")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString url = QStringLiteral("http://127.0.0.1:%1/file?size=%2").arg(port).arg(mib.toLongLong() << 20);
        const QString fresh = folder.filePath(QStringLiteral("new.bin"));
        const QString replaced = folder.filePath(QStringLiteral("replaced.bin"));
        const QString loadStart = lastMinuteLoad();
        // The file the first replacing pass replaces.
        QString failure = download(&manager, url, replaced).error;
        QList<double> turns[2];
        QList<double> seconds[2];
        for (int pass = 0; pass < passes && failure.isEmpty(); ++pass) {
            for (const int row : pass % 2 ? QList<int>{1, 0} : QList<int>{0, 1}) {
                // The new name's file of the pass before goes before the timer, and its blocks with it.
                QFile::remove(fresh);
                const Pass done = download(&manager, url, row == 0 ? fresh : replaced);
                if (!done.error.isEmpty())
                    failure = done.error;
                turns[row] << done.longestTurnMs;
                seconds[row] << done.seconds;
            }
        }
        TemporaryFilePlacement::pool()->waitForDone();
        const QString load = loadStart + QLatin1Char('-') + lastMinuteLoad();
        for (const int row : {0, 1}) {
            const QString target = row == 0 ? QStringLiteral("a new name") : QStringLiteral("over the file before");
            if (!failure.isEmpty()) {
                say(QStringLiteral("| %1 | %2 | | %3 | | | | failed: %4 |").arg(mib, target, load, failure));
                continue;
            }
            const double worst = *std::max_element(turns[row].cbegin(), turns[row].cend());
            say(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | every turn within %7 ms: %8 | ok |")
                    .arg(mib, target)
                    .arg(passes)
                    .arg(load, spread(turns[row], 2), spread(seconds[row], 3))
                    .arg(GoalMs)
                    .arg(worst <= GoalMs ? QStringLiteral("met") : QStringLiteral("**not met**")));
        }
        QFile::remove(fresh);
        QFile::remove(replaced);
    }
    return 0;
}
