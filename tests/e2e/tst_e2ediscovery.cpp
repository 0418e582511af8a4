// The whole chain from a handheld to the program's device list: the simulated handheld answers
// on TCP, the program's script package probes the end point the sandbox file lists, and the
// loopback server lists the device with its status until the handheld stops.
#include "tests/e2e/e2eprogram.h"
#include "tests/e2e/handheldprocess.h"
#include "tests/support/privatenetwork.h"

using namespace E2EProgram;

class TestE2EDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString reason = PrivateNetwork::skipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void aHandheldIsListedWithItsStatusUntilItStops()
    {
        HandheldProcess handheld("round 1\nround 2\nround 3\n", {});
        QVERIFY2(!handheld.endPoint().isEmpty(), handheld.output().constData());

        ProgramHome home;
        QVERIFY(listEndPoint(home, handheld.endPoint()));
        Program program(home, {}, QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(program.waitForOutput(listeningLine()), program.output().constData());

        QByteArray listed;
        QTRY_VERIFY2_WITH_TIMEOUT((listed = deviceList()).contains(HandheldProcess::Esn),
                                  program.output().right(4000).constData(), DiscoveryTimeoutMs);
        QVERIFY2(listed.contains("\"status\":\"Ready\""), listed.constData());
        QVERIFY2(listed.contains("\"battery\":87"), listed.constData());
        QVERIFY2(listed.contains("\"rounds\":\"3\""), listed.constData());
        QVERIFY2(listed.contains("\"interfaceClass\":\"TavrinNetworkInterface\""), listed.constData());

        handheld.stop();
        QTRY_VERIFY2_WITH_TIMEOUT(!(listed = deviceList()).contains(HandheldProcess::Esn), listed.constData(),
                                  DiscoveryTimeoutMs);
        QCOMPARE(listed, QByteArray("[]"));

        LoopbackClient::get(ServerPort, QStringLiteral("/application/quit"));
        QVERIFY2(program.waitForEnd(), program.output().right(4000).constData());
        QCOMPARE(program.process().exitCode(), 0);
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }
};

FERROW_PRIVATE_NETWORK_TEST_MAIN(TestE2EDiscovery)
#include "tst_e2ediscovery.moc"
