// Sends a file to the simulated handheld by XMODEM-1K over TCP and tells the test host when the
// transfer starts and ends. The interface keeps neither the link nor the worker: once the transfer
// has begun, only the program holds them.
function SimHandheld() {}
SimHandheld.prototype.typeIdentifier = function() { return "sim-handheld"; };
SimHandheld.prototype.close = function() {};
SimHandheld.prototype.sendFile = function(fileName) {
    var device = new TcpDevice();
    device.opened.connect(function() {
        var worker = new DeviceXModemWorker(device);
        worker.finished.connect(function(success) {
            testHost.transferFinished(success);
            device.close();
        });
        testHost.transferStarted(worker.beginSend(fileName, DeviceXModemWorker_XModem_1k));
    });
    device.open(this.deviceInfo.endPoint);
};
registrar.registerType("deviceInterface", "SimHandheld");
