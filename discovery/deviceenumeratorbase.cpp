/*
 * Registers the record types and sets the identifier before any derived constructor body runs.
 */
#include "discovery/deviceenumeratorbase.h"

#include "records/recordmetatypes.h"

DeviceEnumeratorBase::DeviceEnumeratorBase(const QString &identifier, QObject *parent) : Service(parent)
{
    registerRecordMetaTypes();
    setIdentifier(identifier);
}
