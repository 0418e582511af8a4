// Runs one transaction on a handheld: asks its management service (the web service, or the
// program's own for a local file) for steps, carries each out, reports its status and results,
// and asks for the next until a Stop step or an abort ends it. While it runs, the controller holds
// every request, response, device interface and worker it started, so none is collected early.
function TransactionController(transaction, publicProxy) {
    this.transaction = transaction;
    this.proxy = publicProxy;
    this.active = false;
    // Read by the program as a value: true asks for a progress window.
    this.needsObserver = false;
    this.abortReason = null;
    this.esn = null;
    this.step = null;
    this.pending = [];
    this.deviceInterface = null;
    // The file the latest download step fetched, for the load step after it.
    this.downloaded = null;
}

TransactionController.Status = { Processing: 3, Failed: 5, Complete: 6 };

// Step types by what they do.
TransactionController.Kind = { Status: 1, Download: 2, Load: 3, Wait: 4, ReadRounds: 5, UploadRounds: 6,
                               ClearRounds: 7, Version: 8, LocalCopy: 9, Stop: 10 };

TransactionController.kindOf = function (stepType) {
    var K = TransactionController.Kind;
    switch (Number(stepType)) {
    case 5: return K.Stop;
    case 1: return K.Version;
    case 3: case 12: return K.Status;
    case 16: case 18: case 19: case 20: case 24: case 26: case 28: case 31: case 34: case 38: case 42: case 46: case 49:
        return K.Download;
    case 7: case 17: case 21: case 22: case 23: case 25: case 27: case 29: case 32: case 35: case 39: case 43: case 47: case 50:
        return K.Load;
    case 33: case 36: case 37: case 40: case 41: case 44: case 45: case 48:
        return K.Wait;
    case 8: return K.ReadRounds;
    case 9: return K.UploadRounds;
    case 10: return K.ClearRounds;
    case 99: return K.LocalCopy;
    default: return null;
    }
};

// What a local file is, by its extension, as the program's local plans name it.
TransactionController.fileTypes = { kp2: "MapPack", crs: "FavoriteCourses", lng: "LanguagePack" };

TransactionController.parameter = function (step, name) {
    var list = step.StepParameters || [];
    for (var i = 0; i < list.length; ++i) {
        if (list[i].Key == name)
            return list[i].Value;
    }
    return null;
};

TransactionController.prototype.isActive = function () {
    return this.active;
};

TransactionController.prototype.setNeedsObserver = function (value) {
    var wanted = !!value;
    if (this.needsObserver === wanted)
        return;
    this.needsObserver = wanted;
    Velotide.emit(this.proxy, "needsObserverChanged", wanted);
};

TransactionController.prototype.isLocal = function () {
    return this.transaction !== null && Number(this.transaction.CreatedBy) === 0;
};

TransactionController.prototype.note = function (text) {
    Velotide.log("transaction " + (this.transaction ? this.transaction.TransactionID : "?") + ": " + text);
};

TransactionController.prototype.start = function () {
    if (this.active || !this.transaction || typeof serviceManager === "undefined")
        return false;
    var self = this;
    this.active = true;
    this.abortReason = null;
    this.setNeedsObserver(true);
    this.note("started");
    Velotide.emit(this.proxy, "started");
    this.send(new FirstTransactionStepRequest(), function (response) {
        self.nextFrom(response);
    });
    return true;
};

// Sends the request on the bus and calls `then` with its finished response while the transaction
// still runs; the request and its response are held until then.
TransactionController.prototype.request = function (request, then) {
    var self = this;
    var held = { request: request, response: null };
    this.pending.push(held);
    var done = function () {
        var index = self.pending.indexOf(held);
        if (index < 0)
            return;
        self.pending.splice(index, 1);
        if (self.active)
            then(held.response);
    };
    held.response = serviceManager.request(request);
    if (held.response.isFinished)
        done();
    else
        held.response.finished.connect(done);
};

// A request of this transaction to its management service; a failed one aborts the transaction.
TransactionController.prototype.send = function (request, then) {
    var self = this;
    if (this.isLocal())
        request.setLocal();
    request.transactionId = this.transaction.TransactionID;
    this.request(request, function (response) {
        if (response.hasError)
            self.abort("RequestFailed:" + request.action);
        else
            then(response);
    });
};

TransactionController.prototype.nextFrom = function (response) {
    var result = response.result;
    var steps = result ? result.NextSteps : null;
    if (!steps || steps.length < 1) {
        this.abort("NoNextStep");
        return;
    }
    this.runStep(steps[0]);
};

TransactionController.prototype.report = function (step, status, progress, then) {
    var request = new ReportStepStatusRequest();
    request.stepId = step.StepID;
    request.currentStatus = status;
    request.progressPercentage = progress;
    this.send(request, then);
};

// Carries out one step: reported as processing, then done by kind.
TransactionController.prototype.runStep = function (step) {
    if (!this.active)
        return;
    var self = this;
    var kind = TransactionController.kindOf(step.StepType);
    this.step = step;
    this.transaction.currentStep = step;
    this.transaction.markActivity();
    this.note("step " + step.StepID + " type " + Number(step.StepType));
    if (kind === TransactionController.Kind.Stop) {
        this.finish(step);
        return;
    }
    var esn = TransactionController.parameter(step, "ActiveESN");
    if (esn)
        this.esn = String(esn);
    step.StepStatus = TransactionController.Status.Processing;
    this.report(step, "Processing", 0, function () {
        self.work(step, kind, function (result, results) {
            self.complete(step, result, results || []);
        });
    });
};

// The handheld of the transaction: the one a step names, else the one handheld present.
TransactionController.prototype.device = function () {
    if (!this.esn) {
        var esns = ferrowInterface.deviceInfoESNs();
        if (esns.length !== 1)
            return null;
        this.esn = esns[0];
    }
    var found = ferrowInterface.getDeviceInterface(this.esn);
    this.deviceInterface = found.isSuccessful ? found.result : null;
    return this.deviceInterface;
};

TransactionController.failure = function (code, text) {
    return cResult.Warning("TransactionController", code, [text]);
};

TransactionController.prototype.work = function (step, kind, done) {
    var K = TransactionController.Kind;
    var self = this;
    var device = null;
    if (kind === null) {
        done(TransactionController.failure("UnsupportedStep", String(Number(step.StepType))));
        return;
    }
    if (kind === K.Version) {
        done(cResult.Success(), [{ Key: "Version", Value: ferrowInterface.applicationVersion }]);
        return;
    }
    if (kind === K.Download) {
        this.download(step, done);
        return;
    }
    if (kind === K.UploadRounds) {
        this.uploadRounds(step, done);
        return;
    }
    if (kind === K.LocalCopy) {
        this.copyLocalFile(step, done);
        return;
    }
    device = this.device();
    if (device === null) {
        done(TransactionController.failure("NoDevice", this.esn || ""));
        return;
    }
    switch (kind) {
    case K.Status:
    case K.Wait:
        device.readStatus(function (result) {
            var status = device.lastStatus || {};
            done(result, [{ Key: "Status", Value: String(status.status) }, { Key: "Rounds", Value: String(status.rounds) }]);
        });
        break;
    case K.Load:
        this.load(step, device, done);
        break;
    case K.ReadRounds:
        var roundsPath = ferrowInterface.getDeviceFilePath(this.esn, "rounds.dat");
        device.readFile("rounds.dat", roundsPath, function (result) {
            if (result.isSuccessful)
                self.rounds = roundsPath;
            done(result);
        });
        break;
    case K.ClearRounds:
        device.command("CLEAR ROUNDS", done);
        break;
    default:
        done(TransactionController.failure("UnsupportedStep", String(Number(step.StepType))));
    }
};

TransactionController.prototype.download = function (step, done) {
    var self = this;
    var url = TransactionController.parameter(step, "FileUrl");
    if (!url) {
        done(TransactionController.failure("NoFileUrl", String(step.StepID)));
        return;
    }
    var name = TransactionController.parameter(step, "FileName");
    if (!name)
        name = String(url).replace(/[?#].*$/, "").replace(/^.*\//, "");
    // Files go to the handheld's own folder, where its load step finds them.
    if (!this.esn)
        this.device();
    var path = this.esn ? ferrowInterface.getDeviceFilePath(this.esn, name) : "";
    if (!path) {
        done(TransactionController.failure("BadFileName", name));
        return;
    }
    var request = new HttpDownloadRequest();
    request.url = String(url);
    request.fileName = path;
    this.request(request, function (response) {
        if (response.hasError) {
            done(TransactionController.failure("DownloadFailed", String(url)));
            return;
        }
        self.downloaded = { name: name, path: path, size: response.progressTotal };
        done(cResult.Success(), [{ Key: "FileName", Value: name }]);
    });
};

TransactionController.prototype.load = function (step, device, done) {
    var name = TransactionController.parameter(step, "FileName");
    var file = this.downloaded;
    if (name && (file === null || file.name !== String(name)))
        file = { name: String(name), path: ferrowInterface.getDeviceFilePath(this.esn, String(name)), size: 0 };
    if (file === null || !file.path) {
        done(TransactionController.failure("NoFileToLoad", String(step.StepID)));
        return;
    }
    device.loadFile(file.path, file.name, file.size > 0 ? file.size : 0, function (result) {
        done(result, result.isSuccessful ? [{ Key: "FileName", Value: file.name }] : []);
    });
};

TransactionController.prototype.uploadRounds = function (step, done) {
    var url = TransactionController.parameter(step, "UploadUrl");
    if (!url || !this.rounds) {
        done(TransactionController.failure("NoRoundsToUpload", String(step.StepID)));
        return;
    }
    var request = new HttpUploadRequest();
    request.url = String(url);
    request.fileName = this.rounds;
    request.fileVariable = "rounds";
    request.setParam("esn", this.esn);
    this.request(request, function (response) {
        done(response.hasError ? TransactionController.failure("UploadFailed", String(url)) : cResult.Success());
    });
};

// A file the user opened: copied into the handheld's folder, then planned by its type.
TransactionController.prototype.copyLocalFile = function (step, done) {
    var source = TransactionController.parameter(step, "CopyFile");
    if (this.device() === null) {
        done(TransactionController.failure("NoDevice", ""));
        return;
    }
    if (!source || !ferrowInterface.copyFileToDevicePath(String(source), this.esn)) {
        done(TransactionController.failure("CopyFailed", String(source)));
        return;
    }
    var name = ferrowInterface.getFileName(String(source));
    var extension = name.indexOf(".") < 0 ? "" : name.replace(/^.*\./, "").toLowerCase();
    var type = TransactionController.fileTypes[extension] || "Unknown";
    done(cResult.Success(), [{ Key: "ActiveESN", Value: this.esn }, { Key: "FileType", Value: type },
                             { Key: "FileName", Value: name }]);
};

// Reports the step's outcome and asks for the next step. A failed step carries the code of what
// failed as its result "errorCode0"; the management service decides what follows.
TransactionController.prototype.complete = function (step, result, results) {
    if (!this.active || this.step !== step)
        return;
    var self = this;
    var ok = result.isSuccessful;
    if (!ok) {
        results = [{ Key: "errorCode0", Value: result.errorCode || "StepFailed" }];
        this.note("step " + step.StepID + " failed: " + result.errorCode + " " + result.errorString);
    }
    step.StepResults = results;
    step.StepStatus = ok ? TransactionController.Status.Complete : TransactionController.Status.Failed;
    var status = ok ? "Complete" : "Failed";
    this.report(step, status, 100, function () {
        var next = new NextTransactionStepRequest();
        next.currentStepId = step.StepID;
        next.currentStepFinalStatus = status;
        next.stepResults = results;
        self.send(next, function (response) {
            self.nextFrom(response);
        });
    });
};

TransactionController.prototype.finish = function (step) {
    var failure = TransactionController.parameter(step, "FailureCode0");
    this.note(failure ? "finished with " + failure : "finished");
    this.transaction.finished = true;
    this.end();
};

TransactionController.prototype.end = function () {
    this.active = false;
    this.step = null;
    this.pending = [];
    this.deviceInterface = null;
    Velotide.emit(this.proxy, "finished");
};

TransactionController.prototype.abort = function (reason) {
    if (!this.active)
        return false;
    this.abortReason = reason === undefined || reason === null ? "aborted" : String(reason);
    this.note("aborted: " + this.abortReason);
    if (!this.isLocal()) {
        // Told, not waited for: nothing of this transaction runs any more.
        var request = new AbortTransactionRequest();
        request.transactionId = this.transaction.TransactionID;
        request.source = "TransactionController";
        request.reason = this.abortReason;
        this.abortRequest = request;
        this.abortResponse = serviceManager.request(request);
    }
    this.end();
    return true;
};

registrar.registerType("TransactionController", "TransactionController");
