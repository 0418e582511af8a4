// Chooses the script type that drives a discovered device, from the kind of port it sits on.
function TavrinInterfaceSelector(publicProxy) {
    this.proxy = publicProxy;
}

// Only the interfaces this package holds, by the port type the program publishes: a handheld on
// a port of another kind is left unknown.
TavrinInterfaceSelector.interfaceClasses = {};
TavrinInterfaceSelector.interfaceClasses[PortType.Serial] = "TavrinSerialInterface";
TavrinInterfaceSelector.interfaceClasses[PortType.IP] = "TavrinNetworkInterface";

TavrinInterfaceSelector.prototype.interfaceClassFor = function (portType) {
    var name = TavrinInterfaceSelector.interfaceClasses[portType];
    return name === undefined ? null : name;
};

// Fills the device record's interface class; true when this selector knows the device.
TavrinInterfaceSelector.prototype.populateInfo = function (info) {
    if (!info || !info.esn)
        return false;
    // A handheld the agent identified on a serial line comes with its interface named, since the
    // device record keeps no port type.
    if (info.interfaceClass === TavrinInterfaceSelector.interfaceClasses[PortType.Serial])
        return true;
    // Handhelds that the agent probes over TCP carry their end point in the port id.
    if (String(info.portId).indexOf("tcp:") === 0) {
        info.interfaceClass = this.interfaceClassFor(PortType.IP);
        return true;
    }
    var portType = info.portType !== undefined ? info.portType : info.type;
    var name = this.interfaceClassFor(portType);
    if (name === null)
        return false;
    info.interfaceClass = name;
    return true;
};

registrar.registerType("deviceInterfaceSelector", "TavrinInterfaceSelector");
