// The real program, with both transaction management services running in it: a script of its
// package drives a transaction of the fake web service from start to its Stop step, and plans a
// local file load, through the service bus as a transaction controller's script does.

#include "core/jsonhelper.h"
#include "tests/support/fakeweb.h"
#include "tests/support/programrun.h"
#include "tests/support/testmain.h"

#include <csignal>

namespace {

const char Scenario[] = R"({"transactions": [
  {"TransactionID": 31, "TransactionType": 6,
   "steps": [{"StepID": 1, "StepType": 18, "StepStatus": 1,
              "StepParameters": [{"Key": "FileUrl", "Value": "/files/courses.bin"}]},
             {"StepID": 2, "StepType": 21, "StepStatus": 1}]}]})";

// Runs once, from the discovery service's first scan: the agent is the one script the program
// calls at start without a device.
const char Script[] = R"(
function say(text) { print("TransactionScript: " + text); }

function send(request, then) {
    var response = serviceManager.request(request);
    response.finished.connect(function() {
        if (response.hasError) { say("failed " + request.action); return; }
        then(response);
    });
}

function runRemote() {
    var start = new StartTransactionRequest();
    start.transactionType = 6;
    start.targettedEsn = "TS000001";
    start.setStartParam("Course Name", "H\u00fcgel & Tal = 100%");
    send(start, function(response) {
        var id = response.result.TransactionID;
        say("remote transaction " + id + " type " + response.result.TransactionType);
        var first = new FirstTransactionStepRequest();
        first.transactionId = id;
        send(first, function(stepResponse) { runStep(id, stepResponse.result.NextSteps[0], []); });
    });
}

function runStep(id, step, seen) {
    seen.push(step.StepID + ":" + step.StepType);
    if (step.StepType == 5) {
        say("remote steps " + seen.join(","));
        return;
    }
    var status = new ReportStepStatusRequest();
    status.transactionId = id;
    status.stepId = step.StepID;
    status.currentStatus = "Processing";
    status.progressPercentage = 50;
    send(status, function() {
        var next = new NextTransactionStepRequest();
        next.transactionId = id;
        next.currentStepId = step.StepID;
        next.currentStepFinalStatus = "Complete";
        next.stepResults = [{"Key": "Done", "Value": "yes"}];
        send(next, function(response) { runStep(id, response.result.NextSteps[0], seen); });
    });
}

function runLocal() {
    var start = new StartTransactionRequest();
    start.setLocal();
    start.transactionType = 99;
    start.setStartParam("FileName", "/tmp/map pack.kp2");
    send(start, function(response) {
        var transaction = response.result;
        var first = new FirstTransactionStepRequest();
        first.setLocal();
        first.transactionId = transaction.TransactionID;
        send(first, function(firstResponse) {
            var copy = firstResponse.result.NextSteps[0];
            copy.StepResults = [{"Key": "ActiveESN", "Value": "TS000001"}, {"Key": "FileType", "Value": "MapPack"},
                                {"Key": "FileName", "Value": "map pack.bin"}];
            var next = new NextTransactionStepRequest();
            next.setLocal();
            next.transactionId = transaction.TransactionID;
            next.currentStepId = copy.StepID;
            next.currentStepFinalStatus = "Complete";
            send(next, function() {
                var types = [];
                for (var i = 0; i < transaction.Steps.length; ++i)
                    types.push(transaction.Steps[i].StepType);
                say("local plan " + types.join(","));
            });
        });
    });
}

function TransactionAgent(proxy) { this.proxy = proxy; this.ran = false; }
TransactionAgent.prototype.scan = function(ports) {
    if (this.ran) return;
    this.ran = true;
    runRemote();
    runLocal();
};
TransactionAgent.prototype.addPort = function(port) {};
TransactionAgent.prototype.removePort = function(port) {};
TransactionAgent.prototype.ensureKnownPorts = function() {};
TransactionAgent.prototype.catchBootMode = function(esn) {};
TransactionAgent.prototype.clearCatchBootMode = function(esn) {};
registrar.registerType("discoveryAgent", "TransactionAgent");
)";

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
        QVERIFY(bundle.writeScriptPackage({{QStringLiteral("transactionagent.js"), QByteArray(Script)}}));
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
        QCOMPARE(actions, (QStringList{"StartTransaction", "getFirstStep", "setStepStatus", "getNextStep", "setStepStatus", "getNextStep"}));
        QVERIFY(startFields.contains(QVariant(QVariantList{"esn", "TS000001"})));
        QVERIFY2(startFields.contains(QVariant(QVariantList{"startParams", "[{\"Key\":\"Course Name\",\"Value\":\"Hügel & Tal = 100%\"}]"})),
                 JsonHelper::serialize(startFields).constData());
    }
};

FERROW_TEST_MAIN(TestTransactionScript)
#include "tst_transactionscript.moc"
