/*
 * Runs the Python fake web service as a child process and talks to it over loopback. The
 * constructor waits for the child to print its port, which the later calls use; without one,
 * m_failure is set. Tests load a scenario, read back the recorded requests and reset through the
 * service's own paths.
 */
#include "tests/support/fakeweb.h"
#include "tests/support/testtime.h"

#include "core/jsonhelper.h"
#include "tests/support/loopbackclient.h"

#include <QElapsedTimer>

#include <csignal>
#include <limits>

#include <sys/prctl.h>

// Linux ties this signal to the thread that started the child, so that thread ending also stops
// the service.
void FakeWeb::ChildProcess::setupChildProcess()
{
    // Runs in the child between fork and exec: the signal outlives the exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

FakeWeb::FakeWeb()
{
    // The child inherits this environment, so the proxies are cleared before it starts.
    for (const char *name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    const QString script = qEnvironmentVariable("FERROW_SOURCE_DIR") + QStringLiteral("/tools/fakeweb/fakeweb.py");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"), {script});
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    // The line can come in pieces; an early exit of the child ends the wait.
    while (!output.contains('\n') && timer.elapsed() < TestTime::ms(30000)
           && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        output += m_process.readAllStandardOutput();
    }
    // "port 8123" gives 8123; text that is no number gives 0 and counts as a failure.
    if (output.startsWith("port "))
        m_port = quint16(output.mid(5).trimmed().toUInt());
    if (!m_port)
        m_failure = QStringLiteral("the fake web service did not start: ") + script;
}

FakeWeb::~FakeWeb()
{
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            ::kill(pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished(10000);
        }
    }
}

QString FakeWeb::url(const QString &pathAndQuery) const
{
    // The path goes in last, so an escape such as %20 in it is not taken for a place marker.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery);
}

QVariantList FakeWeb::requests()
{
    // The fake's record of every request of the test, however long the test: no reply to bound.
    JsonBounds everyRecord;
    everyRecord.maximumEntries = std::numeric_limits<int>::max();
    everyRecord.maximumValues = std::numeric_limits<int>::max();
    QVariantList list =
        JsonHelper::parse(LoopbackClient::body(LoopbackClient::get(m_port, QStringLiteral("/_requests"))), nullptr,
                          nullptr, everyRecord)
            .toList();
    for (QVariant &item : list) {
        QVariantMap map = item.toMap();
        map.insert(QStringLiteral("body"), QByteArray::fromBase64(map.value(QStringLiteral("body")).toByteArray()));
        // map is a copy, so the decoded body reaches the list only through this assignment.
        item = map;
    }
    return list;
}

void FakeWeb::reset()
{
    LoopbackClient::get(m_port, QStringLiteral("/_reset"));
}

bool FakeWeb::loadScenario(const QByteArray &json)
{
    const QByteArray request =
        QByteArrayLiteral("POST /_scenario HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: ")
        + QByteArray::number(json.size()) + QByteArrayLiteral("\r\n\r\n") + json;
    // The spaces keep 200 from matching inside a longer number.
    return LoopbackClient::statusLine(LoopbackClient::exchange(m_port, request)).contains(" 200 ");
}
