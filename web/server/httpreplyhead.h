#pragma once

#include <QByteArray>

// The head of every reply of the loopback server, from a route or a refusal: status line,
// Content-Length, Content-Type with "; charset=utf-8", and the two headers that keep a browser
// from reusing the connection or guessing another type than the one given.
QByteArray httpReplyHead(const QByteArray &version, const QByteArray &status, const QByteArray &contentType,
                         qint64 contentLength);
