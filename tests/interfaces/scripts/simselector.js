// Sends the devices whose port id begins "sim:" to the SimHandheld interface.
function SimSelector() { this.scriptTypeName = "SimSelector"; }
SimSelector.prototype.populateInfo = function(info) {
    if (info.portId.indexOf("sim:") != 0)
        return false;
    info.interfaceClass = "SimHandheld";
    info.description = "Simulated handheld";
    return true;
};
registrar.registerType("deviceInterfaceSelector", "SimSelector");
