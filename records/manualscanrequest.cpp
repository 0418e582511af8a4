/*
 * Fixes the service target and action at construction, so callers set neither.
 */
#include "records/manualscanrequest.h"

ManualScanRequest::ManualScanRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("DiscoveryService"));
    setAction(QStringLiteral("manualScan"));
}
