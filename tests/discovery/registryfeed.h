/*
 * Observes the bus and keeps a registry in step with it: records of discovered devices are added,
 * and removals are applied by ESN alone.
 */
#pragma once

#include "core/message.h"
#include "core/servicemanager.h"
#include "records/devicediscoveredmessage.h"
#include "records/deviceregistry.h"
#include "records/deviceremovedmessage.h"

#include <QObject>

// The program's registry, fed from the bus as the application feeds it.
class RegistryFeed : public QObject
{
    Q_OBJECT
public:
    explicit RegistryFeed(ServiceManager *manager) : registry(&owner)
    {
        manager->observeMessage(this, SLOT(receive(Message *)));
    }
    // Must stay declared before the registry, which is constructed with its address and so has to
    // be destroyed first.
    QObject owner;
    DeviceRegistry registry;

public slots:
    void receive(Message *message)
    {
        if (auto *found = qobject_cast<DeviceDiscoveredMessage *>(message)) {
            // A discovery message whose record is null is skipped.
            if (found->deviceInfo())
                registry.add(found->deviceInfo());
        } else if (auto *removed = qobject_cast<DeviceRemovedMessage *>(message)) {
            registry.remove(removed->esn());
        }
    }
};
