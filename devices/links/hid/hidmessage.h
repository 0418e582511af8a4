#pragma once

#include <QByteArray>

// One HID output report as the handhelds expect it: 65 bytes, multi-byte numbers little-endian.
//   0  report ID  always 0
//   1  command    4 bytes
//   5  address    32-bit device address (data read and write only)
//   9  reserved   4 bytes
//  13  count      32-bit byte count (data read: wanted; data write: carried)
//  17  data       up to 48 bytes, the rest zero
class HIDMessage
{
public:
    static constexpr int Size = 65;
    static constexpr int MaxData = 48;

    HIDMessage() : m_bytes(Size, '\0') { }

    // The four command bytes, given as one big number in wire order (0x0156AA55 = 01 56 AA 55).
    void setCommand(quint32 command);
    void setAddress(quint32 address);
    void setCount(quint32 count);
    // Stores at most MaxData bytes; returns how many were kept.
    int setData(const QByteArray &data);

    QByteArray toData() const { return m_bytes; }

    static constexpr quint32 Ping = 0x0156AA55;
    static constexpr quint32 DeviceInfo = 0x0256AA55;
    static constexpr quint32 ResetRounds = 0x0356AA55;
    static constexpr quint32 Reset = 0x0656AA55;
    static constexpr quint32 ClearMembership = 0x0856AA55;
    static constexpr quint32 ResetOdometer = 0x0401AA55;
    static constexpr quint32 OdometerData = 0x0501AA55;
    static constexpr quint32 DataRead = 0x7255AA65;
    static constexpr quint32 DataWrite = 0x7155AA65;

private:
    QByteArray m_bytes;
};

// The body of one 64-byte input report (no report ID): command at 0, address at 4, four bytes not
// interpreted, the signed 32-bit payload length at 12 and up to 48 payload bytes at 16.
class HIDReplyBody
{
public:
    static constexpr int Size = 64;
    static constexpr int PayloadOffset = 16;
    static constexpr int MaxPayload = 48;

    explicit HIDReplyBody(const QByteArray &body);

    quint32 command() const;
    quint32 address() const;
    // The length field as the device sent it.
    qint32 lengthField() const;
    bool lengthFieldIsValid() const { return lengthField() >= 0 && lengthField() <= MaxPayload; }
    // The payload, its length clamped to 0..48 so a corrupt field never reads past the body.
    QByteArray payload() const;

    // A body as a device would send it; used by simulators.
    static QByteArray build(quint32 command, quint32 address, qint32 length, const QByteArray &payload);

private:
    QByteArray m_body;
};
