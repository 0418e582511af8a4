// An agent named "B" that notes what it is told (discoverycommon.js).
var AgentB = makeAgent('B');
registrar.registerType('discoveryAgent', 'AgentB');
