#pragma once

#include <QByteArray>

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR. The vendor USB
// devices check a file written to them against this value in its write header.
class Crc16Modbus
{
public:
    static constexpr quint16 InitialValue = 0xFFFF;

    void update(const QByteArray &data) { update(data.constData(), data.size()); }
    void update(const char *data, qint64 size);
    quint16 value() const { return m_value; }
    void reset() { m_value = InitialValue; }

    static quint16 checksum(const QByteArray &data);

private:
    quint16 m_value = InitialValue;
};
