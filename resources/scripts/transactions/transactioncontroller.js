// Runs one transaction on a handheld: asks its management service (the web service, or the
// program's own for a local file) for steps, carries each out, reports its status and results,
// and asks for the next until a Stop step or an abort ends it. Every end marks the transaction
// finished; an end without a Stop step from the service (an abort, the service out of reach)
// leaves a Stop step of its own carrying the code of what ended it. While it runs, the controller
// holds every request, response, device interface and worker it started, so none is collected
// early. One transaction at a time works on a handheld: the others wait for it, in turn.
function TransactionController(transaction, publicProxy) {
    this.transaction = transaction;
    this.proxy = publicProxy;
    this.active = false;
    // Read by the program as a value: true asks for a progress window. The program sets it as
    // whoever started the transaction asked.
    this.needsObserver = false;
    this.abortReason = null;
    this.esn = null;
    this.step = null;
    this.pending = [];
    this.deviceInterface = null;
    // The file the latest download step fetched, for the load step after it: { name, path, esn
    // (the handheld whose folder holds it) }.
    this.downloaded = null;
    // The rounds this transaction read: { path, size (bytes, -1 unknown), uploaded }.
    this.rounds = null;
    // The ESNs of the handhelds this transaction holds (a transaction whose steps name several
    // holds each), as keys; all are let go when it ends.
    this.holding = {};
}

// Step types by what they do.
TransactionController.Kind = { Status: 1, Download: 2, Load: 3, Wait: 4, ReadRounds: 5, UploadRounds: 6,
                               ClearRounds: 7, Version: 8, LocalCopy: 9, Stop: 10 };

TransactionController.kindOf = function (stepType) {
    var K = TransactionController.Kind;
    var T = StepTypeEnum;
    switch (Number(stepType)) {
    case T.Stop: return K.Stop;
    case T.GetFerrowVersion: return K.Version;
    case T.GetTavrinStatus: case T.QuickCheck: return K.Status;
    case T.DownloadRegistrationInfo: case T.DownloadProCourses: case T.DownloadUserCourses: case T.DownloadAllCourses:
    case T.DownloadResetData: case T.DownloadMembershipInfo: case T.DownloadRenewedCourses:
    case T.DownloadDeviceApplication: case T.DownloadDeviceBoot: case T.DownloadMapPack: case T.DownloadDynamicData:
    case T.DownloadDeviceFlashUpdate: case T.DownloadLanguagePack:
        return K.Download;
    case T.LoadUserDataToTavrin: case T.LoadRegistrationInfoToTavrin: case T.LoadProCoursesToTavrin:
    case T.LoadUserCoursesToTavrin: case T.LoadAllCoursesToTavrin: case T.LoadResetDataToTavrin:
    case T.LoadMembershipInfo: case T.LoadRenewedCourses: case T.LoadDeviceAppToTavrin: case T.LoadDeviceBootToTavrin:
    case T.LoadMapPackToTavrin: case T.LoadDynamicDataToTavrin: case T.LoadDeviceFlashUpdateToTavrin:
    case T.LoadLanguagePackToTavrin:
        return K.Load;
    case T.WaitForAppUpdateFinish: case T.WaitForBootUpdateFinish: case T.WaitForCourseLoadFinish:
    case T.WaitForMapPackUpdateFinish: case T.WaitForRenewedCourseLoadFinish: case T.WaitForDynamicDataPackFinish:
    case T.WaitForLoadResetData: case T.WaitForFlashUpdateToFinish:
        return K.Wait;
    case T.GetRoundData: return K.ReadRounds;
    case T.UploadRoundData: return K.UploadRounds;
    case T.ClearRoundData: return K.ClearRounds;
    case T.LocalFileCopy: return K.LocalCopy;
    default: return null;
    }
};

// Steps that work on the handheld or its files: they run only while the transaction holds it.
TransactionController.needsHandheld = function (kind) {
    var K = TransactionController.Kind;
    return kind !== null && kind !== K.Version && kind !== K.Stop;
};

// The handhelds held by running transactions, by ESN, and the transactions waiting for each, in
// the order they asked.
TransactionController.holders = {};
TransactionController.waiting = {};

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

// The code a result carries, when it carries one.
TransactionController.codeOf = function (result) {
    if (result && !result.isNull && !result.isSuccessful && result.errorCode)
        return String(result.errorCode);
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
    return this.transaction !== null && Number(this.transaction.CreatedBy) === TmsType.Local;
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
    this.note("started");
    Velotide.emit(this.proxy, "started");
    this.send(new FirstTransactionStepRequest(), function (response) {
        self.nextFrom(response);
    });
    return true;
};

// Sends the request on the bus and calls `then` with its finished response while the transaction
// still runs; the request and its response are held until then. `progress`, when given, hears
// the response's progress (value, total).
TransactionController.prototype.request = function (request, then, progress) {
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
    if (held.response.isFinished) {
        done();
        return;
    }
    // The program aborts it, and closes its connection, as soon as this transaction ends.
    Velotide.emit(this.proxy, "holdResponse", held.response);
    if (typeof progress === "function") {
        held.response.progress.connect(function (value, total) {
            progress(Number(value), Number(total));
        });
    }
    held.response.finished.connect(done);
};

// A request of this transaction to its management service; a failed one aborts the transaction
// with the request's own code.
TransactionController.prototype.send = function (request, then) {
    var self = this;
    if (this.isLocal())
        request.setLocal();
    request.transactionId = this.transaction.TransactionID;
    this.request(request, function (response) {
        if (response.hasError)
            self.abort("RequestFailed:" + request.action, response.errorResult);
        else
            then(response);
    });
};

TransactionController.prototype.nextFrom = function (response) {
    var result = response.result;
    var steps = result ? result.NextSteps : null;
    if (!steps || steps.length < 1) {
        this.abort("NoNextStep", cResult.Warning("TransactionController", "CTX_007",
                                                 [result ? Number(result.NextStepCount) : 0,
                                                  this.transaction.TransactionID]));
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

// Carries out one step: once the transaction holds its handheld, reported as processing, then
// done by kind.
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
    var go = function () {
        step.StepStatus = StepStatusType.Processing;
        self.report(step, "Processing", 0, function () {
            self.work(step, kind, function (result, results) {
                self.complete(step, result, results || []);
            });
        });
    };
    if (TransactionController.needsHandheld(kind))
        this.claimHandheld(step, go);
    else
        go();
};

// Runs `then` once this transaction holds its handheld: at once when no other transaction holds
// it, else after those before it have ended, the step waiting meanwhile. Without a handheld to
// name, `then` runs at once and the step finds out why.
TransactionController.prototype.claimHandheld = function (step, then) {
    var self = this;
    var esn = this.handheldEsn();
    if (esn === null) {
        then();
        return;
    }
    var holder = TransactionController.holders[esn];
    if (!holder || holder === this) {
        TransactionController.holders[esn] = this;
        this.holding[esn] = true;
        then();
        return;
    }
    this.note("waiting for handheld " + esn + ", in use by transaction " + holder.transaction.TransactionID);
    step.StepStatus = StepStatusType.Waiting;
    step.StatusDisplayType = "WaitingForHandheld";
    if (!TransactionController.waiting[esn])
        TransactionController.waiting[esn] = [];
    TransactionController.waiting[esn].push({ controller: this, grant: function () {
        if (!self.active || self.step !== step)
            return;
        self.note("handheld " + esn + " is free");
        step.StatusDisplayType = "";
        then();
    } });
    this.report(step, "Waiting", 0, function () {});
};

// Hands each handheld this transaction held to the next transaction waiting for it, and leaves
// every queue.
TransactionController.prototype.releaseHandhelds = function () {
    var esn;
    for (esn in TransactionController.waiting) {
        var queue = TransactionController.waiting[esn];
        for (var i = queue.length - 1; i >= 0; --i) {
            if (queue[i].controller === this)
                queue.splice(i, 1);
        }
    }
    var held = this.holding;
    this.holding = {};
    for (esn in held) {
        if (held.hasOwnProperty(esn))
            this.handOn(esn);
    }
};

// Lets go of one handheld: the first transaction still waiting for it takes it.
TransactionController.prototype.handOn = function (esn) {
    if (TransactionController.holders[esn] !== this)
        return;
    delete TransactionController.holders[esn];
    var waiting = TransactionController.waiting[esn] || [];
    while (waiting.length > 0) {
        var next = waiting.shift();
        if (!next.controller.active)
            continue;
        TransactionController.holders[esn] = next.controller;
        next.controller.holding[esn] = true;
        // From the event loop: the ending transaction finishes its own work first.
        ferrowInterface.setTimeout(next.grant, 0);
        return;
    }
};

// The ESN of the transaction's handheld: the one a step named, else the one handheld present;
// null when there is none to name.
TransactionController.prototype.handheldEsn = function () {
    if (!this.esn) {
        var esns = ferrowInterface.deviceInfoESNs();
        if (esns.length !== 1)
            return null;
        this.esn = String(esns[0]);
    }
    return this.esn;
};

// The interface of the transaction's handheld, or null.
TransactionController.prototype.device = function () {
    if (this.handheldEsn() === null)
        return null;
    var found = ferrowInterface.getDeviceInterface(this.esn);
    this.deviceInterface = found.isSuccessful ? found.result : null;
    return this.deviceInterface;
};

// Why there is no handheld to work on: several present and none named, the one named absent, or
// none.
TransactionController.prototype.noDevice = function () {
    var esns = ferrowInterface.deviceInfoESNs();
    if (!this.esn && esns.length > 1)
        return cResult.Warning("TransactionController", "CTS_021", [esns.length, esns.join(", ")]);
    if (this.esn)
        return TransactionController.failure("CTS_023", this.esn);
    return TransactionController.failure("CTS_022", "");
};

// A failed result with a code of the program's error table, whose text says what went wrong in
// words a user reads in the log and the progress window's codes lead to.
TransactionController.failure = function (code, text) {
    return cResult.Warning("TransactionController", code, [text]);
};

// Sets the step's progress from a transfer's (done, total), in whole percent.
TransactionController.prototype.progressOf = function (step) {
    var self = this;
    return function (value, total) {
        if (!(total > 0) || self.step !== step)
            return;
        var percent = Math.floor(100 * Math.min(Math.max(value, 0), total) / total);
        if (percent !== Number(step.StepProgress))
            step.StepProgress = percent;
    };
};

TransactionController.prototype.work = function (step, kind, done) {
    var K = TransactionController.Kind;
    var device = null;
    if (kind === null) {
        done(TransactionController.failure("CTS_024", String(Number(step.StepType))));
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
        done(this.noDevice());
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
        this.readRounds(step, device, done);
        break;
    case K.ClearRounds:
        this.clearRounds(device, done);
        break;
    default:
        done(TransactionController.failure("CTS_024", String(Number(step.StepType))));
    }
};

TransactionController.prototype.download = function (step, done) {
    var self = this;
    var url = TransactionController.parameter(step, "FileUrl");
    if (!url) {
        done(TransactionController.failure("CTS_025", String(step.StepID)));
        return;
    }
    var name = TransactionController.parameter(step, "FileName");
    if (!name)
        name = String(url).replace(/[?#].*$/, "").replace(/^.*\//, "");
    // Files go to the handheld's own folder, where its load step finds them.
    if (this.handheldEsn() === null) {
        done(this.noDevice());
        return;
    }
    var path = ferrowInterface.getDeviceFilePath(this.esn, String(name));
    if (!path) {
        done(TransactionController.failure("CTS_026", String(name)));
        return;
    }
    var request = new HttpDownloadRequest();
    request.url = String(url);
    request.fileName = path;
    this.request(request, function (response) {
        if (response.hasError) {
            done(TransactionController.codeOf(response.errorResult) ? response.errorResult
                                                                     : TransactionController.failure("CTS_027", String(url)));
            return;
        }
        self.downloaded = { name: String(name), path: path, esn: self.esn };
        done(cResult.Success(), [{ Key: "FileName", Value: String(name) }]);
    }, this.progressOf(step));
};

// Loads the file the step names from the handheld's folder, else the one the latest download
// fetched. The handheld is told the size of the very file sent, whichever step put it there and
// in whichever handheld's folder (a download for another handheld stays in that one's); a length
// seen on the wire (a compressed download's) is not the file's.
TransactionController.prototype.load = function (step, device, done) {
    var name = TransactionController.parameter(step, "FileName");
    var file = this.downloaded;
    if (name && (file === null || file.name !== String(name)))
        file = { name: String(name), path: ferrowInterface.getDeviceFilePath(this.esn, String(name)), esn: this.esn };
    var size = file !== null && file.path ? Number(ferrowInterface.deviceFileSize(file.esn, file.name)) : -1;
    if (!(size >= 0)) {
        done(TransactionController.failure("CTS_028", String(step.StepID)));
        return;
    }
    device.loadFile(file.path, file.name, size, function (result) {
        done(result, result.isSuccessful ? [{ Key: "FileName", Value: file.name }] : []);
    }, this.progressOf(step));
};

// Reads the handheld's rounds into its folder. What an earlier read of this transaction took is
// forgotten first: only the rounds of the latest read can be uploaded and cleared.
TransactionController.prototype.readRounds = function (step, device, done) {
    var self = this;
    var roundsPath = ferrowInterface.getDeviceFilePath(this.esn, "rounds.dat");
    this.rounds = null;
    if (!roundsPath) {
        done(TransactionController.failure("CTS_026", "rounds.dat"));
        return;
    }
    device.readFile("rounds.dat", roundsPath, function (result, size) {
        if (result.isSuccessful) {
            var bytes = Number(size);
            self.rounds = { path: roundsPath, size: isFinite(bytes) && bytes >= 0 ? bytes : -1, uploaded: false };
        }
        done(result);
    }, this.progressOf(step));
};

// Uploads the rounds this transaction read. With none read there is nothing that may be
// uploaded; rounds read as empty are uploaded as nothing.
TransactionController.prototype.uploadRounds = function (step, done) {
    var self = this;
    var rounds = this.rounds;
    var url = TransactionController.parameter(step, "UploadUrl");
    if (!rounds) {
        done(TransactionController.failure("CTS_029", String(step.StepID)));
        return;
    }
    if (rounds.size === 0) {
        rounds.uploaded = true;
        done(cResult.Success(), [{ Key: "UploadResult", Value: "NothingSent" }]);
        return;
    }
    if (!url) {
        done(TransactionController.failure("CTS_030", String(step.StepID)));
        return;
    }
    var request = new HttpUploadRequest();
    request.url = String(url);
    request.fileName = rounds.path;
    request.fileVariable = "rounds";
    request.setParam("esn", this.esn);
    this.request(request, function (response) {
        if (response.hasError) {
            done(TransactionController.codeOf(response.errorResult) ? response.errorResult
                                                                     : TransactionController.failure("CTS_031", String(url)));
            return;
        }
        rounds.uploaded = self.rounds === rounds;
        done(cResult.Success());
    }, this.progressOf(step));
};

// Clears the handheld's rounds, only once this transaction has read them and uploaded exactly
// those; otherwise the handheld keeps them and the step fails. Rounds read as empty leave
// nothing to clear.
TransactionController.prototype.clearRounds = function (device, done) {
    var self = this;
    var rounds = this.rounds;
    if (!rounds || !rounds.uploaded) {
        done(cResult.Warning("TransactionController", "CTS_020", [this.esn || ""]));
        return;
    }
    if (rounds.size === 0) {
        done(cResult.Success());
        return;
    }
    device.command("CLEAR ROUNDS", function (result) {
        if (result.isSuccessful && self.rounds === rounds)
            self.rounds = null;
        done(result);
    });
};

// A file the user opened: copied into the handheld's folder, then planned by its type.
TransactionController.prototype.copyLocalFile = function (step, done) {
    var source = TransactionController.parameter(step, "CopyFile");
    if (this.device() === null) {
        done(this.noDevice());
        return;
    }
    if (!source || !ferrowInterface.copyFileToDevicePath(String(source), this.esn)) {
        done(TransactionController.failure("CTS_032", String(source)));
        return;
    }
    var name = ferrowInterface.getFileName(String(source));
    var extension = name.indexOf(".") < 0 ? "" : name.replace(/^.*\./, "").toLowerCase();
    var type = TransactionController.fileTypes[extension] || "Unknown";
    done(cResult.Success(), [{ Key: "ActiveESN", Value: this.esn }, { Key: "FileType", Value: type },
                             { Key: "FileName", Value: name }]);
};

// Reports the step's outcome and asks for the next step. A failed step carries the code of what
// failed as its result "errorCode0"; the management service decides what follows. The step kept
// here also holds the code's sentence as the log wrote it, "errorText0", for the progress window;
// the service is sent the code alone.
TransactionController.prototype.complete = function (step, result, results) {
    if (!this.active || this.step !== step)
        return;
    var self = this;
    var ok = result.isSuccessful;
    var kept = results;
    if (!ok) {
        results = [{ Key: "errorCode0", Value: result.errorCode || "StepFailed" }];
        kept = results.concat([{ Key: "errorText0", Value: result.errorString ? String(result.errorString) : "" }]);
        this.note("step " + step.StepID + " failed: " + result.errorCode + " " + result.errorString);
    }
    step.StepResults = kept;
    step.StepStatus = ok ? StepStatusType.Complete : StepStatusType.Failed;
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

// The Stop step the management service handed out ends the transaction with its codes. It is
// done once reached, whatever status the service handed it out with (a service's own plan lists
// its Stop step as planned, like every step it has not reached), so that a finished transaction
// never shows its end still to come; one the service marked failed stays failed.
TransactionController.prototype.finish = function (step) {
    var failure = TransactionController.parameter(step, "FailureCode0");
    if (Number(step.StepStatus) !== StepStatusType.Failed)
        step.StepStatus = StepStatusType.Complete;
    this.note(failure ? "finished with " + failure : "finished");
    this.transaction.finished = true;
    this.end();
};

TransactionController.prototype.end = function () {
    this.active = false;
    this.step = null;
    this.pending = [];
    this.deviceInterface = null;
    this.releaseHandhelds();
    Velotide.emit(this.proxy, "finished");
};

// Ends the transaction at once: the service is told (remote transactions), and the transaction
// ends finished on a Stop step of its own with the code of what ended it: the result's, else the
// reason.
TransactionController.prototype.abort = function (reason, result) {
    if (!this.active)
        return false;
    this.abortReason = reason === undefined || reason === null ? "aborted" : String(reason);
    var code = TransactionController.codeOf(result);
    if (code === null)
        code = this.abortReason === "InactiveTransactionFailure" ? "CTX_009" : this.abortReason;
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
    Velotide.emit(this.proxy, "addStopStep", [code]);
    this.note("finished with " + code);
    this.transaction.finished = true;
    this.end();
    return true;
};

registrar.registerType("TransactionController", "TransactionController");
