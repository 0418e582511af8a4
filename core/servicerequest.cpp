/*
 * Hands each new request to ZombieWatcher; action and target start empty.
 */
#include "core/servicerequest.h"

#include "core/zombiewatcher.h"

ServiceRequest::ServiceRequest(QObject *parent) : QObject(parent)
{
    ZombieWatcher::watchObject(this);
}
