// Three selectors asked in this order: one that refuses every record, then two that accept
// (discoverycommon.js).
var Refuser = makeSelector('Refuser', false);
registrar.registerType('deviceInterfaceSelector', 'Refuser');
var First = makeSelector('First', true);
registrar.registerType('deviceInterfaceSelector', 'First');
var Second = makeSelector('Second', true);
registrar.registerType('deviceInterfaceSelector', 'Second');
