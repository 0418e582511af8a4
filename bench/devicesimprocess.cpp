/*
 * Launches the simulator and takes its end point from the first line it prints.
 */
#include "bench/devicesimprocess.h"

QString startDevicesim(QProcess &simulator, const QString &devicesim, const QStringList &arguments,
                       const QString &workingDirectory, QString *failure)
{
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!workingDirectory.isEmpty())
        simulator.setWorkingDirectory(workingDirectory);
    simulator.start(devicesim, arguments);
    // Each wait has its own ten seconds, so a failure can take nearly twenty.
    if (!simulator.waitForStarted(10000) || !simulator.waitForReadyRead(10000)) {
        *failure = QStringLiteral("devicesim did not start");
        return QString();
    }
    const QString first = QString::fromUtf8(simulator.readLine()).trimmed();
    if (!first.startsWith(QLatin1String("endpoint "))) {
        *failure = QStringLiteral("devicesim: ") + first;
        return QString();
    }
    // Skips the nine-character prefix: "endpoint /dev/pts/3" gives "/dev/pts/3".
    return first.mid(9);
}

QString devicesimPath(const QString &given)
{
#ifdef FERROW_DEVICESIM_PATH
    if (given.isEmpty())
        return QStringLiteral(FERROW_DEVICESIM_PATH);
#endif
    // Without the built-in path, an empty argument comes back empty.
    return given;
}
