// The interface of a handheld on a USB-serial port. It speaks the line protocol of the TCP
// interface, whose operations it takes over whole; only the link and the load differ: the port
// is opened as a serial device, and a file goes to the handheld by XMODEM in 1K blocks with
// CRC-16 (the handheld asks with 'C', in the same chunk as its "READY"). A file read comes as on
// a socket, as a raw stream right behind the "FILE" line.
function TavrinSerialInterface(publicProxy) {
    TavrinNetworkInterface.call(this, publicProxy);
}

TavrinSerialInterface.prototype = Velotide.derive(TavrinNetworkInterface.prototype);
TavrinSerialInterface.prototype.constructor = TavrinSerialInterface;

TavrinSerialInterface.prototype.typeIdentifier = function () {
    return "TavrinSerialInterface";
};

// The handheld's serial line runs at 115200 baud.
TavrinSerialInterface.prototype.makeDevice = function () {
    var device = new SerialDevice();
    device.baudRate = RateType.Rate115200;
    return device;
};

TavrinSerialInterface.prototype.makeLoadWorker = function (device) {
    return new DeviceXModemWorker(device);
};

TavrinSerialInterface.prototype.beginLoad = function (worker, path) {
    worker.beginSend(path, XModemMode.XModem_1k);
};

registrar.registerType("deviceInterface", "TavrinSerialInterface");
