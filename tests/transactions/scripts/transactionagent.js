// Drives one remote transaction of the fake web service to its Stop step and plans one local file
// load, through the service bus as a transaction controller does, noting each on the log
// ("TransactionScript: ..."). Runs once, from the discovery service's first scan: the agent is the
// one script the program calls at start without a device.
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
