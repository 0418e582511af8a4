// Chooses the script type that drives a discovered device, from the kind of port it sits on.
function TavrinInterfaceSelector(publicProxy) {
    this.proxy = publicProxy;
}

// Only the interfaces this package holds, by the port type the program publishes: a handheld on
// a port of another kind is left unknown. The port types are read when a device is asked about,
// not when the package loads: an engine may load the package before the program's enums exist.
TavrinInterfaceSelector.prototype.interfaceClassFor = function (portType) {
    switch (Number(portType)) {
    case PortType.Serial:
        return "TavrinSerialInterface";
    case PortType.IP:
        return "TavrinNetworkInterface";
    default:
        return null;
    }
};

// Fills the device record's interface class; true when this selector knows the device.
TavrinInterfaceSelector.prototype.populateInfo = function (info) {
    if (!info || !info.esn)
        return false;
    // A handheld the agent identified on a serial line comes with its interface named, since the
    // device record keeps no port type.
    if (info.interfaceClass && info.interfaceClass === this.interfaceClassFor(PortType.Serial))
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
