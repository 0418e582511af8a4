// The interface of a handheld reached over TCP, on the handheld's line protocol: its status, its
// commands, and files as raw streams (a 4-byte little-endian size, the file, "[qorend]"). Each
// operation opens the link, does its work and closes it; the callback gets a status result: on
// failure the file worker's own, or the handheld's refusal as CCS_016 with its answer. File names
// travel percent-encoded (UTF-8, every byte but letters, digits and "-._~" escaped), so a name
// with blanks, accents, quotes or '#' is one word on the line and arrives as named.
// The device and the worker of an operation stay held by the interface until it is done.
function TavrinNetworkInterface(publicProxy) {
    // Where the program finds this interface again when the script hands it back.
    this.cppProxy = publicProxy;
    this.operation = null;
}

TavrinNetworkInterface.prototype.typeIdentifier = function () {
    return "TavrinNetworkInterface";
};

TavrinNetworkInterface.prototype.close = function () {
    if (this.operation !== null)
        this.endOperation(cResult.Warning("TavrinNetworkInterface", "CCO_014", ["interface", "closed"]));
};

TavrinNetworkInterface.prototype.endPoint = function () {
    var info = this.deviceInfo;
    return info ? info.endPoint : "";
};

// The link of one operation; the serial interface opens a serial port here instead.
TavrinNetworkInterface.prototype.makeDevice = function () {
    return new TcpDevice();
};

TavrinNetworkInterface.prototype.isBusy = function () {
    return this.operation !== null;
};

// Starts an operation: opens the link and, once open, sends the line. `onLine` gets each answer
// line and returns true when the operation is done with the line protocol.
TavrinNetworkInterface.prototype.beginOperation = function (line, onLine, done) {
    if (this.operation !== null) {
        done(cResult.Warning("TavrinNetworkInterface", "CCO_001", [true]));
        return;
    }
    var self = this;
    var device = this.makeDevice();
    var operation = { device: device, worker: null, done: done, onLine: onLine, isOpen: false };
    this.operation = operation;
    if (this.deviceInfo)
        this.deviceInfo.isBusy = true;
    device.opened.connect(function () {
        operation.isOpen = true;
        device.write(line + "\r\n");
    });
    // Lines are read while no worker has the link; a worker that is done hands it back.
    operation.readLines = function () {
        while (self.operation === operation && operation.worker === null) {
            var answer = device.readStringWithPattern("[^\\n]*\\n");
            if (answer.length === 0)
                return;
            if (operation.onLine(answer.replace(/\r?\n$/, "")))
                return;
        }
    };
    device.pushedBuffer.connect(operation.readLines);
    // A link that could not be opened ends the operation with the link's own code and text (a
    // port held elsewhere, a refused connection); one lost once open is a lost link.
    device.errorOccurred.connect(function (result) {
        if (self.operation !== operation || operation.worker !== null)
            return;
        if (!operation.isOpen)
            self.endOperation(result);
        else
            self.endOperation(cResult.Warning("TavrinNetworkInterface", "CCO_014", ["link", "lost"], result));
    });
    var opening = device.open(this.endPoint());
    if (!opening.isSuccessful)
        this.endOperation(opening);
};

TavrinNetworkInterface.prototype.endOperation = function (result, detail) {
    var operation = this.operation;
    if (operation === null)
        return;
    this.operation = null;
    if (this.deviceInfo)
        this.deviceInfo.isBusy = false;
    operation.device.close();
    operation.done(result, detail);
};

// A file name as it travels on a LOAD or READ line.
TavrinNetworkInterface.nameOnLine = function (name) {
    return encodeURIComponent(String(name)).replace(/[!'()*]/g, function (c) {
        return "%" + c.charCodeAt(0).toString(16).toUpperCase();
    });
};

// An answer of the handheld that is not the one the operation waits for: it refused.
TavrinNetworkInterface.refused = function (answer) {
    return cResult.Warning("TavrinNetworkInterface", "CCS_016", [answer]);
};

// What a file worker that did not succeed ended with: its own code and text.
TavrinNetworkInterface.workerFailure = function (worker, what) {
    var result = worker.errorResult;
    if (result && !result.isNull && !result.isSuccessful && result.errorCode)
        return result;
    return cResult.Warning("TavrinNetworkInterface", "CCO_014", [what, "transfer failed"]);
};

// Hands the worker's progress to `progress` (transferred, total) when one is given.
TavrinNetworkInterface.followProgress = function (worker, progress) {
    if (typeof progress !== "function")
        return;
    worker.transferProgress.connect(function (transferred, total) {
        progress(Number(transferred), Number(total));
    });
};

// The handheld's status, kept as "lastStatus" ("esn", "status", "battery", "firmware" and
// "rounds") and written into its device record, on every link alike.
TavrinNetworkInterface.prototype.readStatus = function (done) {
    var self = this;
    this.beginOperation("STATUS?", function (line) {
        var status = Velotide.statusOf(line);
        if (status === null)
            return false;
        self.lastStatus = status;
        Velotide.recordStatus(self.deviceInfo, status);
        self.endOperation(cResult.Success());
        return true;
    }, done);
};

TavrinNetworkInterface.prototype.command = function (line, done) {
    var self = this;
    this.beginOperation(line, function (answer) {
        self.endOperation(answer === "OK" ? cResult.Success() : TavrinNetworkInterface.refused(answer));
        return true;
    }, done);
};

// Files travel as raw streams on a socket, both ways.
TavrinNetworkInterface.prototype.makeLoadWorker = function (device) {
    return new DeviceFileWorker(device);
};

TavrinNetworkInterface.prototype.makeReadWorker = function (device) {
    return new DeviceFileWorker(device);
};

TavrinNetworkInterface.prototype.beginLoad = function (worker, path) {
    worker.beginSend(path);
};

// Returns the status result of the start.
TavrinNetworkInterface.prototype.beginRead = function (worker, path, size) {
    return worker.beginReceiveWithMarker(path, "[qorend]", true);
};

// Sends the file to the handheld under `name`; done once the handheld has stored it whole.
// `size` is the file's length in bytes: the LOAD line announces it, and it is the only length a
// handheld taking XMODEM's padded blocks has. The handheld's DONE names the length it stored, and
// a length other than `size` fails the load (CCS_018). `progress`, when given, hears (bytes sent,
// bytes in all) as the file goes.
TavrinNetworkInterface.prototype.loadFile = function (path, name, size, done, progress) {
    var self = this;
    this.beginOperation("LOAD " + TavrinNetworkInterface.nameOnLine(name) + " " + size, function (line) {
        var operation = self.operation;
        if (line === "READY") {
            var worker = self.makeLoadWorker(operation.device);
            operation.worker = worker;
            TavrinNetworkInterface.followProgress(worker, progress);
            worker.finished.connect(function (success) {
                operation.worker = null;
                if (!success)
                    self.endOperation(TavrinNetworkInterface.workerFailure(worker, "load"));
                else
                    operation.readLines();
            });
            self.beginLoad(worker, path);
            return true;
        }
        if (line.indexOf("DONE ") === 0) {
            // The handheld answers with the length it stored; anything but the length sent is a
            // file it holds cut short or padded.
            var stored = line.split(" ")[2];
            if (stored === undefined || !/^[0-9]+$/.test(stored) || Number(stored) !== Number(size))
                self.endOperation(cResult.Warning("TavrinNetworkInterface", "CCS_018", [name, stored, size]));
            else
                self.endOperation(cResult.Success());
            return true;
        }
        self.endOperation(TavrinNetworkInterface.refused(line));
        return true;
    }, done);
};

// Reads the handheld's file `name` into `path`; the callback's second argument is the file's
// size in bytes. `progress`, when given, hears (bytes taken, bytes in all) as the file comes.
TavrinNetworkInterface.prototype.readFile = function (name, path, done, progress) {
    var self = this;
    this.beginOperation("READ " + TavrinNetworkInterface.nameOnLine(name), function (line) {
        var operation = self.operation;
        if (line.indexOf("FILE ") !== 0) {
            self.endOperation(TavrinNetworkInterface.refused(line));
            return true;
        }
        var size = Number(line.substring(5));
        var worker = self.makeReadWorker(operation.device);
        operation.worker = worker;
        TavrinNetworkInterface.followProgress(worker, progress);
        worker.finished.connect(function (success) {
            operation.worker = null;
            if (success)
                self.endOperation(cResult.Success(), size);
            else
                self.endOperation(TavrinNetworkInterface.workerFailure(worker, "read"));
        });
        var started = self.beginRead(worker, path, size);
        if (!started.isSuccessful && self.operation === operation) {
            operation.worker = null;
            self.endOperation(started);
        }
        return true;
    }, done);
};

registrar.registerType("deviceInterface", "TavrinNetworkInterface");
