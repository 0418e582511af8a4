/*
 * Lays out command reports and takes reply bodies apart at fixed byte offsets. The command is
 * stored big-endian and the other numbers little-endian, in both directions. Output offsets are
 * one higher than reply offsets because of the leading report ID.
 */
#include "devices/links/hid/hidmessage.h"

#include <QtEndian>

#include <algorithm>

void HIDMessage::setCommand(quint32 command)
{
    qToBigEndian<quint32>(command, m_bytes.data() + 1);
}

void HIDMessage::setAddress(quint32 address)
{
    qToLittleEndian<quint32>(address, m_bytes.data() + 5);
}

void HIDMessage::setCount(quint32 count)
{
    qToLittleEndian<quint32>(count, m_bytes.data() + 13);
}

// With 50 bytes given, 48 are stored and 48 is returned, so the caller still has 2 to send.
// Shorter data clears what an earlier call left behind it.
int HIDMessage::setData(const QByteArray &data)
{
    const int kept = std::min(data.size(), MaxData);
    std::copy_n(data.constData(), kept, m_bytes.data() + 17);
    std::fill(m_bytes.data() + 17 + kept, m_bytes.data() + Size, '\0');
    return kept;
}

HIDReplyBody::HIDReplyBody(const QByteArray &body) : m_body(body.left(Size))
{
    // Padding to 64 bytes keeps every fixed-offset read inside the body, even for a short report.
    m_body.append(QByteArray(Size - m_body.size(), '\0'));
}

quint32 HIDReplyBody::command() const
{
    return qFromBigEndian<quint32>(m_body.constData());
}

quint32 HIDReplyBody::address() const
{
    return qFromLittleEndian<quint32>(m_body.constData() + 4);
}

qint32 HIDReplyBody::lengthField() const
{
    return qFromLittleEndian<qint32>(m_body.constData() + 12);
}

QByteArray HIDReplyBody::payload() const
{
    // A length field of -1 gives an empty payload, and 200 gives 48 bytes.
    const int length = std::clamp<qint32>(lengthField(), 0, MaxPayload);
    return m_body.mid(PayloadOffset, length);
}

QByteArray HIDReplyBody::build(quint32 command, quint32 address, qint32 length, const QByteArray &payload)
{
    QByteArray body(Size, '\0');
    qToBigEndian<quint32>(command, body.data());
    qToLittleEndian<quint32>(address, body.data() + 4);
    qToLittleEndian<qint32>(length, body.data() + 12);
    std::copy_n(payload.constData(), std::min(payload.size(), MaxPayload), body.data() + PayloadOffset);
    return body;
}
