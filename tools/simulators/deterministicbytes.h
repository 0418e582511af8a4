#pragma once

#include <QByteArray>
#include <QtGlobal>

// Bytes that are the same on every run, for files that cross a link or the web service and are
// compared at the other end.
namespace DeterministicBytes {

// Bytes of every value, 0x1A and the control bytes included, without a short period (so a lost,
// doubled or shifted block shows): the top byte of a linear congruential sequence from `seed`.
inline QByteArray noise(qint64 size, quint32 seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    quint32 state = seed;
    for (int i = 0; i < bytes.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// What the fake web service serves for a size: blocks of 64 KiB counting 0..250 over and over,
// which compress well.
inline QByteArray served(qint64 size)
{
    QByteArray block(65536, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i % 251);
    QByteArray data;
    data.reserve(int(size));
    while (data.size() < size)
        data += block.left(int(size) - data.size());
    return data;
}

} // namespace DeterministicBytes
