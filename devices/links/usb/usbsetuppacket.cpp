/*
 * Converts between the setup packet's fields and the leading bytes of a control transfer buffer;
 * toBuffer() also lays out the data stage, which fromBuffer() does not read.
 */
#include "devices/links/usb/usbsetuppacket.h"

#include <QtEndian>

#include <algorithm>

QByteArray UsbSetupPacket::toBuffer(const QByteArray &data) const
{
    QByteArray buffer(Size + length, '\0');
    char *bytes = buffer.data();
    bytes[0] = static_cast<char>(requestType);
    bytes[1] = static_cast<char>(request);
    // The low byte goes first: 0x0102 is stored as 02 01.
    qToLittleEndian<quint16>(value, bytes + 2);
    qToLittleEndian<quint16>(index, bytes + 4);
    qToLittleEndian<quint16>(length, bytes + 6);
    if (length != 0 && !data.isNull())
        std::copy_n(data.constData(), std::min<int>(length, data.size()), bytes + Size);
    return buffer;
}

UsbSetupPacket UsbSetupPacket::fromBuffer(const QByteArray &buffer)
{
    QByteArray bytes = buffer.left(Size);
    // Input shorter than 8 bytes is filled with zeros, so missing fields read as 0.
    bytes.append(QByteArray(Size - bytes.size(), '\0'));
    UsbSetupPacket packet;
    packet.requestType = static_cast<quint8>(bytes.at(0));
    packet.request = static_cast<quint8>(bytes.at(1));
    packet.value = qFromLittleEndian<quint16>(bytes.constData() + 2);
    packet.index = qFromLittleEndian<quint16>(bytes.constData() + 4);
    packet.length = qFromLittleEndian<quint16>(bytes.constData() + 6);
    return packet;
}
