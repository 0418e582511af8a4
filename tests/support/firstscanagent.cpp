#include "tests/support/firstscanagent.h"

QByteArray FirstScanAgent::script(const QString &esn, const QString &description)
{
    QByteArray script = R"(
function FirstScanAgent(proxy) { this.proxy = proxy; }
FirstScanAgent.prototype.scan = function(ports) {
    var info = new DeviceInfo();
    info.esn = "@ESN@";
    info.description = "@DESCRIPTION@";
    info.endPoint = "127.0.0.1:1";
    this.proxy.foundDevice(info);
};
FirstScanAgent.prototype.addPort = function(port) {};
FirstScanAgent.prototype.removePort = function(port) {};
FirstScanAgent.prototype.ensureKnownPorts = function() {};
FirstScanAgent.prototype.catchBootMode = function(esn) {};
FirstScanAgent.prototype.clearCatchBootMode = function(esn) {};
registrar.registerType("discoveryAgent", "FirstScanAgent");
)";
    return script.replace("@ESN@", esn.toUtf8()).replace("@DESCRIPTION@", description.toUtf8());
}
