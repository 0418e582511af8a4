#pragma once

#include "web/client/httpdirectreply.h"

#include <QPointer>

// The POST of a multipart upload, written by the program on a connection of its own (see
// HttpDirectReply): the head, then the body, a block of BodyBlockBytes at a time handed to the
// connection until it has taken all of it, the part of a file over plain HTTP by the system's
// sendfile from the file itself; then the server's answer read. The network layer pulls an upload
// body through the GUI thread a few KiB at a time, at a fraction of what the link carries.
//
// Progress is counted in body bytes the connection took. A server that answers before it has read
// the whole body is taken at its word: the rest is not sent. The answer is held to
// maximumAnswerBytes() all told: past that the reply fails and answerTooLong() says why.
class HttpUploadReply : public HttpDirectReply
{
    Q_OBJECT

public:
    // The body is read a block at a time into one buffer kept for the transfer, so that an upload
    // holds a block, not the file; the connection takes what the system takes, the block waits
    // until it is all taken.
    static constexpr qint64 BodyBlockBytes = 256 * 1024;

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
    // Sends what it can of the file's part of the body straight from the file; false when the
    // body is not there or not over plain HTTP (then it is read), or the connection waits.
    bool sendFilePart();
    void failCutShort();

    QPointer<QIODevice> m_body;
    qint64 m_bodyStart = 0;
    qint64 m_bodySize = 0;
    qint64 m_bodyQueued = 0;
    qint64 m_progressed = -1;
    qint64 m_answerBytes = 0;
    bool m_answerTooLong = false;
    // The last sendfile waits for the connection (or failed): the body is not read instead.
    bool m_waitsForFile = false;
};
