/*
 * Computes the CRC bit by bit, lowest bit first; the running value carries over between updates,
 * so data may come in pieces.
 */
#include "devices/transfers/crc16modbus.h"

void Crc16Modbus::update(const char *data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        m_value ^= static_cast<quint8>(data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            // Read before the shift, which drops this bit.
            const bool carry = m_value & 1;
            m_value >>= 1;
            if (carry)
                m_value ^= 0xA001;
        }
    }
}

quint16 Crc16Modbus::checksum(const QByteArray &data)
{
    Crc16Modbus crc;
    crc.update(data);
    return crc.value();
}
