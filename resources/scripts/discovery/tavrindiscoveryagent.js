// Discovery agent for the handhelds: keeps the ports that may hold one, and the devices found on
// them, and reports devices that go away. Identifying a device on a port (reading its ESN) uses
// the device classes the program publishes; until a port is identified it is only a candidate.
function TavrinDiscoveryAgent(publicProxy) {
    this.proxy = publicProxy;
    this.candidates = new Velotide.Table();
    this.devices = new Velotide.Table(); // esn -> port id
    this.bootModeRequests = new Velotide.Table();
}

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
