#pragma once

#include <QByteArray>

// The 8-byte USB setup packet that starts every control transfer buffer, each 16-bit field
// little-endian, followed by wLength bytes of data (the command's data, or room for the reply).
class UsbSetupPacket
{
public:
    static constexpr int Size = 8;
    // Bit 7 of bmRequestType: the data stage runs from the device to the host.
    static constexpr quint8 DirectionIn = 0x80;

    quint8 requestType = 0;
    quint8 request = 0;
    quint16 value = 0;
    quint16 index = 0;
    quint16 length = 0;

    bool isDeviceToHost() const { return requestType & DirectionIn; }

    // Setup packet plus a data stage of `length` bytes: as much of `data` as fits, the rest zero.
    QByteArray toBuffer(const QByteArray &data = QByteArray()) const;
    static UsbSetupPacket fromBuffer(const QByteArray &buffer);
};
