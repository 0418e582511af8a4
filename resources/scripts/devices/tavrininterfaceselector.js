// Chooses the script type that drives a discovered device, from the kind of port it sits on.
function TavrinInterfaceSelector(publicProxy) {
    this.proxy = publicProxy;
}

TavrinInterfaceSelector.interfaceClasses = {
    1: "TavrinSerialInterface",
    2: "TavrinNetworkInterface",
    3: "TavrinHidInterface",
    4: "TavrinUsbInterface"
};

TavrinInterfaceSelector.prototype.interfaceClassFor = function (portType) {
    var name = TavrinInterfaceSelector.interfaceClasses[portType];
    return name === undefined ? null : name;
};

// Fills the device record's interface class; true when this selector knows the device.
TavrinInterfaceSelector.prototype.populateInfo = function (info) {
    if (!info || !info.esn)
        return false;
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
