/*
 * Keeps the ESN exactly as it is passed in, without trimming it.
 */
#include "records/deviceremovedmessage.h"

DeviceRemovedMessage::DeviceRemovedMessage(const QString &esn, QObject *parent)
    : Message(QStringLiteral("DiscoveryService"), parent), m_esn(esn)
{
}
