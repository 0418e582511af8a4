#pragma once

#include "web/client/httpdirectreply.h"

// The GET of a download, made by the program on a connection of its own (see HttpDirectReply):
// the answer's body is the download. The network layer's thread hands a TLS socket's bytes to the
// GUI thread 4 KiB at a time, one posted event each, and ran HTTPS downloads at half of curl's
// rate.
//
// Towards its reader it is the network layer's reply: metaDataChanged() with the status, reason
// and raw headers, readyRead() and downloadProgress(received, length or -1) as the body arrives,
// an error status failing with its number and text with its body still readable, no redirect
// followed and nothing decoded. A body with a length, or one that ends with the connection, is
// left in the connection and read from there straight into the reader's buffer, once per
// readiness of the connection. What the reader leaves there is kept for it, as are the chunks of
// a chunked body once taken apart, at most readBufferSize() unread (and a slice): past that
// nothing more is read until the reader has taken some, and the system's buffers stop the server.
// bytesAvailable() counts what is kept, and while the connection has bytes for the reader one
// more (how many the system holds is not asked: a read gives them).
class HttpDownloadReply : public HttpDirectReply
{
    Q_OBJECT

public:
    // `cookies`, when given, is the jar of the other requests to the service. Starts on the next
    // turn of the event loop, so that the caller can connect and set the read buffer first.
    explicit HttpDownloadReply(const QNetworkRequest &request, QNetworkCookieJar *cookies = nullptr,
                               QObject *parent = nullptr);

    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 readSliceBytes() const override { return ChunkedSliceBytes; }
    bool bodyStaysInSocket() const override;
    void bodyArrived() override;
    bool keptIsFull() const override;
    void announceBody() override;

private:
    // Chunks are parsed this much a turn: a download's body is copied, not interpreted, and a
    // slice of the upload answer's size would cost a turn of the event loop every 16 KiB.
    static constexpr qint64 ChunkedSliceBytes = 256 * 1024;

    // Whether the connection may have body bytes for the reader now.
    bool bodyWaits() const;
    void reportProgress();

    // The body's bytes handed to the reader so far.
    qint64 m_bodyRead = 0;
};
