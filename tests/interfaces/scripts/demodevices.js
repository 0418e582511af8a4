// Selectors and interfaces as a device script package writes them, with a few probes.
function DemoSelector(publicProxy) {
    this.argumentCount = arguments.length;
    this.lastArgumentIsProxy = (arguments[arguments.length - 1] === publicProxy);
    this.scriptTypeName = "DemoSelector";
}
DemoSelector.prototype.populateInfo = function(info) {
    if (info.portId != "demo-port")
        return false;
    info.interfaceClass = "DemoInterface";
    info.description = "Demo handheld";
    return true;
};
registrar.registerType("deviceInterfaceSelector", "DemoSelector");

function BareSelector() {}
registrar.registerType("deviceInterfaceSelector", "BareSelector");

function DemoInterface(publicProxy) {
    this.argumentCount = arguments.length;
    this.sawDeviceInfoWhileConstructing = ("deviceInfo" in this);
}
DemoInterface.prototype.typeIdentifier = function() { return "demo"; };
DemoInterface.prototype.close = function() { this.closeCalls = (this.closeCalls || 0) + 1; };
DemoInterface.prototype.currentEsn = function() {
    var info = this.deviceInfo;
    return info === null ? "no record" : info.esn;
};
DemoInterface.prototype.assign = function(value) { this.deviceInfo = value; };
DemoInterface.prototype.proxyEsn = function() {
    var info = this.__publicProxy.info;
    return info ? info.esn : "no record";
};
registrar.registerType("deviceInterface", "DemoInterface");

function OtherInterface() {}
OtherInterface.prototype.typeIdentifier = function() { return "other"; };
OtherInterface.prototype.close = function() {};
registrar.registerType("deviceInterface", "OtherInterface");

function HalfInterface() {}
HalfInterface.prototype.close = function() {};
registrar.registerType("deviceInterface", "HalfInterface");
