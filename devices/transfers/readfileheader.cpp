/*
 * Converts a file's size and CRC to six little-endian bytes and back, size first.
 */
#include "devices/transfers/readfileheader.h"

#include <QtEndian>

QByteArray ReadFileHeader::toData() const
{
    QByteArray data(Size, '\0');
    qToLittleEndian<quint32>(m_size, data.data());
    qToLittleEndian<quint16>(m_crc, data.data() + 4);
    return data;
}

ReadFileHeader ReadFileHeader::fromData(const QByteArray &data)
{
    QByteArray bytes = data.left(Size);
    // Four bytes of input gain two zeros: the size is kept and the CRC reads 0.
    bytes.append(QByteArray(Size - bytes.size(), '\0'));
    ReadFileHeader header;
    header.m_size = qFromLittleEndian<quint32>(bytes.constData());
    header.m_crc = qFromLittleEndian<quint16>(bytes.constData() + 4);
    return header;
}
