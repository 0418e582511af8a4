/*
 * Converts the write header between its fields and the packed bytes sent to the device, using
 * fixed offsets so that neither struct padding nor host byte order matters.
 */
#include "devices/transfers/writefileheader.h"

#include <QtEndian>

WriteFileHeader::WriteFileHeader(QObject *parent) : QObject(parent) { }

QByteArray WriteFileHeader::toData() const
{
    // Zero-filled first, so the reserved bytes 13 and 14 need no write of their own.
    QByteArray data(Size, '\0');
    char *bytes = data.data();
    bytes[0] = static_cast<char>(m_transferType);
    // Low byte first: a size of 258 becomes 02 01 00 00 in bytes 1 to 4.
    qToLittleEndian<quint32>(m_size, bytes + 1);
    qToLittleEndian<quint32>(m_address, bytes + 5);
    qToLittleEndian<quint16>(m_crc, bytes + 9);
    qToLittleEndian<quint16>(m_packets, bytes + 11);
    return data;
}

WriteFileHeader *WriteFileHeader::fromData(const QByteArray &data)
{
    QByteArray bytes = data.left(Size);
    // Padding makes every fixed offset below readable: 5 input bytes give type and size, and the
    // other fields read as 0.
    bytes.append(QByteArray(Size - bytes.size(), '\0'));
    auto *header = new WriteFileHeader;
    header->m_transferType = static_cast<quint8>(bytes.at(0));
    header->m_size = qFromLittleEndian<quint32>(bytes.constData() + 1);
    header->m_address = qFromLittleEndian<quint32>(bytes.constData() + 5);
    header->m_crc = qFromLittleEndian<quint16>(bytes.constData() + 9);
    header->m_packets = qFromLittleEndian<quint16>(bytes.constData() + 11);
    return header;
}
