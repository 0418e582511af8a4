// Agents write what they are told into the global journal; each registers itself in `agents`
// so that the test can make it report devices. Selectors note each record they are asked about.
var journal = [];
var agents = [];
function note(text) { journal.push(text); }
function portText(port) { return port.portId + "@" + port.endPoints[0]; }
function makeAgent(name) {
    var Agent = function(proxy) { this.proxy = proxy; this.name = name; this.kept = []; agents.push(this); };
    Agent.prototype.scan = function(ports) {
        var texts = [];
        for (var i = 0; i < ports.length; ++i) texts.push(portText(ports[i]));
        note(this.name + " scan " + texts.join(","));
    };
    Agent.prototype.addPort = function(port) {
        this.kept.push(port);
        note(this.name + " add " + portText(port) + (port.type == 2 ? " IP" : " not IP"));
    };
    Agent.prototype.removePort = function(port) { note(this.name + " remove " + portText(port)); };
    Agent.prototype.portChanged = function(port) { note(this.name + " changed " + portText(port)); };
    Agent.prototype.ensureKnownPorts = function() { note(this.name + " ensure"); };
    Agent.prototype.catchBootMode = function(esn) { note(this.name + " catch " + esn); };
    Agent.prototype.clearCatchBootMode = function(esn) { note(this.name + " clear " + esn); };
    return Agent;
}
function report(esn, endPoint, inBootMode) {
    var info = new DeviceInfo();
    info.esn = esn;
    info.endPoint = endPoint;
    info.inBootMode = inBootMode;
    agents[0].proxy.foundDevice(info);
}
function makeSelector(name, accepts) {
    var Selector = function() {};
    Selector.prototype.populateInfo = function(info) {
        note(name + " populate " + info.esn);
        if (accepts)
            info.interfaceClass = name + "Interface";
        return accepts;
    };
    return Selector;
}
