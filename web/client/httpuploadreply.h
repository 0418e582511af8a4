#pragma once

#include "web/client/httpdirectreply.h"

#include <QPointer>

// The POST of a multipart upload, written by the program on a connection of its own (see
// HttpDirectReply): the head, then the body in blocks of BodyBlockBytes (TlsBodyBlockBytes over
// TLS), a block taken from the body only while the socket holds less than WriteAheadBytes
// (TlsWriteAheadBytes), then the server's answer read. The network layer pulls an upload body
// through the GUI thread a few KiB at a time, at a fraction of what the link carries.
//
// Progress is counted in body bytes written. A server that answers before it has read the whole
// body is taken at its word: the rest is not sent. The answer is held to maximumAnswerBytes()
// all told: past that the reply fails and answerTooLong() says why.
class HttpUploadReply : public HttpDirectReply
{
    Q_OBJECT

public:
    // The socket is fed a block at a time, so that an upload holds a few blocks, not the file.
    // Each block costs a turn of the event loop: 256 KiB kept pace with curl on a busy machine
    // where 64 KiB fell to 57-70% of it at times.
    static constexpr qint64 BodyBlockBytes = 256 * 1024;
    // What waits to be sent, counted on both layers of an encrypted socket: the plain bytes not
    // yet encrypted and the encrypted ones not yet taken by the system.
    static constexpr qint64 WriteAheadBytes = 4 * BodyBlockBytes;
    // An encrypted socket copies what waits three times on the GUI thread (into its plain buffer,
    // through the TLS library's, into the system socket's buffer): a block of one TLS record and
    // a write-ahead of four keep every copy in the processor's cache and in buffers the allocator
    // reuses. With the plain socket's sizes an upload over TLS ran at about half of curl's rate,
    // with these at 76-93 % of it (bench/httpclientbench).
    static constexpr qint64 TlsBodyBlockBytes = 16 * 1024;
    static constexpr qint64 TlsWriteAheadBytes = 4 * TlsBodyBlockBytes;

    // Sends `body`, open and positioned at its start, whose size() bytes make the whole body;
    // the body is not owned and must outlive the transfer. `cookies`, when given, is the jar of
    // the other requests to the service. Starts on the next turn of the event loop, so that the
    // caller can connect first.
    HttpUploadReply(const QNetworkRequest &request, QIODevice *body, QNetworkCookieJar *cookies = nullptr,
                    QObject *parent = nullptr);

    // The head of the POST (see HttpDirectReply::requestHead).
    static QByteArray requestHead(const QNetworkRequest &request, bool throughHttpProxy);

    // The most an answer (head, body, chunk lines and trailers) may hold: that of every reply
    // of the web service.
    static qint64 maximumAnswerBytes();
    // Whether the reply failed because the answer passed maximumAnswerBytes().
    bool answerTooLong() const { return m_answerTooLong; }

protected:
    bool readyToStart() override;
    void requestWritable() override;
    void requestBytesWritten() override;
    bool rewindRequest() override;
    bool answerBytesTaken(qint64 count) override;

private:
    void sendBody();

    QPointer<QIODevice> m_body;
    qint64 m_bodyStart = 0;
    qint64 m_bodySize = 0;
    qint64 m_bodyQueued = 0;
    qint64 m_progressed = -1;
    qint64 m_answerBytes = 0;
    bool m_answerTooLong = false;
};
