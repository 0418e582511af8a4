#pragma once

#include <QByteArray>

// One 13-byte header of a "QX" file (numbers big-endian):
//   0 id "QX", 2 major version, 3 minor version, 4 continuation (0: last header),
//   5 device address (32-bit), 9 block length (32-bit).
class QxFileHeader
{
public:
    static constexpr int Size = 13;
    static constexpr int PrefixSize = 5;

    QByteArray id;
    quint8 major = 0;
    quint8 minor = 0;
    quint8 continuation = 0;
    quint32 address = 0;
    quint32 length = 0;

    bool hasKnownId() const { return id == "QX"; }
    bool hasKnownVersion() const { return major == 1 && minor == 0; }
    bool isLast() const { return continuation == 0; }
    // The header bytes as text for messages: up to the first zero byte, at most five bytes.
    QString idText() const;

    // Reads the first five bytes (id, version, continuation); missing bytes read as zero.
    static QxFileHeader fromPrefix(const QByteArray &prefix);
    // Fills address and length from the eight bytes after the prefix.
    void setLocation(const QByteArray &eightBytes);
    QByteArray toData() const;

private:
    QByteArray m_prefix;
};
