#pragma once

#include <QMetaType>
#include <QString>

// What the program knows of one attached vendor USB device.
class UsbDeviceInfo
{
public:
    QString product() const { return m_product; }
    void setProduct(const QString &product) { m_product = product; }
    quint16 vendorId() const { return m_vendorId; }
    void setVendorId(quint16 vendorId) { m_vendorId = vendorId; }
    quint16 productId() const { return m_productId; }
    void setProductId(quint16 productId) { m_productId = productId; }
    QString serialNumber() const { return m_serialNumber; }
    void setSerialNumber(const QString &serialNumber) { m_serialNumber = serialNumber; }

    // Where the unit sits while attached: together they tell units of one model apart, and a
    // unit keeps them until it is unplugged. 0 when not known.
    quint8 busNumber() const { return m_busNumber; }
    void setBusNumber(quint8 busNumber) { m_busNumber = busNumber; }
    quint8 deviceAddress() const { return m_deviceAddress; }
    void setDeviceAddress(quint8 deviceAddress) { m_deviceAddress = deviceAddress; }

    // Product id first, then vendor id, both decimal: "4::8636".
    QString portId() const;

    bool operator==(const UsbDeviceInfo &other) const;

private:
    QString m_product;
    quint16 m_vendorId = 0;
    quint16 m_productId = 0;
    QString m_serialNumber;
    quint8 m_busNumber = 0;
    quint8 m_deviceAddress = 0;
};

Q_DECLARE_METATYPE(UsbDeviceInfo)
