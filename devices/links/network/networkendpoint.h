#pragma once

#include <QHostAddress>
#include <QString>

// The end point of the network links (TCP and UDP multicast): local address, "/", remote or group
// address, ":", port, as in "192.168.10.2/192.168.10.1:5000" or "fe80::2%usb0/fe80::1:5000".
// The local part may carry an IPv6 scope after "%"; the remote part is split at its last ":",
// so an IPv6 address keeps its own colons.
struct NetworkEndPoint
{
    QString localText;   // the first part as it was given
    QHostAddress local;  // null when the first part is no address
    QHostAddress remote; // carries the local part's scope identifier
    quint16 port = 0;

    // False when the text has not exactly two "/" parts, the second part has no ":", the remote
    // part is no address, or the port is not a number from 1 to 65535. A port of 0 or one cut to
    // 16 bits would open a link that silently reaches nothing, so such texts are refused here.
    static bool parse(const QString &endPoint, NetworkEndPoint *parsed);
};
