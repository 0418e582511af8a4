// Drives the sample discovery agent by hand: its clock and probe rounds are the test's, and what it
// reports and when it dials are noted in the globals "calls" and "attempts".
var calls = [];
var attempts = [];
var reads = 0;
var clock = 0;
TavrinDiscoveryAgent.probeIntervalMs = 3600000; // the rounds are the test's
TavrinDiscoveryAgent.now = function () { return clock; };
(function () {
    var read = TavrinDiscoveryAgent.prototype.readEndPoints;
    TavrinDiscoveryAgent.prototype.readEndPoints = function () { reads += 1; return read.call(this); };
    var start = TavrinDiscoveryAgent.prototype.startProbe;
    TavrinDiscoveryAgent.prototype.startProbe = function (probe) { attempts.push(clock); start.call(this, probe); };
})();
var agent = new TavrinDiscoveryAgent({
    foundDevice: function (info) { calls.push("found " + info.esn + " " + info.status + " " + info.battery); },
    removedDevice: function (esn) { calls.push("removed " + esn); }
});
function round(ms) { clock += ms; agent.probeEndPoints(); }
// The probes have ended: nothing asked, every link closed.
function settled() {
    var endPoints = agent.probes.keys();
    for (var i = 0; i < endPoints.length; ++i) {
        var probe = agent.probes.get(endPoints[i]);
        if (probe.asking || (probe.device !== null && (probe.device.isOpen || probe.device.isClosing)))
            return false;
    }
    return true;
}
