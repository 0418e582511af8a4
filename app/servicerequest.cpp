/*
 * Has ZombieWatcher watch each request from its construction on.
 */
#include "app/servicerequest.h"

#include "app/zombiewatcher.h"

ServiceRequest::ServiceRequest(QObject *parent) : QObject(parent)
{
    ZombieWatcher::watchObject(this);
}
