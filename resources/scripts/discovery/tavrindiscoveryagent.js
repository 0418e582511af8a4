// Discovery agent for the handhelds: keeps the ports that may hold one, and the devices found on
// them, and reports devices that go away. Identifying a device on a port (reading its ESN) uses
// the device classes the program publishes; until a port is identified it is only a candidate.
//
// It also probes the handhelds reached over TCP whose end points ("local/remote:port") stand one
// a line in the sandbox file sim/endpoints.txt: each probe asks "STATUS?", a handheld that
// answers is reported (and its status kept up to date), one that stops answering is removed.
function TavrinDiscoveryAgent(publicProxy) {
    this.proxy = publicProxy;
    this.candidates = new Velotide.Table();
    this.devices = new Velotide.Table(); // esn -> port id
    this.bootModeRequests = new Velotide.Table();
    this.probes = new Velotide.Table(); // end point -> probe
    this.probeTimer = -1;
    if (typeof ferrowInterface !== "undefined") {
        var self = this;
        this.probeTimer = ferrowInterface.setInterval(function () {
            self.probeEndPoints();
        }, TavrinDiscoveryAgent.probeIntervalMs);
    }
}

TavrinDiscoveryAgent.probeIntervalMs = 1000;
// Probes left unanswered before a handheld counts as gone.
TavrinDiscoveryAgent.missedProbesAllowed = 2;
TavrinDiscoveryAgent.statusPattern =
    "STATUS (\\S+) status=(\\S+) battery=(\\d+) firmware=(\\S+) rounds=(\\d+)\\r?\\n";

TavrinDiscoveryAgent.prototype.listedEndPoints = function () {
    var text = ferrowInterface.readSandboxFile("sim", "endpoints.txt");
    var lines = text.split("\n");
    var endPoints = [];
    for (var i = 0; i < lines.length; ++i) {
        var line = lines[i].replace(/^\s+|\s+$/g, "");
        if (line.length > 0 && line.charAt(0) !== "#")
            endPoints.push(line);
    }
    return endPoints;
};

TavrinDiscoveryAgent.prototype.probeEndPoints = function () {
    var listed = this.listedEndPoints();
    var known = this.probes.keys();
    for (var k = 0; k < known.length; ++k) {
        if (listed.indexOf(known[k]) < 0) {
            this.lose(this.probes.get(known[k]));
            this.probes.remove(known[k]);
        }
    }
    for (var i = 0; i < listed.length; ++i)
        this.probe(listed[i]);
};

TavrinDiscoveryAgent.prototype.probe = function (endPoint) {
    var probe = this.probes.get(endPoint);
    if (probe === null) {
        probe = { endPoint: endPoint, device: null, info: null, misses: 0 };
        this.probes.put(endPoint, probe);
    }
    // A handheld that a transaction holds answers the transaction, not the probes.
    if (probe.info !== null && probe.info.isBusy)
        return;
    if (probe.device !== null) {
        // Still unanswered since the last round: closed and counted as a miss.
        this.endProbe(probe, false);
        return;
    }
    var self = this;
    var device = new TcpDevice();
    probe.device = device;
    device.opened.connect(function () {
        device.write("STATUS?\r\n");
    });
    device.pushedBuffer.connect(function () {
        var answer = device.readStringCapturesWithPattern(TavrinDiscoveryAgent.statusPattern);
        if (answer.length < 5 || probe.device !== device)
            return;
        self.endProbe(probe, true, answer);
    });
    device.errorOccurred.connect(function () {
        if (probe.device === device)
            self.endProbe(probe, false);
    });
    var opening = device.open(endPoint);
    if (!opening.isSuccessful)
        this.endProbe(probe, false);
};

TavrinDiscoveryAgent.prototype.endProbe = function (probe, answered, answer) {
    var device = probe.device;
    probe.device = null;
    if (device !== null)
        device.close();
    if (!answered) {
        // One lost probe is no lost handheld: the handheld takes one link at a time, and a
        // transaction's link may take the place of a probe's.
        probe.misses += 1;
        if (probe.info === null || probe.misses > TavrinDiscoveryAgent.missedProbesAllowed)
            this.lose(probe);
        return;
    }
    probe.misses = 0;
    var info = probe.info;
    var isNew = info === null || info.esn !== answer[0];
    if (isNew) {
        this.lose(probe);
        info = new DeviceInfo();
        info.esn = answer[0];
        info.portId = "tcp:" + probe.endPoint;
        info.endPoint = probe.endPoint;
        info.description = "Tavrin handheld";
    }
    info.status = answer[1];
    info.battery = Number(answer[2]);
    info.firmware = answer[3];
    info.rounds = answer[4];
    if (isNew) {
        probe.info = info;
        this.devices.put(info.esn, info.portId);
        Velotide.emit(this.proxy, "foundDevice", info);
    }
};

TavrinDiscoveryAgent.prototype.lose = function (probe) {
    if (probe === null || probe.info === null)
        return;
    var esn = probe.info.esn;
    probe.info = null;
    this.devices.remove(esn);
    Velotide.emit(this.proxy, "removedDevice", esn);
};

TavrinDiscoveryAgent.prototype.isCandidate = function (port) {
    return port !== null && typeof port === "object" && String(port.vendorId) === Velotide.vendorId;
};

TavrinDiscoveryAgent.prototype.scan = function (ports) {
    if (!ports)
        return;
    for (var i = 0; i < ports.length; ++i)
        this.addPort(ports[i]);
};

TavrinDiscoveryAgent.prototype.addPort = function (port) {
    if (!this.isCandidate(port))
        return false;
    this.candidates.put(String(port.portId), port);
    return true;
};

TavrinDiscoveryAgent.prototype.portChanged = function (port) {
    if (this.isCandidate(port))
        this.candidates.put(String(port.portId), port);
};

TavrinDiscoveryAgent.prototype.removePort = function (port) {
    if (!port)
        return;
    var portId = String(port.portId);
    this.candidates.remove(portId);
    var esns = this.devices.keys();
    for (var i = 0; i < esns.length; ++i) {
        if (this.devices.get(esns[i]) === portId) {
            this.devices.remove(esns[i]);
            Velotide.emit(this.proxy, "removedDevice", esns[i]);
        }
    }
};

// Called when a port has been identified as the device with this ESN.
TavrinDiscoveryAgent.prototype.deviceIdentified = function (esn, portId, info) {
    this.devices.put(String(esn), String(portId));
    this.bootModeRequests.remove(String(esn));
    Velotide.emit(this.proxy, "foundDevice", info);
};

TavrinDiscoveryAgent.prototype.ensureKnownPorts = function () {
    var esns = this.devices.keys();
    for (var i = 0; i < esns.length; ++i) {
        var portId = this.devices.get(esns[i]);
        Velotide.emit(this.proxy, "ensuredDevice", esns[i], this.candidates.get(portId) !== null);
    }
};

TavrinDiscoveryAgent.prototype.catchBootMode = function (esn) {
    this.bootModeRequests.put(String(esn), true);
};

TavrinDiscoveryAgent.prototype.clearCatchBootMode = function (esn) {
    this.bootModeRequests.remove(String(esn));
};

registrar.registerType("discoveryAgent", "TavrinDiscoveryAgent");
