#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// One port that an enumerator found, with the end points a device link can open on it.
// Enumerators announce each port as a new object, so receivers pair ports by portId.
class DevicePort : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString portId READ portId WRITE setPortId)
    Q_PROPERTY(QString friendlyId READ friendlyId WRITE setFriendlyId)
    Q_PROPERTY(QString vendorId READ vendorId WRITE setVendorId)
    Q_PROPERTY(QString productId READ productId WRITE setProductId)
    Q_PROPERTY(PortType type READ type WRITE setType)
    Q_PROPERTY(QStringList endPoints READ endPoints WRITE setEndPoints)

public:
    // Fixed to int so that any number a map or a script carries stays a valid value.
    enum PortType : int { Unknown = 0, Serial = 1, IP = 2, HID = 3, USB = 4 };
    Q_ENUM(PortType)

    explicit DevicePort(QObject *parent = nullptr);
    DevicePort(const QVariant &map, QObject *parent);

    QString portId() const { return m_portId; }
    QString friendlyId() const { return m_friendlyId; }
    // Vendor and product ids as decimal text.
    QString vendorId() const { return m_vendorId; }
    QString productId() const { return m_productId; }
    PortType type() const { return m_type; }
    QStringList endPoints() const { return m_endPoints; }

    void setPortId(const QString &portId) { m_portId = portId; }
    void setFriendlyId(const QString &friendlyId) { m_friendlyId = friendlyId; }
    void setVendorId(const QString &vendorId) { m_vendorId = vendorId; }
    void setProductId(const QString &productId) { m_productId = productId; }
    void setType(PortType type) { m_type = type; }
    void setEndPoints(const QStringList &endPoints) { m_endPoints = endPoints; }

    // A QVariantMap with the keys "portId", "friendlyId", "vendorId", "productId", "type" (int)
    // and "endPoints".
    QVariant toVariant() const;
    // Sets every field from the keys of toVariant; a missing key empties its field.
    void populateFromVariant(const QVariant &variant);

private:
    QString m_portId;
    QString m_friendlyId;
    QString m_vendorId;
    QString m_productId;
    PortType m_type = Unknown;
    QStringList m_endPoints;
};
