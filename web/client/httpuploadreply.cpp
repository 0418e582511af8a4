/*
 * Fixes the curl-driven reply to a POST with a body, and takes its answer limit from HttpResponse
 * so that the two can't drift apart.
 */
#include "web/client/httpuploadreply.h"

#include "web/client/httpresponse.h"

HttpUploadReply::HttpUploadReply(const QNetworkRequest &request, QIODevice *body, QNetworkCookieJar *cookies,
                                 QObject *parent)
    : HttpCurlReply(request, QNetworkAccessManager::PostOperation, body, cookies, parent)
{
}

qint64 HttpUploadReply::maximumAnswerBytes()
{
    return HttpResponse::maximumBodyBytes();
}
