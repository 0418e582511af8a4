#pragma once

#include <QByteArray>
#include <QString>

// The discovery agent script tools/handheldagent/firstscanagent.js (the tray benchmark packs it
// too), with the ESN and description given: it reports one device in the discovery service's
// first scan, at a loopback end point nothing listens on.
namespace FirstScanAgent {
QByteArray script(const QString &esn, const QString &description = QString());
}
