/*
 * Splits and checks the end point text piece by piece, filling the caller's struct only after the
 * last check, so a refused text leaves it untouched.
 */
#include "devices/links/network/networkendpoint.h"

#include <QStringList>

bool NetworkEndPoint::parse(const QString &endPoint, NetworkEndPoint *parsed)
{
    const QStringList parts = endPoint.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    const QString &remotePart = parts.at(1);
    const int colon = remotePart.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;

    bool portIsNumber = false;
    const uint port = remotePart.mid(colon + 1).toUInt(&portIsNumber, 10);
    // Checked before the cast to quint16, which would turn 65537 into 1.
    if (!portIsNumber || port == 0 || port > 65535)
        return false;
    QHostAddress remote;
    if (!remote.setAddress(remotePart.left(colon)))
        return false;

    NetworkEndPoint result;
    result.localText = parts.at(0);
    result.local.setAddress(result.localText);
    // A link-local device address is only reachable through the interface the local part names.
    if (remote.scopeId() != result.local.scopeId())
        remote.setScopeId(result.local.scopeId());
    // A local part without a scope has cleared any scope the remote text carried.
    result.remote = remote;
    result.port = quint16(port);
    *parsed = result;
    return true;
}
