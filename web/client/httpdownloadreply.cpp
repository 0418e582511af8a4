/*
 * Fixes the operation to GET and leaves the transfer to HttpCurlReply.
 */
#include "web/client/httpdownloadreply.h"

HttpDownloadReply::HttpDownloadReply(const QNetworkRequest &request, QNetworkCookieJar *cookies, QObject *parent)
    : HttpCurlReply(request, QNetworkAccessManager::GetOperation, nullptr, cookies, parent)
{
}
