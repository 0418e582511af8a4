/*
 * Sets the target service and the action when a request is built.
 */
#include "records/bootmoderequest.h"

BootModeRequest::BootModeRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("DiscoveryService"));
    setAction(QStringLiteral("bootModeRequest"));
}
