/*
 * Fixes target and action at construction; callers set URL and file name.
 */
#include "web/client/httpdownloadrequest.h"

HttpDownloadRequest::HttpDownloadRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("HttpService"));
    setAction(QStringLiteral("downloadFile"));
}
