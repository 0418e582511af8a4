#pragma once

#include <QByteArray>
#include <QString>

// A discovery agent script that reports one device in the discovery service's first scan, with
// the ESN and description given and a loopback end point nothing listens on: for running the
// real program with a connected handheld and no device traffic.
namespace FirstScanAgent {
QByteArray script(const QString &esn, const QString &description = QString());
}
