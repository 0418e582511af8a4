// A transaction controller script for whole transactions: it asks the management service for the
// first step, reports each step done and asks for the next until Stop, downloads a step's
// "FileUrl" from the global "webBase" into "downloadFolder", and notes what it does in the
// global "progress" and on the log ("WholeTransaction: ..."). Shared by the transaction tests
// and the tests of the program's tray.
var progress = [];
function note(text) { progress.push(text); print("WholeTransaction: " + text); }
function parameter(step, name) {
    var list = step.StepParameters || [];
    for (var i = 0; i < list.length; ++i)
        if (list[i].Key == name) return list[i].Value;
    return null;
}

function TransactionController(transaction, proxy) {
    this.transaction = transaction;
    this.proxy = proxy;
    this.active = false;
    this.local = false;
}
TransactionController.prototype.needsObserver = false;
TransactionController.prototype.isActive = function () { return this.active; };
TransactionController.prototype.setNeedsObserver = function (flag) { this.needsObserver = flag; };

TransactionController.prototype.prepare = function (request) {
    if (this.local) request.setLocal();
    request.transactionId = this.transaction.TransactionID;
    return request;
};

TransactionController.prototype.send = function (request, then) {
    var self = this;
    var response = serviceManager.request(request);
    var done = function () {
        if (!self.active) return;
        if (response.hasError) { self.abort("RequestFailed:" + request.action); return; }
        then(response);
    };
    if (response.isFinished) done(); else response.finished.connect(done);
};

TransactionController.prototype.start = function () {
    var self = this;
    this.active = true;
    this.local = this.transaction.startSource == "FileOpen";
    note((this.local ? "local " : "remote ") + this.transaction.TransactionID + " started");
    this.send(this.prepare(new FirstTransactionStepRequest()), function (response) {
        self.run(response.result.NextSteps[0]);
    });
};

TransactionController.prototype.run = function (step) {
    var self = this;
    note("step " + this.transaction.TransactionID + " " + step.StepID + ":" + step.StepType);
    if (step.StepType == 5) { this.finish(step); return; }
    var results = [];
    var complete = function () {
        var status = self.prepare(new ReportStepStatusRequest());
        status.stepId = step.StepID;
        status.currentStatus = "Processing";
        status.progressPercentage = 100;
        self.send(status, function () {
            var next = self.prepare(new NextTransactionStepRequest());
            next.currentStepId = step.StepID;
            next.currentStepFinalStatus = "Complete";
            next.stepResults = results;
            self.send(next, function (response) { self.run(response.result.NextSteps[0]); });
        });
    };
    var fileUrl = parameter(step, "FileUrl");
    if (fileUrl) {
        var download = new HttpDownloadRequest();
        download.url = webBase + fileUrl;
        download.fileName = downloadFolder + "/" + this.transaction.TransactionID + "-" + step.StepID + ".bin";
        this.send(download, function () { note("downloaded " + download.fileName); complete(); });
        return;
    }
    if (step.StepType == 99) {
        results = [{"Key": "ActiveESN", "Value": "TS000001"}, {"Key": "FileType", "Value": "MapPack"},
                   {"Key": "FileName", "Value": "map pack.bin"}];
        step.StepResults = results;
    }
    complete();
};

TransactionController.prototype.finish = function (step) {
    var failure = parameter(step, "FailureCode0");
    this.active = false;
    this.transaction.finished = true;
    note((failure ? "failed " + this.transaction.TransactionID + " " + failure : "finished " + this.transaction.TransactionID));
    this.proxy.finished();
};

TransactionController.prototype.abort = function (reason) {
    if (!this.active) return;
    this.active = false;
    note("aborted " + this.transaction.TransactionID + " " + reason);
    if (!this.local) {
        var request = this.prepare(new AbortTransactionRequest());
        request.reason = String(reason);
        serviceManager.request(request);
    }
    this.proxy.finished();
};

registrar.registerType("transactionController", "TransactionController");
