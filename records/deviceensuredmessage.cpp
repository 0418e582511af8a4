/*
 * Stores one check's ESN and outcome in a discovery service message.
 */
#include "records/deviceensuredmessage.h"

DeviceEnsuredMessage::DeviceEnsuredMessage(const QString &esn, bool success, QObject *parent)
    : Message(QStringLiteral("DiscoveryService"), parent), m_esn(esn), m_success(success)
{
}
