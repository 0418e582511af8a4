// The sample package's agent probing the handhelds listed in the sandbox file, on the program's
// bindings and a handheld answering on loopback TCP. The test drives the agent's rounds itself,
// on a clock of its own, and waits for each round's probe to end before the next.
#include "platform/datafolder.h"
#include "tests/bindings/bindingsfixture.h"
#include "tests/support/fixturescript.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Answers "STATUS?" with its status line; can go away and come back on the same port.
class Handheld : public QObject
{
public:
    Handheld()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *link = m_server.nextPendingConnection()) {
                connect(link, &QTcpSocket::readyRead, link, [this, link] {
                    if (!link->readAll().contains("STATUS?"))
                        return;
                    ++answers;
                    link->write("STATUS ESN1 status=Ready battery=87 firmware=2.1 rounds=3\r\n");
                });
                connect(link, &QTcpSocket::disconnected, link, &QObject::deleteLater);
            }
        });
    }
    bool start(quint16 port = 0)
    {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            return false;
        m_port = m_server.serverPort();
        return true;
    }
    void stop()
    {
        m_server.close();
        for (QTcpSocket *link : m_server.findChildren<QTcpSocket *>())
            link->abort();
    }
    quint16 port() const { return m_port; }
    QString endPoint() const { return QStringLiteral("127.0.0.1/127.0.0.1:%1").arg(m_port); }

    int answers = 0;

private:
    QTcpServer m_server;
    quint16 m_port = 0;
};

bool listEndPoints(const QStringList &endPoints)
{
    QFile file(DataFolder::sandboxFolder(QStringLiteral("sim")) + QStringLiteral("/endpoints.txt"));
    const QByteArray text = "# handhelds reached over TCP\n" + endPoints.join(QLatin1Char('\n')).toLatin1() + "\n";
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class TestSampleAgentProbe : public QObject
{
    Q_OBJECT

    QScopedPointer<BindingsFixture> f;

    QScriptValue evaluate(const QString &text) { return f->evaluate(text); }
    QStringList calls()
    {
        return evaluate(QStringLiteral("calls.join('|')")).toString().split(QLatin1Char('|'), Qt::SkipEmptyParts);
    }
    QList<int> attempts()
    {
        QList<int> times;
        for (const QString &time :
             evaluate(QStringLiteral("attempts.join(',')")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
            times << time.toInt();
        return times;
    }
    // One round of the agent, `ms` after the last, and the end of the probes it started.
    bool round(int ms)
    {
        evaluate(QStringLiteral("round(%1)").arg(ms));
        return QTest::qWaitFor([this] { return evaluate(QStringLiteral("settled()")).toBool(); }, 10000);
    }

private slots:
    void init()
    {
        f.reset(new BindingsFixture);
        QVERIFY(f->prepared);
        const QString scripts = qEnvironmentVariable("FERROW_SOURCE_DIR") + QStringLiteral("/resources/scripts/");
        QVERIFY(f->engine()->loadFile(scripts + QStringLiteral("core/velotide.js")));
        QVERIFY(f->engine()->loadFile(scripts + QStringLiteral("discovery/tavrindiscoveryagent.js")));
        evaluate(QString::fromUtf8(FixtureScript::read(QStringLiteral("tests/bindings/scripts/agentharness.js"))));
        QVERIFY2(!f->script()->hasUncaughtException(), qPrintable(f->script()->uncaughtException().toString()));
    }

    void cleanup()
    {
        f.reset();
        QFile::remove(DataFolder::sandboxFolder(QStringLiteral("sim")) + QStringLiteral("/endpoints.txt"));
    }

    // A handheld that answers is found once and then asked every five seconds without a word in
    // the log, over one link, from a list read once; a changed list is read again and followed at
    // the next round.
    void aHandheldThatAnswersIsProbedQuietly()
    {
        Handheld handheld;
        QVERIFY(handheld.start());
        QVERIFY(listEndPoints({handheld.endPoint()}));
        MessageCapture log;
        QVERIFY(round(0));
        QCOMPARE(calls(), QStringList{"found ESN1 Ready 87"});
        const int linesAfterFinding = log.messages().size();
        for (int i = 0; i < 10; ++i)
            QVERIFY(round(1000));
        QCOMPARE(attempts(), (QList<int>{0, 5000, 10000}));
        QCOMPARE(handheld.answers, 3);
        QCOMPARE(log.messages().size(), linesAfterFinding);
        QCOMPARE(log.count(QStringLiteral("Device: no underlying IODevice, so we are creating one.")), 1);
        QCOMPARE(log.count(QStringLiteral("TavrinDiscoveryAgent: found handheld ESN1 at ")), 1);
        QCOMPARE(evaluate(QStringLiteral("reads")).toInt32(), 1);
        QCOMPARE(calls(), QStringList{"found ESN1 Ready 87"});

        Handheld second;
        QVERIFY(second.start());
        QVERIFY(listEndPoints({QStringLiteral("# the handheld moved"), second.endPoint()}));
        QVERIFY(round(1000));
        QCOMPARE(evaluate(QStringLiteral("reads")).toInt32(), 2);
        QCOMPARE(calls(), (QStringList{"found ESN1 Ready 87", "removed ESN1", "found ESN1 Ready 87"}));
        QCOMPARE(second.answers, 1);
        QCOMPARE(handheld.answers, 3);
    }

    // A handheld that goes is removed after more than two missed probes, then asked again with a
    // back-off that doubles up to the longest, and found when it is back, with one line for each
    // change.
    void aGoneHandheldIsAskedWithABackOff()
    {
        QCOMPARE(evaluate(QStringLiteral("TavrinDiscoveryAgent.longestBackOffMs")).toInt32(), 30000);
        Handheld handheld;
        QVERIFY(handheld.start());
        QVERIFY(listEndPoints({handheld.endPoint()}));
        QVERIFY(round(0));
        QCOMPARE(calls(), QStringList{"found ESN1 Ready 87"});

        MessageCapture log;
        handheld.stop();
        for (int i = 0; i < 6; ++i)
            QVERIFY(round(1000));
        QCOMPARE(attempts(), (QList<int>{0, 5000, 6000}));
        QCOMPARE(calls().size(), 1);
        QVERIFY(round(1000));
        QCOMPARE(calls(), (QStringList{"found ESN1 Ready 87", "removed ESN1"}));
        QCOMPARE(log.count(QStringLiteral("TavrinDiscoveryAgent: lost handheld ESN1 at ")), 1);

        while (evaluate(QStringLiteral("clock")).toInt32() < 120000)
            QVERIFY(round(1000));
        QCOMPARE(attempts(), (QList<int>{0, 5000, 6000, 7000, 9000, 13000, 21000, 37000, 67000, 97000}));
        QCOMPARE(log.count(QStringLiteral("TavrinDiscoveryAgent:")), 1);
        QCOMPARE(log.count(QStringLiteral("Device: no underlying IODevice")), 0);

        QVERIFY(handheld.start(handheld.port()));
        while (calls().size() < 3 && evaluate(QStringLiteral("clock")).toInt32() < 130000)
            QVERIFY(round(1000));
        QCOMPARE(attempts().last(), 127000);
        QCOMPARE(calls().last(), QStringLiteral("found ESN1 Ready 87"));
        QCOMPARE(log.count(QStringLiteral("TavrinDiscoveryAgent: handheld ESN1 is back at ")), 1);
        QCOMPARE(log.count(QStringLiteral("TavrinDiscoveryAgent:")), 2);
    }

    // An end point where nothing has ever answered is asked with the same back-off, and said once.
    void anEndPointWithoutAHandheldIsAskedWithABackOff()
    {
        Handheld handheld;
        QVERIFY(handheld.start());
        handheld.stop();
        QVERIFY(listEndPoints({handheld.endPoint()}));
        MessageCapture log;
        QVERIFY(round(0));
        while (evaluate(QStringLiteral("clock")).toInt32() < 40000)
            QVERIFY(round(1000));
        QCOMPARE(attempts(), (QList<int>{0, 2000, 6000, 14000, 30000}));
        QCOMPARE(log.count(QStringLiteral("TavrinDiscoveryAgent: no handheld answers at ")), 1);
        QVERIFY(calls().isEmpty());
    }
};

FERROW_TEST_MAIN(TestSampleAgentProbe)
#include "tst_sampleagentprobe.moc"
