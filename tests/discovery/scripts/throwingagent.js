// An agent named "T" whose addPort notes "T throws" and throws: it must cost only its own call.
var Thrower = makeAgent('T');
Thrower.prototype.addPort = function(port) { note("T throws"); throw new Error("agent broke"); };
registrar.registerType('discoveryAgent', 'Thrower');
