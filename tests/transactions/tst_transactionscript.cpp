// The real program, with both transaction management services running in it: a script of its
// package drives a transaction of the fake web service from start to its Stop step, and plans a
// local file load, through the service bus as a transaction controller's script does.

#include "core/jsonhelper.h"
#include "tests/support/fakeweb.h"
#include "tests/support/fixturescript.h"
#include "tests/support/programrun.h"
#include "tests/support/testmain.h"

#include <csignal>

namespace {

const char Scenario[] = R"({"transactions": [
  {"TransactionID": 31, "TransactionType": 6,
   "steps": [{"StepID": 1, "StepType": 18, "StepStatus": 1,
              "StepParameters": [{"Key": "FileUrl", "Value": "/files/courses.bin"}]},
             {"StepID": 2, "StepType": 21, "StepStatus": 1}]}]})";

// The agent in tests/transactions/scripts/transactionagent.js drives both transactions.

} // namespace

class TestTransactionScript : public QObject
{
    Q_OBJECT

private slots:
    void aScriptDrivesTransactionsThroughBothServices()
    {
        FakeWeb fake;
        if (!fake.failure().isEmpty())
            QSKIP(qPrintable(fake.failure()));
        QVERIFY(fake.loadScenario(Scenario));
        TemporaryBundle bundle;
        QVERIFY(bundle.isValid());
        const QByteArray agent = FixtureScript::read(QStringLiteral("tests/transactions/scripts/transactionagent.js"));
        QVERIFY(bundle.writeScriptPackage({{QStringLiteral("transactionagent.js"), agent}}));
        ProgramHome home;
        Program program(home, {QStringLiteral("-s:webServiceHost"), QStringLiteral("127.0.0.1:%1").arg(fake.port())},
                        QStringLiteral("en_US.UTF-8"), QString(), Program::WithTestSettings, bundle.programPath());
        QVERIFY2(program.waitForOutput("TransactionScript: remote steps"), program.output().constData());
        QVERIFY2(program.waitForOutput("TransactionScript: local plan"), program.output().constData());
        const QByteArray output = program.output();
        QVERIFY(output.contains("ServiceManager: started \"LocalTransactionManagementService\""));
        QVERIFY(output.contains("ServiceManager: started \"RemoteTransactionManagementService\""));
        QVERIFY2(output.contains("TransactionScript: remote transaction 31 type 6"), output.constData());
        QVERIFY2(output.contains("TransactionScript: remote steps 1:18,2:21,3:5"), output.constData());
        QVERIFY2(output.contains("TransactionScript: local plan 99,12,39,40,5"), output.constData());
        QVERIFY(!output.contains("TransactionScript: failed"));
        QVERIFY(program.endWith(SIGTERM));
        QCOMPARE(program.process().exitCode(), 0);

        // What reached the web service, in order, with nothing missing, extra or out of step.
        QStringList actions;
        QVariantList startFields;
        for (const QVariant &call : fake.requests()) {
            const QVariantMap map = call.toMap();
            if (!map.contains(QStringLiteral("action")))
                continue;
            actions << map.value(QStringLiteral("action")).toString();
            QCOMPARE(map.value(QStringLiteral("flags")).toStringList(), QStringList());
            if (actions.size() == 1)
                startFields = map.value(QStringLiteral("fields")).toList();
        }
        QCOMPARE(actions,
                 (QStringList{"StartTransaction", "getFirstStep", "setStepStatus", "getNextStep", "setStepStatus",
                              "getNextStep"}));
        QVERIFY(startFields.contains(QVariant(QVariantList{"esn", "TS000001"})));
        QVERIFY2(startFields.contains(QVariant(
                     QVariantList{"startParams", "[{\"Key\":\"Course Name\",\"Value\":\"Hügel & Tal = 100%\"}]"})),
                 JsonHelper::serialize(startFields).constData());
    }
};

FERROW_TEST_MAIN(TestTransactionScript)
#include "tst_transactionscript.moc"
