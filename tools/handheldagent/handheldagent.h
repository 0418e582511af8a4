#pragma once

// The device logic of a handheld, as a script package gives it to the program: a discovery agent
// that opens each port of a handheld it is told of, asks "ESN?" on the line protocol of
// HandheldEngine, and reports the device (in boot mode when the answer says so); a port that goes
// takes its device with it. A USB-serial port (vendor 0x10C4) is opened as a "SerialDevice"; a
// USB-Ethernet port (vendor "21BC") as a "TcpDevice" from each of the port's link-local addresses
// to the handheld at the global "handheldTcpTarget" ("fe80::a:2:5000"). The program's registrar
// publishes both constructors.
//
// Header only, for the tests and the discovery benchmark that load it into a script engine.

#include "scripting/scriptcppregistrar.h"
#include "scripting/scriptengine.h"
#include "scripting/scriptpackageworker.h"

#include <QFile>
#include <QScriptEngine>

namespace HandheldAgent {

inline const char *script()
{
    return R"(
var HandheldAgent = function(proxy) { this.proxy = proxy; this.links = {}; this.esns = {}; };
HandheldAgent.prototype.endPointOf = function(port) {
    if (port.type == 1 && port.vendorId == "4292")
        return port.endPoints[0];
    if (port.type != 2 || port.vendorId != "21BC" || typeof handheldTcpTarget == "undefined")
        return null;
    for (var i = 0; i < port.endPoints.length; ++i) {
        if (port.endPoints[i].indexOf("fe80:") == 0)
            return port.endPoints[i] + "/" + handheldTcpTarget;
    }
    return null;
};
HandheldAgent.prototype.identify = function(port) {
    var endPoint = this.endPointOf(port);
    if (!endPoint || this.links[port.portId])
        return;
    var self = this;
    var device = port.type == 1 ? new SerialDevice() : new TcpDevice();
    this.links[port.portId] = device;
    device.pushedBuffer.connect(function() {
        var answer = device.readStringCapturesWithPattern("ESN (\\S+)( BOOT)?\\r?\\n");
        if (answer.length < 1)
            return;
        device.close();
        var info = new DeviceInfo();
        info.esn = answer[0];
        info.portId = port.portId;
        info.endPoint = endPoint;
        info.inBootMode = answer[1] == " BOOT";
        self.esns[port.portId] = info.esn;
        self.proxy.foundDevice(info);
    });
    device.open(endPoint);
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

// Writes the agent as a script package at `packagePath` and loads it into the engine, after the
// program's registrar.
inline bool loadInto(ScriptEngine *engine, ScriptCppRegistrar *programRegistrar, const QString &packagePath)
{
    engine->setScriptDebuggerAttached(false);
    engine->registrars.append(programRegistrar);
    const QByteArray package = ScriptPackageWorker::packageBytes(
        {{QStringLiteral("agent.js"), QStringLiteral("1.0"), QByteArray(script()), false}});
    QFile file(packagePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(package) != package.size())
        return false;
    file.close();
    return engine->loadPackage(packagePath);
}

} // namespace HandheldAgent
