#pragma once

#include "web/client/httpcurlreply.h"

// The GET of a download, made by libcurl (see HttpCurlReply): the answer's body is the download,
// handed to the reader as it arrives and held to readBufferSize() unread (past that the transfer
// waits for the reader). A body whose end cannot be told from a cut (a reset, a TLS stream ended
// without close_notify where the body has neither length nor chunks) fails.
class HttpDownloadReply : public HttpCurlReply
{
    Q_OBJECT

public:
    // `cookies`, when given, is the jar of the other requests to the service. Starts on the next
    // turn of the event loop, so that the caller can connect and set the read buffer first.
    explicit HttpDownloadReply(const QNetworkRequest &request, QNetworkCookieJar *cookies = nullptr,
                               QObject *parent = nullptr);
};
