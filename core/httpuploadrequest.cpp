/*
 * Presets the service and action that every upload request is addressed to.
 */
#include "core/httpuploadrequest.h"

HttpUploadRequest::HttpUploadRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("HttpService"));
    setAction(QStringLiteral("uploadFile"));
}
