// Upload answer benchmark: the longest turn of the event loop while the HTTP service uploads a few
// bytes to a server on 127.0.0.1 that answers with nearly as much as an answer may hold (4 MiB), in
// each shape a server can give it (a body with a length, one that ends with the connection,
// chunks of one and of 1000 bytes), over plain HTTP and over TLS. The server runs in a thread of its own and writes its whole
// answer at once, so the program reads as fast as it can; a zero-timer on the program's thread
// measures the gaps between its turns. The caller reads the answer whole as the upload finishes,
// as a script does. Each row runs --passes times: min / median / max of the longest turn, and the
// number of turns. Run on demand, on a build without sanitizers.
//
//   uploadanswerbench [--passes N] [--rows REGEX]

#include "bench/benchoutput.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/servicemanager.h"
#include "tools/simulators/loopbackcertificate.h"
#include "web/client/httpfiletransferresponse.h"
#include "web/client/httpresponse.h"
#include "web/server/httpservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Answers every POST, once its body is in, with the same bytes, and closes; encrypted if told.
class AnswerServer : public QTcpServer
{
public:
    AnswerServer(const QByteArray &answer, bool encrypted) : m_answer(answer), m_encrypted(encrypted) { }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket = nullptr;
        if (m_encrypted) {
            auto *ssl = new QSslSocket(this);
            ssl->setSocketDescriptor(descriptor);
            ssl->setLocalCertificate(QSslCertificate(LoopbackCertificate));
            ssl->setPrivateKey(QSslKey(LoopbackKey, QSsl::Ec));
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        }
        auto *request = new QByteArray;
        connect(socket, &QObject::destroyed, [request] { delete request; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            const int headEnd = request->indexOf("\r\n\r\n");
            if (headEnd < 0 || socket->property("answered").toBool())
                return;
            const QRegularExpressionMatch length =
                QRegularExpression(QStringLiteral("Content-Length: (\\d+)"), QRegularExpression::CaseInsensitiveOption)
                    .match(QString::fromLatin1(request->left(headEnd)));
            if (request->size() < headEnd + 4 + length.captured(1).toInt())
                return;
            socket->setProperty("answered", true);
            socket->write(m_answer);
            socket->disconnectFromHost();
        });
    }

private:
    QByteArray m_answer;
    bool m_encrypted;
};

QByteArray answerOf(const QString &shape, qint64 bytes)
{
    if (shape == QLatin1String("length")) {
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: ";
        const qint64 body = bytes - head.size() - 16;
        return head + QByteArray::number(body).rightJustified(12, '0') + "\r\n\r\n" + QByteArray(int(body), 'x');
    }
    if (shape == QLatin1String("close")) {
        const QByteArray head = "HTTP/1.0 200 OK\r\n\r\n";
        return head + QByteArray(int(bytes - head.size()), 'x');
    }
    const int chunk = shape == QLatin1String("chunks of 1") ? 1 : 1000;
    const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray unit = QByteArray::number(chunk, 16) + "\r\n" + QByteArray(chunk, 'x') + "\r\n";
    const QByteArray end = "0\r\n\r\n";
    return head + unit.repeated(int((bytes - head.size() - end.size()) / unit.size())) + end;
}

struct Pass
{
    qint64 longestTurnUs = 0;
    int turns = 0;
    qint64 answerBytes = 0;
    QString error;
};

Pass runPass(ServiceManager *manager, const QString &url)
{
    Pass pass;
    auto *request = new HttpUploadRequest;
    request->setUrl(url);
    request->setData("rounds");
    request->setFileName(QStringLiteral("rounds.dat"));
    request->setFileVariable(QStringLiteral("rounds"));

    QElapsedTimer clock;
    qint64 last = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed() / 1000;
        pass.longestTurnUs = std::max(pass.longestTurnUs, now - last);
        last = now;
        ++pass.turns;
    });
    QEventLoop loop;
    clock.start();
    probe.start();
    ServiceResponse *response = manager->request(request);
    QObject::connect(response, &ServiceResponse::finished, &loop, [&] {
        auto *transfer = qobject_cast<HttpFileTransferResponse *>(response);
        if (response->hasError())
            pass.error = response->errorResult().errorString();
        else if (transfer && transfer->reply())
            pass.answerBytes = transfer->reply()->readAll().size();
        loop.quit();
    });
    if (!response->isFinished())
        loop.exec();
    // The turn that read the answer ends here.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    return pass;
}

QString spread(QList<double> values, const QString &unit)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 / %2 / %3 %4")
        .arg(values.first(), 0, 'f', 1)
        .arg(values.at(values.size() / 2), 0, 'f', 1)
        .arg(values.last(), 0, 'f', 1)
        .arg(unit);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("passes"), QStringLiteral("passes per row (default 9)"), QStringLiteral("n"),
                      QStringLiteral("9")});
    parser.addOption({QStringLiteral("rows"), QStringLiteral("the rows to run, by shape (all when absent)"),
                      QStringLiteral("regex")});
    parser.process(app);
    const int passes = std::max(1, parser.value(QStringLiteral("passes")).toInt());
    const QRegularExpression rows(parser.value(QStringLiteral("rows")));

    ErrorProvider errors;
    FerrowSettings::Instance()->setHttpServerEnabled(false);
    ServiceManager manager;
    auto *http = new HttpService(&manager);
    manager.registerService(http);

    // Just within the bound: every byte of it is read and parsed.
    const qint64 bytes = HttpResponse::maximumBodyBytes() - 64;
    say(QStringLiteral("| answer (%1 bytes) | passes | longest turn, ms (min / median / max) | turns (median) |")
            .arg(bytes));
    say(QStringLiteral("|---|---:|---|---:|"));
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates(trusting.caCertificates() << QSslCertificate(LoopbackCertificate));
    QSslConfiguration::setDefaultConfiguration(trusting);
    QStringList names;
    for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
        for (const QString &shape : {QStringLiteral("length"), QStringLiteral("close"),
                                     QStringLiteral("chunks of 1000"), QStringLiteral("chunks of 1")})
            names << scheme + QLatin1Char(' ') + shape;
    }
    for (const QString &name : qAsConst(names)) {
        if (!rows.match(name).hasMatch())
            continue;
        const QString scheme = name.section(QLatin1Char(' '), 0, 0);
        const QString shape = name.section(QLatin1Char(' '), 1);
        if (scheme == QLatin1String("https") && !QSslSocket::supportsSsl())
            continue;
        QThread thread;
        auto *server = new AnswerServer(answerOf(shape, bytes), scheme == QLatin1String("https"));
        server->listen(QHostAddress::LocalHost);
        server->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, server, &QObject::deleteLater);
        thread.start();
        const QString url = QStringLiteral("%1://127.0.0.1:%2/upload").arg(scheme).arg(server->serverPort());
        FerrowSettings::Instance()->setWebServiceHost(
            (scheme == QLatin1String("https") ? QStringLiteral("https://") : QString())
            + QStringLiteral("127.0.0.1:%1").arg(server->serverPort()));
        QList<double> longest;
        QList<double> turns;
        QString failure;
        for (int i = 0; i < passes && failure.isEmpty(); ++i) {
            const Pass pass = runPass(&manager, url);
            if (!pass.error.isEmpty())
                failure = pass.error;
            else if (pass.answerBytes <= 0)
                failure = QStringLiteral("no answer read");
            longest << pass.longestTurnUs / 1000.0;
            turns << pass.turns;
        }
        thread.quit();
        thread.wait();
        if (!failure.isEmpty()) {
            say(QStringLiteral("| %1 | | failed: %2 | |").arg(name, failure));
            continue;
        }
        std::sort(turns.begin(), turns.end());
        say(QStringLiteral("| %1 | %2 | %3 | %4 |")
                .arg(name)
                .arg(passes)
                .arg(spread(longest, QString()))
                .arg(turns.at(turns.size() / 2)));
    }
    return 0;
}
