#pragma once

#include <QByteArray>
#include <QString>

// A plain HTTP client for tests of the loopback server: raw bytes out, raw bytes back. It keeps
// the event loop of the calling thread turning while it waits, so a server answering from that
// thread's event loop is not blocked by it.
namespace LoopbackClient {
// Sends the request to 127.0.0.1:port, in one write or one byte at a time, and returns every
// byte the server sends until it closes the connection (or the time is up).
QByteArray exchange(quint16 port, const QByteArray &request, bool byteByByte = false, int timeoutMs = 15000);
// A GET of the target with the Host header a local page sends.
QByteArray get(quint16 port, const QString &target, const QByteArray &version = QByteArrayLiteral("HTTP/1.1"));
// The body of a reply: what follows the blank line after the head.
QByteArray body(const QByteArray &reply);
// The first line of a reply, without CR LF.
QByteArray statusLine(const QByteArray &reply);
// How many file descriptors this process has open.
int openDescriptors();
}
