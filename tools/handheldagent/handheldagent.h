#pragma once

// The device logic of a handheld on a serial line, as a script package gives it to the program:
// a discovery agent that opens each USB-serial port it is told of, asks "ESN?" on the line
// protocol of HandheldEngine, and reports the device (in boot mode when the answer says so); a
// port that goes takes its device with it. The agent constructs "SerialDevice" objects, which
// SerialDeviceConstructor publishes beside the program's registrar.
//
// Header only, for the tests and the discovery benchmark that load it into a script engine.

#include "devices/links/serial/serialdevice.h"
#include "scripting/scriptcppregistrar.h"

#include <QScriptEngine>

namespace HandheldAgent {

// Ports of this USB vendor (Silicon Labs, 0x10C4) are looked at.
inline const char *script()
{
    return R"(
var HandheldAgent = function(proxy) { this.proxy = proxy; this.links = {}; this.esns = {}; };
HandheldAgent.prototype.identify = function(port) {
    if (port.type != 1 || port.vendorId != "4292" || this.links[port.portId])
        return;
    var self = this;
    var device = new SerialDevice();
    this.links[port.portId] = device;
    device.pushedBuffer.connect(function() {
        var answer = device.readStringCapturesWithPattern("ESN (\\S+)( BOOT)?\\r?\\n");
        if (answer.length < 1)
            return;
        device.close();
        var info = new DeviceInfo();
        info.esn = answer[0];
        info.portId = port.portId;
        info.endPoint = port.endPoints[0];
        info.inBootMode = answer[1] == " BOOT";
        self.esns[port.portId] = info.esn;
        self.proxy.foundDevice(info);
    });
    device.open(port.endPoints[0]);
    device.write("ESN?\r\n");
};
HandheldAgent.prototype.scan = function(ports) { for (var i = 0; i < ports.length; ++i) this.identify(ports[i]); };
HandheldAgent.prototype.addPort = function(port) { this.identify(port); };
HandheldAgent.prototype.removePort = function(port) {
    var device = this.links[port.portId];
    delete this.links[port.portId];
    if (device)
        device.close();
    var esn = this.esns[port.portId];
    delete this.esns[port.portId];
    if (esn)
        this.proxy.removedDevice(esn);
};
HandheldAgent.prototype.portChanged = function(port) {};
HandheldAgent.prototype.ensureKnownPorts = function() {};
HandheldAgent.prototype.catchBootMode = function(esn) {};
HandheldAgent.prototype.clearCatchBootMode = function(esn) {};
registrar.registerType("discoveryAgent", "HandheldAgent");
)";
}

inline QScriptValue constructSerialDevice(QScriptContext *, QScriptEngine *engine)
{
    return engine->newQObject(new SerialDevice, QScriptEngine::AutoOwnership);
}

class SerialDeviceConstructor : public ScriptCppRegistrar
{
public:
    using ScriptCppRegistrar::ScriptCppRegistrar;
    void handleRegistration() override
    {
        registerCustomConstructor(QStringLiteral("SerialDevice"), constructSerialDevice, 0);
    }
};

} // namespace HandheldAgent
