/*
 * Turns the 13-byte header into fields and back; reading takes two calls, fromPrefix for the first
 * five bytes, so that id and version can be judged before setLocation takes the other eight.
 */
#include "devices/transfers/qxfileheader.h"

#include <QString>
#include <QtEndian>

QString QxFileHeader::idText() const
{
    QByteArray text = m_prefix.left(PrefixSize);
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    return QString::fromLatin1(text);
}

QxFileHeader QxFileHeader::fromPrefix(const QByteArray &prefix)
{
    QxFileHeader header;
    header.m_prefix = prefix.left(PrefixSize);
    QByteArray bytes = header.m_prefix;
    // A three-byte prefix gains two zeros here, so at(4) stays in range and continuation reads 0,
    // which isLast takes as the last header.
    bytes.append(QByteArray(PrefixSize - bytes.size(), '\0'));
    header.id = bytes.left(2);
    header.major = static_cast<quint8>(bytes.at(2));
    header.minor = static_cast<quint8>(bytes.at(3));
    header.continuation = static_cast<quint8>(bytes.at(4));
    return header;
}

void QxFileHeader::setLocation(const QByteArray &eightBytes)
{
    QByteArray bytes = eightBytes.left(8);
    bytes.append(QByteArray(8 - bytes.size(), '\0'));
    address = qFromBigEndian<quint32>(bytes.constData());
    length = qFromBigEndian<quint32>(bytes.constData() + 4);
}

QByteArray QxFileHeader::toData() const
{
    QByteArray data(Size, '\0');
    // An id shorter than two bytes is filled up with zeros, keeping the later offsets fixed.
    data[0] = id.size() > 0 ? id.at(0) : '\0';
    data[1] = id.size() > 1 ? id.at(1) : '\0';
    data[2] = static_cast<char>(major);
    data[3] = static_cast<char>(minor);
    data[4] = static_cast<char>(continuation);
    qToBigEndian<quint32>(address, data.data() + 5);
    qToBigEndian<quint32>(length, data.data() + 9);
    return data;
}
