#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Starts devicesim and returns the end point it serves; empty, with the reason in *failure, when
// it does not come up.
QString startDevicesim(QProcess &simulator, const QString &devicesim, const QStringList &arguments,
                       const QString &workingDirectory, QString *failure);

// The devicesim to run: the one given, or else the one built beside the benchmark.
QString devicesimPath(const QString &given);
