// An agent without clearCatchBootMode: the discovery service refuses it.
function HalfAgent() {}
HalfAgent.prototype.scan = function() {};
HalfAgent.prototype.addPort = function() {};
HalfAgent.prototype.removePort = function() {};
HalfAgent.prototype.ensureKnownPorts = function() {};
HalfAgent.prototype.catchBootMode = function() {};
registrar.registerType('discoveryAgent', 'HalfAgent');
