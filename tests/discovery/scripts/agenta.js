// An agent named "A" that notes what it is told (discoverycommon.js).
var AgentA = makeAgent('A');
registrar.registerType('discoveryAgent', 'AgentA');
