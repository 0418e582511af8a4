#pragma once

#include "core/message.h"

#include <QString>

// Published on the bus for each answer of a discovery agent to the periodic check of the
// devices it knows: whether the device with this ESN is still where it was.
class DeviceEnsuredMessage : public Message
{
    Q_OBJECT
    Q_PROPERTY(QString esn READ esn)
    Q_PROPERTY(bool success READ success)
public:
    DeviceEnsuredMessage(const QString &esn, bool success, QObject *parent = nullptr);

    QString esn() const { return m_esn; }
    bool success() const { return m_success; }

private:
    QString m_esn;
    bool m_success;
};
