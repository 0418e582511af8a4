#pragma once

#include "core/message.h"

// Published on the bus when a device has gone. The ESN is as the port reported it; the
// registry normalises it.
class DeviceRemovedMessage : public Message
{
    Q_OBJECT
    Q_PROPERTY(QString esn READ esn)
public:
    explicit DeviceRemovedMessage(const QString &esn, QObject *parent = nullptr);

    QString esn() const { return m_esn; }

private:
    QString m_esn;
};
