// The real program on its own port, 53099, inside a private network namespace where no other
// program holds it: reached by curl and by a headless Chromium running a page of another
// loopback server, as a page of the web site reaches it.

#include "tests/support/privatenetwork.h"
#include "tests/support/programrun.h"
#include "tests/support/testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>

namespace {
// Starts the program afresh for each test row, waits until its output shows ProgramListening, then
// drives the HTTP routes with curl or a headless Chromium and checks the replies. Requests may go
// out only after that line, because the port does not answer before. In the browser test the page
// comes from PageServer on a second port, and its results come back there as /report? requests, so
// the test judges the browser by PageServer::reports alone. Both tests finish through the quit
// route and expect a normal end with exit code 0, which also frees the fixed port for the next
// program.
const char ProgramListening[] = "HttpService: listening on \"127.0.0.1\" 53099";
const QString Server = QStringLiteral("http://127.0.0.1:53099");

// Serves the test page and records what the page reports back through /report?<text>.
class PageServer : public QObject
{
    Q_OBJECT
public:
    explicit PageServer(const QByteArray &page) : m_page(page)
    {
        // Connections are accepted and served by the test's own event loop, so the browser gets
        // answers only while the test waits in a macro that runs events.
        connect(&m_server, &QTcpServer::newConnection, this, &PageServer::accept);
        // Port 0 lets the system pick a free port. If listening fails, port() stays 0, which the
        // browser test checks before it uses the address.
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    // Decoded report texts in order of arrival, repeats included.
    QStringList reports;

private slots:
    void accept()
    {
        // One newConnection signal can stand for several waiting connections, so the queue is
        // drained until it returns null.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // With this object as context, the lambda is disconnected when the PageServer goes
            // away and cannot run on a dead server.
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

private:
    void serve(QTcpSocket *socket)
    {
        // A request may arrive in pieces, so the bytes are gathered per socket until the blank
        // line that ends the head. The index operator makes an empty buffer on the first read.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // The request line splits at its spaces: "GET /report?x HTTP/1.1" gives "/report?x" as
        // item 1, and a malformed line gives an empty target. The target is a copy because the
        // buffer is a reference into the hash and must not be touched after the removal below.
        const QByteArray target = buffer.split(' ').value(1);
        m_buffers.remove(socket);
        QByteArray body;
        // Any other target, such as an icon the browser asks for by itself, gets an empty reply
        // with status 200.
        QByteArray type = "text/plain";
        if (target == "/") {
            body = m_page;
            type = "text/html";
        } else if (target.startsWith("/report?")) {
            // Skips the 8 characters of "/report?" and keeps the text up to the first "&", so
            // "/report?devices%20%5B%5D&1" is stored as "devices []". Splitting before decoding
            // lets an encoded "&" stay part of the text.
            reports << QUrl::fromPercentEncoding(target.mid(8).split('&').first());
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // The socket closes only after the queued reply is written, and its disconnected signal
        // then deletes it.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_page;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// The page (loopbackpage.html beside this test): loads the routes one after another as JSONP
// scripts and reports each outcome.
QByteArray page()
{
    // The environment variable must name the source folder. If the page cannot be read, an empty
    // one is served, nothing is reported and the browser test fails at its timeout.
    QFile file(qEnvironmentVariable("FERROW_SOURCE_DIR") + QStringLiteral("/tests/web/server/loopbackpage.html"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


// Returns head and body together (-i). Brackets in a URL are taken literally (-g), and proxy
// settings of the environment are ignored for all hosts. If curl cannot start or gets no answer,
// the result is empty and the caller's comparisons fail.
QByteArray curl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("-g"),
                              QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("--max-time"),
                              QStringLiteral("20")}
                      + arguments);
    // Longer than curl's own limit of 20 seconds, so curl gives up first and its output is
    // complete.
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

QByteArray bodyOf(const QByteArray &reply)
{
    // Expects a reply with its head: the body starts 4 bytes after the start of the first blank
    // line's "\r\n\r\n".
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}
}

class TestLoopbackBrowser : public QObject
{
    Q_OBJECT

    void requireNamespace()
    {
        const QString reason = PrivateNetwork::skipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

private slots:
    void curlReachesTheRoutesAndQuitsTheProgram_data()
    {
        // Extra curl arguments, then the exact first line of the reply and its exact body.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("the device list") << QStringList{Server + "/device/list"} << QByteArray("HTTP/1.1 200 OK")
                                         << QByteArray("[]");
        QTest::newRow("the device list by JSONP") << QStringList{Server + "/device/list?callback=cb"}
                                                  << QByteArray("HTTP/1.1 200 OK") << QByteArray("cb([]);");
        QTest::newRow("the device list by name")
            << QStringList{"http://localhost:53099/device/list"} << QByteArray("HTTP/1.1 200 OK") << QByteArray("[]");
        // The -0 option sends an HTTP/1.0 request, and the status line must answer in that
        // version.
        QTest::newRow("the device list in HTTP/1.0")
            << QStringList{"-0", Server + "/device/list"} << QByteArray("HTTP/1.0 200 OK") << QByteArray("[]");
        QTest::newRow("a form post") << QStringList{"-d", "a=1", Server + "/device/list"}
                                     << QByteArray("HTTP/1.1 200 OK") << QByteArray("[]");
        QTest::newRow("an unknown route")
            << QStringList{Server + "/nothing"} << QByteArray("HTTP/1.1 404 Not found") << QByteArray("Unknown route");
        QTest::newRow("a rebound name") << QStringList{"-H", "Host: rebound.example:53099", Server + "/device/list"}
                                        << QByteArray("HTTP/1.1 403 Forbidden") << QByteArray("Forbidden");
        // Parentheses are not allowed in a callback name, and the fixed body shows that the text
        // is not echoed back.
        QTest::newRow("a callback that is script")
            << QStringList{Server + "/device/list?callback=alert(1)"} << QByteArray("HTTP/1.1 400 Bad Request")
            << QByteArray("Bad Request");
        QTest::newRow("another method") << QStringList{"-X", "DELETE", Server + "/device/list"}
                                        << QByteArray("HTTP/1.1 405 Method Not Allowed")
                                        << QByteArray("Method Not Allowed");
        // The header given by hand makes curl send the body in chunks, which the server declines
        // instead of reading.
        QTest::newRow("a chunked body") << QStringList{"-H", "Transfer-Encoding: chunked", "-d", "a=1",
                                                       Server + "/device/list"}
                                        << QByteArray("HTTP/1.1 501 Not Implemented") << QByteArray("Not Implemented");
    }

    void curlReachesTheRoutesAndQuitsTheProgram()
    {
        requireNamespace();
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        ProgramHome home;
        Program program(home, {}, QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(program.waitForOutput(ProgramListening), program.output().constData());

        const QByteArray reply = curl(arguments);
        QCOMPARE(reply.left(reply.indexOf("\r\n")), status);
        // The line breaks on both sides make this match one whole header line, not a part of
        // another.
        QVERIFY(reply.contains("\r\nConnection: close\r\n"));
        QVERIFY(reply.contains("\r\nX-Content-Type-Options: nosniff\r\n"));
        QCOMPARE(bodyOf(reply), body);

        // Sent after every row, so it also shows that a refused request leaves the server
        // answering.
        const QByteArray quit = curl({Server + "/application/quit"});
        QCOMPARE(bodyOf(quit), QByteArray("{\"message\":\"Shutting down\",\"success\":true}"));
        QVERIFY2(program.waitForEnd(), program.output().constData());
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
    }

    void aPageInChromiumCallsTheRoutes()
    {
        requireNamespace();
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP("chromium is not installed (scripts/install-deps.sh installs it)");
        ProgramHome home;
        Program program(home, {}, QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(program.waitForOutput(ProgramListening), program.output().constData());

        PageServer pages(page());
        QVERIFY(pages.port() != 0);
        // Chromium listens on a local socket in its temporary folder and fails to start when that
        // path passes the system's 107 bytes, as it does in a test home under a long TMPDIR: its
        // profile and temporary files go to a short folder of their own.
        QTemporaryDir profile(QStringLiteral("/tmp/ferrow-chromium-XXXXXX"));
        QVERIFY(profile.isValid());
        QProcess browser;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), profile.path());
        browser.setProcessEnvironment(environment);
        browser.setProcessChannelMode(QProcess::MergedChannels);
        // The dead local proxy keeps it from reaching anything but loopback, which it never proxies.
        browser.start(chromium,
                      {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                       QStringLiteral("--user-data-dir=") + profile.path(),
                       QStringLiteral("--disable-background-networking"), QStringLiteral("--proxy-server=127.0.0.1:9"),
                       QStringLiteral("http://127.0.0.1:%1/").arg(pages.port())});
        QVERIFY(browser.waitForStarted(30000));
        // Taken while the browser runs: processId() gives 0 after the end, and kill() with 0 would
        // signal the test's own process group.
        const qint64 browserPid = browser.processId();

        const QString quitReport = QStringLiteral("quit {\"message\":\"Shutting down\",\"success\":true}");
        // Waits for both the report and the program's end, since either may come first. The
        // reports so far and the browser's output form the failure message.
        QTRY_VERIFY2_WITH_TIMEOUT(pages.reports.contains(quitReport)
                                      && program.process().state() == QProcess::NotRunning,
                                  qPrintable(pages.reports.join(QLatin1Char('\n')) + QLatin1Char('\n')
                                             + QString::fromLocal8Bit(browser.readAll())),
                                  90000);
        // Gives later reports time to arrive: a script's load event follows the callback it runs,
        // so the "loaded" report for the quit route can come after the "quit" one.
        QTest::qWait(500);

        ::kill(pid_t(browserPid), SIGTERM);
        // The browser must be gone before its profile folder is removed at the end of the test, so
        // a polite end is tried first and a forced one after 20 seconds.
        if (!browser.waitForFinished(20000)) {
            ::kill(pid_t(browserPid), SIGKILL);
            browser.waitForFinished(20000);
        }

        // As a set, the checks below depend on neither order nor repeats.
        const QSet<QString> reports(pages.reports.begin(), pages.reports.end());
        QVERIFY2(reports.contains(QStringLiteral("devices []")), qPrintable(pages.reports.join(QLatin1Char('\n'))));
        QVERIFY(reports.contains(QStringLiteral("loaded /device/list?callback=gotDevices")));
        QVERIFY(reports.contains(QStringLiteral("failed /nothing?callback=never")));
        // The hyphen makes this callback name unacceptable, so the script fails to load although
        // the route exists.
        QVERIFY(reports.contains(QStringLiteral("failed /device/list?callback=never-x")));
        QVERIFY(reports.contains(QStringLiteral("loaded /application/quit?callback=quitting")));
        QVERIFY(!reports.contains(QStringLiteral("a refused callback ran")));
        QCOMPARE(program.process().state(), QProcess::NotRunning);
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
    }
};

FERROW_PRIVATE_NETWORK_TEST_MAIN(TestLoopbackBrowser)
#include "tst_loopbackbrowser.moc"
