// Discovery agent for the handhelds: keeps the ports that may hold one, and the devices found on
// them, and reports devices that go away. Identifying a device on a port (reading its ESN) uses
// the device classes the program publishes; until a port is identified it is only a candidate.
//
// A handheld on a USB-serial port (the adapter's vendor 4292, 0x10C4) is identified when its port
// comes: the port is opened, asked "ESN?" ("ESN <esn>", with " BOOT" while it runs its boot
// loader) and then "STATUS?", so that it is listed with its status as a handheld over TCP is,
// and closed again once the handheld has answered or after identifyTimeoutMs.
//
// It also probes the handhelds reached over TCP whose end points ("local/remote:port") stand one
// a line in the sandbox file sim/endpoints.txt: each probe asks "STATUS?", a handheld that
// answers is reported (and its status kept up to date, every answeredProbeIntervalMs), one that
// stops answering is removed. Probing is quiet: one link per end point serves all its probes, the
// file is read again only when it changed, and the log says what changes (found, lost, back). An
// end point where no handheld answers is asked again after a back-off that doubles up to
// longestBackOffMs.
function TavrinDiscoveryAgent(publicProxy) {
    this.proxy = publicProxy;
    this.candidates = new Velotide.Table();
    this.devices = new Velotide.Table(); // esn -> port id
    this.bootModeRequests = new Velotide.Table();
    this.probes = new Velotide.Table(); // end point -> probe
    this.identifying = new Velotide.Table(); // port id -> serial link asking for the ESN
    this.listStamp = null;
    this.listed = [];
    this.probeTimer = -1;
    if (typeof ferrowInterface !== "undefined") {
        var self = this;
        this.probeTimer = ferrowInterface.setInterval(function () {
            self.probeEndPoints();
        }, TavrinDiscoveryAgent.probeIntervalMs);
    }
}

// A round looks at the list each second, so that a newly listed handheld is asked at once.
TavrinDiscoveryAgent.probeIntervalMs = 1000;
// A handheld that answers is asked again after this: its status stays fresh, and a handheld that
// goes is missed within this time and removed a few rounds later.
TavrinDiscoveryAgent.answeredProbeIntervalMs = 5000;
// Probes left unanswered before a handheld counts as gone.
TavrinDiscoveryAgent.missedProbesAllowed = 2;
// The first wait before asking again where no handheld answers, doubled after each silence.
TavrinDiscoveryAgent.firstBackOffMs = 2000;
TavrinDiscoveryAgent.longestBackOffMs = 30000;
// The vendor id of the USB-serial adapter in the handhelds, as the port records write it.
TavrinDiscoveryAgent.serialVendorId = "4292";
TavrinDiscoveryAgent.identifyTimeoutMs = 5000;
TavrinDiscoveryAgent.esnPattern = "ESN (\\S+)( BOOT)?\\r?\\n";

TavrinDiscoveryAgent.now = function () {
    return new Date().getTime();
};

TavrinDiscoveryAgent.log = function (text, warning) {
    if (typeof ferrowInterface === "undefined")
        return;
    if (warning)
        ferrowInterface.warning("TavrinDiscoveryAgent: " + text);
    else
        ferrowInterface.debug("TavrinDiscoveryAgent: " + text);
};

// The listed end points; the file is read only when its time or size changed.
TavrinDiscoveryAgent.prototype.listedEndPoints = function () {
    var stamp = ferrowInterface.sandboxFileStamp("sim", "endpoints.txt");
    if (stamp !== this.listStamp) {
        this.listStamp = stamp;
        this.listed = stamp === "" ? [] : this.readEndPoints();
    }
    return this.listed;
};

TavrinDiscoveryAgent.prototype.readEndPoints = function () {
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
    var now = TavrinDiscoveryAgent.now();
    var stamp = this.listStamp;
    var listed = this.listedEndPoints();
    if (this.listStamp !== stamp) {
        var known = this.probes.keys();
        for (var k = 0; k < known.length; ++k) {
            var probe = this.probes.get(known[k]);
            if (listed.indexOf(known[k]) < 0) {
                this.forget(probe);
                this.probes.remove(known[k]);
            } else {
                // A list written again is a hint that something changed: ask everyone now.
                probe.dueAt = 0;
            }
        }
    }
    for (var i = 0; i < listed.length; ++i)
        this.probe(listed[i], now);
};

TavrinDiscoveryAgent.prototype.probe = function (endPoint, now) {
    var probe = this.probes.get(endPoint);
    if (probe === null) {
        probe = { endPoint: endPoint, device: null, info: null, misses: 0, asking: false, dueAt: 0,
                  backOffMs: 0, lostEsn: null, silent: false };
        this.probes.put(endPoint, probe);
    }
    // Most rounds find nothing due: they end here, before asking the program's objects anything.
    if (!probe.asking && now < probe.dueAt)
        return;
    // A handheld that a transaction holds answers the transaction, not the probes.
    if (probe.info !== null && probe.info.isBusy)
        return;
    if (probe.asking) {
        // Still unanswered since the last round: closed and counted as a miss.
        this.endProbe(probe, now, null);
        return;
    }
    if (now < probe.dueAt || (probe.device !== null && (probe.device.isOpen || probe.device.isClosing)))
        return;
    this.startProbe(probe);
};

TavrinDiscoveryAgent.prototype.startProbe = function (probe) {
    if (probe.device === null)
        probe.device = this.makeLink(probe);
    probe.asking = true;
    if (probe.device.bytesInBuffer > 0)
        probe.device.readAll(); // what a probe missed in time is old news
    var opening = probe.device.open(probe.endPoint);
    if (!opening.isSuccessful)
        this.endProbe(probe, TavrinDiscoveryAgent.now(), null);
};

// The end point's one link: its socket stays with it from probe to probe.
TavrinDiscoveryAgent.prototype.makeLink = function (probe) {
    var self = this;
    var device = new TcpDevice();
    device.opened.connect(function () {
        if (probe.device === device && probe.asking)
            device.write("STATUS?\r\n");
    });
    device.pushedBuffer.connect(function () {
        if (probe.device !== device || !probe.asking)
            return;
        var status = Velotide.statusOf(device.readStringWithPattern(Velotide.statusLinePattern));
        if (status !== null)
            self.endProbe(probe, TavrinDiscoveryAgent.now(), status);
    });
    device.errorOccurred.connect(function () {
        if (probe.device === device && probe.asking)
            self.endProbe(probe, TavrinDiscoveryAgent.now(), null);
    });
    return device;
};

TavrinDiscoveryAgent.prototype.endProbe = function (probe, now, status) {
    probe.asking = false;
    if (probe.device !== null && probe.device.isOpen)
        probe.device.close();
    if (status === null)
        this.missed(probe, now);
    else
        this.answered(probe, status, now);
};

TavrinDiscoveryAgent.prototype.missed = function (probe, now) {
    // One lost probe is no lost handheld: the handheld takes one link at a time, and a
    // transaction's link may take the place of a probe's.
    probe.misses += 1;
    if (probe.info !== null && probe.misses <= TavrinDiscoveryAgent.missedProbesAllowed) {
        probe.dueAt = 0; // asked again at the next round
        return;
    }
    probe.backOffMs = probe.backOffMs === 0 ? TavrinDiscoveryAgent.firstBackOffMs
                                            : Math.min(2 * probe.backOffMs, TavrinDiscoveryAgent.longestBackOffMs);
    probe.dueAt = now + probe.backOffMs;
    if (probe.info !== null) {
        probe.lostEsn = probe.info.esn;
        TavrinDiscoveryAgent.log("lost handheld " + probe.lostEsn + " at " + probe.endPoint
                                 + "; asking again with a back-off up to "
                                 + TavrinDiscoveryAgent.longestBackOffMs / 1000 + " s", true);
        this.lose(probe);
    } else if (!probe.silent) {
        TavrinDiscoveryAgent.log("no handheld answers at " + probe.endPoint + "; asking again with a back-off up to "
                                 + TavrinDiscoveryAgent.longestBackOffMs / 1000 + " s");
    }
    probe.silent = true;
};

TavrinDiscoveryAgent.prototype.answered = function (probe, status, now) {
    probe.misses = 0;
    probe.backOffMs = 0;
    probe.dueAt = now + TavrinDiscoveryAgent.answeredProbeIntervalMs;
    probe.silent = false;
    var info = probe.info;
    var isNew = info === null || info.esn !== status.esn;
    if (isNew) {
        this.lose(probe);
        TavrinDiscoveryAgent.log((probe.lostEsn === status.esn ? "handheld " + status.esn + " is back at "
                                                                : "found handheld " + status.esn + " at ")
                                 + probe.endPoint);
        probe.lostEsn = null;
        info = new DeviceInfo();
        info.esn = status.esn;
        info.portId = "tcp:" + probe.endPoint;
        info.endPoint = probe.endPoint;
        info.description = "Tavrin handheld";
    }
    Velotide.recordStatus(info, status);
    if (isNew) {
        probe.info = info;
        this.devices.put(info.esn, info.portId);
        Velotide.emit(this.proxy, "foundDevice", info);
    }
};

// An end point taken off the list: its handheld is gone, its link closed.
TavrinDiscoveryAgent.prototype.forget = function (probe) {
    probe.asking = false;
    if (probe.device !== null && probe.device.isOpen)
        probe.device.close();
    if (probe.info !== null)
        TavrinDiscoveryAgent.log("handheld " + probe.info.esn + " at " + probe.endPoint + " is no longer listed");
    this.lose(probe);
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
    return port !== null && typeof port === "object"
        && (String(port.vendorId) === Velotide.vendorId || TavrinDiscoveryAgent.isSerialHandheldPort(port));
};

TavrinDiscoveryAgent.isSerialHandheldPort = function (port) {
    return Number(port.type) === PortType.Serial && String(port.vendorId) === TavrinDiscoveryAgent.serialVendorId;
};

// Opens the serial port and asks the handheld on it for its ESN, then its status; one question
// per port at a time.
TavrinDiscoveryAgent.prototype.identify = function (port) {
    var portId = String(port.portId);
    if (this.identifying.get(portId) !== null || typeof SerialDevice === "undefined")
        return;
    var endPoint = String(port.endPoints && port.endPoints.length > 0 ? port.endPoints[0] : portId);
    var self = this;
    var device = new SerialDevice();
    device.baudRate = RateType.Rate115200; // the handheld's line rate
    // `info` is the handheld's record once its ESN has been read.
    var asking = { device: device, timer: -1, info: null };
    this.identifying.put(portId, asking);
    var finish = function () {
        if (self.identifying.get(portId) !== asking)
            return false;
        self.identifying.remove(portId);
        if (asking.timer >= 0 && typeof ferrowInterface !== "undefined")
            ferrowInterface.clearTimeout(asking.timer);
        device.close();
        return true;
    };
    var report = function () {
        var info = asking.info;
        if (!finish())
            return;
        TavrinDiscoveryAgent.log("found handheld " + info.esn + " at " + endPoint);
        self.deviceIdentified(info.esn, portId, info);
    };
    device.pushedBuffer.connect(function () {
        if (self.identifying.get(portId) !== asking)
            return;
        if (asking.info === null) {
            var answer = device.readStringCapturesWithPattern(TavrinDiscoveryAgent.esnPattern);
            if (answer.length < 1)
                return;
            var info = new DeviceInfo();
            info.esn = answer[0];
            info.portId = portId;
            info.endPoint = endPoint;
            info.inBootMode = answer[1] === " BOOT";
            info.description = "Tavrin handheld";
            info.interfaceClass = "TavrinSerialInterface";
            asking.info = info;
            // A boot loader has no status to tell.
            if (info.inBootMode) {
                report();
                return;
            }
            device.write("STATUS?\r\n");
        }
        var status = Velotide.statusOf(device.readStringWithPattern(Velotide.statusLinePattern));
        if (status === null)
            return;
        Velotide.recordStatus(asking.info, status);
        report();
    });
    device.errorOccurred.connect(function () {
        if (finish())
            TavrinDiscoveryAgent.log("no handheld answers at " + endPoint, true);
    });
    if (typeof ferrowInterface !== "undefined") {
        asking.timer = ferrowInterface.setTimeout(function () {
            asking.timer = -1;
            // A handheld that told its ESN but not its status is listed all the same.
            if (asking.info !== null)
                report();
            else if (finish())
                TavrinDiscoveryAgent.log("no handheld answers at " + endPoint, true);
        }, TavrinDiscoveryAgent.identifyTimeoutMs);
    }
    var opening = device.open(endPoint);
    if (!opening.isSuccessful) {
        if (finish())
            TavrinDiscoveryAgent.log("cannot open " + endPoint, true);
        return;
    }
    device.write("ESN?\r\n");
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
    if (TavrinDiscoveryAgent.isSerialHandheldPort(port))
        this.identify(port);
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
    var asking = this.identifying.remove(portId);
    if (asking !== null) {
        if (asking.timer >= 0 && typeof ferrowInterface !== "undefined")
            ferrowInterface.clearTimeout(asking.timer);
        asking.device.close();
    }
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
