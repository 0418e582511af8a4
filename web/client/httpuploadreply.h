#pragma once

#include "web/client/httpcurlreply.h"

// The POST of a multipart upload, made by libcurl (see HttpCurlReply): the body read from its
// device (the file itself, wrapped in the form's header and footer) as libcurl sends it, then the
// server's answer read. Progress is counted in body bytes sent. A server that answers before it
// has read the whole body is taken at its word; an answer whose head said 2xx is taken however
// its body ends. The answer's body is held to maximumAnswerBytes(): past that the reply fails and
// answerTooLong() says why.
class HttpUploadReply : public HttpCurlReply
{
    Q_OBJECT

public:
    // Sends `body`, open and positioned at its start, whose size() bytes make the whole body;
    // the body is not owned and must outlive the transfer. `cookies`, when given, is the jar of
    // the other requests to the service. Starts on the next turn of the event loop, so that the
    // caller can connect first.
    HttpUploadReply(const QNetworkRequest &request, QIODevice *body, QNetworkCookieJar *cookies = nullptr,
                    QObject *parent = nullptr);

    // The most an answer's body may hold: that of every reply of the web service.
    static qint64 maximumAnswerBytes();
    using HttpCurlReply::answerTooLong;

protected:
    qint64 answerBodyBound() const override { return maximumAnswerBytes(); }
};
