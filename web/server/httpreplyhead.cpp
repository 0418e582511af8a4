/*
 * Builds the head up to its closing empty line; the body follows directly, and contentLength
 * counts its bytes, not characters.
 */
#include "web/server/httpreplyhead.h"

QByteArray httpReplyHead(const QByteArray &version, const QByteArray &status, const QByteArray &contentType,
                         qint64 contentLength)
{
    return version + ' ' + status + "\r\nContent-Length: " + QByteArray::number(contentLength) + "\r\nContent-Type: "
        + contentType + "; charset=utf-8\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n";
}
