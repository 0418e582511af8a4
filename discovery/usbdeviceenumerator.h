#pragma once

#include "devices/links/usb/usbdeviceinfo.h"
#include "discovery/deviceenumerator.h"

#include <QHash>
#include <QList>
#include <QPointer>

class DeviceInfo;
class Message;

// The units on the vendor USB interface. A unit's strings (serial number, product) need a
// handle of its own; they are read once per attached unit and kept by its place on the bus, so
// a poll opens nothing that it has read before. A unit whose device record is busy is not
// opened at all while the enumerator still holds its port.
//
// Units of one model share their port id; each is its own port, told apart by its serial number
// in the end point.
class USBDeviceEnumerator : public DeviceEnumerator<UsbDeviceInfo>
{
    Q_OBJECT
public:
    explicit USBDeviceEnumerator(QObject *parent = nullptr);

    // The port ids of the discovered devices that are busy now. Taken from the live records, so
    // a device that went away, or whose record was deleted, leaves nothing behind.
    QStringList busyPortIds() const;
    // How many units' full records are kept.
    int keptRecordCount() const { return m_fullRecords.size(); }

protected:
    DevicePort *convertInner(UsbDeviceInfo info) override;
    bool isEqual(UsbDeviceInfo a, UsbDeviceInfo b) override;
    bool hasChanges(UsbDeviceInfo stored) override;
    QList<UsbDeviceInfo> getInnerData() override;
    QStringList hotplugSubsystems() const override { return {QStringLiteral("usb")}; }

private slots:
    void onDeviceDiscovered(Message *message);
    void onIsBusyChanged(bool busy);

private:
    static quint16 placeOf(const UsbDeviceInfo &info);

    QList<QPointer<DeviceInfo>> m_watched;
    // Full records of attached units by bus number and address.
    QHash<quint16, UsbDeviceInfo> m_fullRecords;
};
