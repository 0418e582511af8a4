#pragma once

#include <QByteArray>
#include <QObject>

// The data of the vendor USB WRITE_FILE command: 15 packed little-endian bytes.
//   0  type     1 byte   the file's transfer type
//   1  size     4 bytes  file length
//   5  address  4 bytes  0 as sent
//   9  CRC      2 bytes  CRC-16/MODBUS of the whole file
//  11  packets  2 bytes  0 as sent
//  13  reserved 2 bytes  0
class WriteFileHeader : public QObject
{
    Q_OBJECT
public:
    enum UsbFileTransferType {
        Unknown = 0,
        Application = 1,
        OperatingSystem = 2,
        Bootloader = 3,
        Firmware = 4,
        MapPack = 5,
        Membership = 6,
        LanguagePack = 7,
        Settings = 8,
        UserCourses = 9,
        FullFeatureCourses = 10,
        GPSFirmware = 11,
        TestTransfer = 12,
        Rounds = 13,
        DeviceInfo = 14,
        CourseList = 15,
        DeviceStatus = 16,
        CourseFavorites = 17,
        DynamicData = 18,
        BluetoothFirmware = 19,
        HelpScreens = 20,
        SplashScreens = 21,
        Clubs = 22,
        Logs = 23,
        Odometer = 24
    };
    Q_ENUM(UsbFileTransferType)

    static constexpr int Size = 15;

    explicit WriteFileHeader(QObject *parent = nullptr);

    quint8 transferType() const { return m_transferType; }
    void setTransferType(quint8 type) { m_transferType = type; }
    quint32 size() const { return m_size; }
    void setSize(quint32 size) { m_size = size; }
    quint32 address() const { return m_address; }
    void setAddress(quint32 address) { m_address = address; }
    quint16 CRC() const { return m_crc; }
    void setCRC(quint16 crc) { m_crc = crc; }
    quint16 packets() const { return m_packets; }
    void setPackets(quint16 packets) { m_packets = packets; }

    QByteArray toData() const;
    // A new header from the first 15 bytes; missing bytes read as zero. The caller owns it.
    static WriteFileHeader *fromData(const QByteArray &data);

private:
    quint8 m_transferType = 0;
    quint32 m_size = 0;
    quint32 m_address = 0;
    quint16 m_crc = 0;
    quint16 m_packets = 0;
};

Q_DECLARE_METATYPE(WriteFileHeader::UsbFileTransferType)
