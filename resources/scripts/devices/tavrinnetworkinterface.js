// The interface of a handheld reached over TCP, on the handheld's line protocol: its status, its
// commands, and files as raw streams (a 4-byte little-endian size, the file, "[qorend]"). Each
// operation opens the link, does its work and closes it; the callback gets a status result.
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
    var device = new TcpDevice();
    var operation = { device: device, worker: null, done: done, onLine: onLine };
    this.operation = operation;
    if (this.deviceInfo)
        this.deviceInfo.isBusy = true;
    device.opened.connect(function () {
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
    device.errorOccurred.connect(function (result) {
        if (self.operation === operation && operation.worker === null)
            self.endOperation(cResult.Warning("TavrinNetworkInterface", "CCO_014", ["link", "lost"], result));
    });
    var opening = device.open(this.endPoint());
    if (!opening.isSuccessful)
        this.endOperation(opening);
};

TavrinNetworkInterface.prototype.endOperation = function (result) {
    var operation = this.operation;
    if (operation === null)
        return;
    this.operation = null;
    if (this.deviceInfo)
        this.deviceInfo.isBusy = false;
    operation.device.close();
    operation.done(result);
};

// The handheld's status: the result carries "status", "battery", "firmware" and "rounds".
TavrinNetworkInterface.prototype.readStatus = function (done) {
    var self = this;
    this.beginOperation("STATUS?", function (line) {
        var parts = line.split(" ");
        if (parts[0] !== "STATUS")
            return false;
        var status = {};
        for (var i = 2; i < parts.length; ++i) {
            var pair = parts[i].split("=");
            status[pair[0]] = pair[1];
        }
        self.lastStatus = status;
        self.endOperation(cResult.Success());
        return true;
    }, done);
};

TavrinNetworkInterface.prototype.command = function (line, done) {
    var self = this;
    this.beginOperation(line, function (answer) {
        self.endOperation(answer === "OK" ? cResult.Success()
                                          : cResult.Warning("TavrinNetworkInterface", "CCO_014", [line, answer]));
        return true;
    }, done);
};

// Sends the file to the handheld under `name`; done once the handheld has stored it.
TavrinNetworkInterface.prototype.loadFile = function (path, name, size, done) {
    var self = this;
    this.beginOperation("LOAD " + name + " " + size, function (line) {
        var operation = self.operation;
        if (line === "READY") {
            var worker = new DeviceFileWorker(operation.device);
            operation.worker = worker;
            worker.finished.connect(function (success) {
                operation.worker = null;
                if (!success)
                    self.endOperation(cResult.Warning("TavrinNetworkInterface", "CCO_014", ["load", name]));
                else
                    operation.readLines();
            });
            worker.beginSend(path);
            return true;
        }
        if (line.indexOf("DONE ") === 0) {
            self.endOperation(cResult.Success());
            return true;
        }
        self.endOperation(cResult.Warning("TavrinNetworkInterface", "CCO_014", ["load", line]));
        return true;
    }, done);
};

// Reads the handheld's file `name` into `path`.
TavrinNetworkInterface.prototype.readFile = function (name, path, done) {
    var self = this;
    this.beginOperation("READ " + name, function (line) {
        var operation = self.operation;
        if (line.indexOf("FILE ") !== 0) {
            self.endOperation(cResult.Warning("TavrinNetworkInterface", "CCO_014", ["read", line]));
            return true;
        }
        var worker = new DeviceFileWorker(operation.device);
        operation.worker = worker;
        worker.finished.connect(function (success) {
            operation.worker = null;
            self.endOperation(success ? cResult.Success()
                                      : cResult.Warning("TavrinNetworkInterface", "CCO_014", ["read", name]));
        });
        var started = worker.beginReceiveWithMarker(path, "[qorend]", true);
        if (!started.isSuccessful) {
            operation.worker = null;
            self.endOperation(started);
        }
        return true;
    }, done);
};

registrar.registerType("deviceInterface", "TavrinNetworkInterface");
