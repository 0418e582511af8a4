/*
 * Converts a port to and from a variant map. toVariant() and populateFromVariant() share their key
 * texts, so a key renamed in one must be renamed in the other or its field comes back empty.
 */
#include "records/deviceport.h"

#include "core/zombiewatcher.h"

#include <QVariantMap>

DevicePort::DevicePort(QObject *parent) : QObject(parent)
{
    ZombieWatcher::watchObject(this);
}

DevicePort::DevicePort(const QVariant &map, QObject *parent) : DevicePort(parent)
{
    populateFromVariant(map);
}

QVariant DevicePort::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("portId"), m_portId);
    map.insert(QStringLiteral("friendlyId"), m_friendlyId);
    map.insert(QStringLiteral("vendorId"), m_vendorId);
    map.insert(QStringLiteral("productId"), m_productId);
    // Kept as a plain int, which toInt() reads back: HID is written as 3 and returns as HID.
    map.insert(QStringLiteral("type"), static_cast<int>(m_type));
    map.insert(QStringLiteral("endPoints"), m_endPoints);
    return map;
}

void DevicePort::populateFromVariant(const QVariant &variant)
{
    // A variant that holds no map converts to an empty one, which clears the texts and the end
    // points and sets the type to Unknown.
    const QVariantMap map = variant.toMap();
    m_portId = map.value(QStringLiteral("portId")).toString();
    m_friendlyId = map.value(QStringLiteral("friendlyId")).toString();
    m_vendorId = map.value(QStringLiteral("vendorId")).toString();
    m_productId = map.value(QStringLiteral("productId")).toString();
    // Stored as given, even a number that names no port type.
    m_type = static_cast<PortType>(map.value(QStringLiteral("type")).toInt());
    m_endPoints = map.value(QStringLiteral("endPoints")).toStringList();
}
