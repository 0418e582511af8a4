// A discovery agent that reports one device in the discovery service's first scan, with a
// loopback end point nothing listens on: the real program with a connected handheld and no
// device traffic. Whoever packs it fills in the ESN and description placeholders.
function FirstScanAgent(proxy) { this.proxy = proxy; }
FirstScanAgent.prototype.scan = function(ports) {
    var info = new DeviceInfo();
    info.esn = "@ESN@";
    info.description = "@DESCRIPTION@";
    info.endPoint = "127.0.0.1:1";
    this.proxy.foundDevice(info);
};
FirstScanAgent.prototype.addPort = function(port) {};
FirstScanAgent.prototype.removePort = function(port) {};
FirstScanAgent.prototype.ensureKnownPorts = function() {};
FirstScanAgent.prototype.catchBootMode = function(esn) {};
FirstScanAgent.prototype.clearCatchBootMode = function(esn) {};
registrar.registerType("discoveryAgent", "FirstScanAgent");
