// The interface of a handheld on a USB-serial port. It speaks the line protocol of the TCP
// interface, whose operations it takes over whole; only the link and the file protocol differ:
// the port is opened as a serial device, and files go both ways by XMODEM in 1K blocks with
// CRC-16 (the receiver asks with 'C'). A file read is cut to the size on the "FILE" line, since
// XMODEM pads its last block.
function TavrinSerialInterface(publicProxy) {
    TavrinNetworkInterface.call(this, publicProxy);
}

TavrinSerialInterface.prototype = Velotide.derive(TavrinNetworkInterface.prototype);
TavrinSerialInterface.prototype.constructor = TavrinSerialInterface;

TavrinSerialInterface.prototype.typeIdentifier = function () {
    return "TavrinSerialInterface";
};

TavrinSerialInterface.prototype.makeDevice = function () {
    return new SerialDevice();
};

TavrinSerialInterface.prototype.makeFileWorker = function (device) {
    return new DeviceXModemWorker(device);
};

TavrinSerialInterface.prototype.beginLoad = function (worker, path) {
    worker.beginSend(path, XModemMode.XModem_1k);
};

TavrinSerialInterface.prototype.beginRead = function (worker, path, size) {
    if (worker.beginReceive(path, XModemMode.XModem_1k, size))
        return cResult.Success();
    return TavrinNetworkInterface.workerFailure(worker, "read");
};

registrar.registerType("deviceInterface", "TavrinSerialInterface");
