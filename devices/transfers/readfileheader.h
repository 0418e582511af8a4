#pragma once

#include <QByteArray>

// The first bytes of the vendor USB device's reply to a file header request: the file's length
// and the CRC-16 the device states for it. Little-endian, no padding.
class ReadFileHeader
{
public:
    static constexpr int Size = 6;

    quint32 size() const { return m_size; }
    void setSize(quint32 size) { m_size = size; }
    quint16 crc() const { return m_crc; }
    void setCRC(quint16 crc) { m_crc = crc; }

    QByteArray toData() const;
    // A header from the first six bytes; missing bytes read as zero. Callers check the length
    // themselves when a short reply matters.
    static ReadFileHeader fromData(const QByteArray &data);

private:
    quint32 m_size = 0;
    quint16 m_crc = 0;
};
