/*
 * Builds the byte stream a raw-file sender would emit, already cut into writes, and on the
 * receiving side collects a stream and parses it on demand. senderPieces() keeps no state;
 * onReceived() and the getters share m_stream under m_mutex.
 */
#include "tools/simulators/rawfileengine.h"

#include <QMutexLocker>
#include <QtEndian>

const QByteArray RawFileEngine::Marker = QByteArrayLiteral("[qorend]");

QList<QByteArray> RawFileEngine::senderPieces(const QByteArray &file, bool withSize, const QByteArray &marker,
                                              const QByteArray &after, const QList<int> &pieceSizes,
                                              const RawFileFaults &faults)
{
    QByteArray stream;
    if (withSize) {
        if (!faults.sizePrefix.isEmpty()) {
            stream.append(faults.sizePrefix);
        } else {
            QByteArray size(4, '\0');
            // A 300-byte file gives the bytes 2C 01 00 00.
            qToLittleEndian<qint32>(qint32(file.size()), size.data());
            stream.append(size);
        }
    }
    stream.append(file);
    stream.append(faults.noiseBeforeMarker);
    stream.append(marker);
    stream.append(after);
    if (faults.silentAfter > 0)
        stream.truncate(faults.silentAfter);

    QList<QByteArray> pieces;
    int at = 0;
    int index = 0;
    while (at < stream.size()) {
        // The last size repeats until the stream is used up, so it must be above zero. Sizes {4,
        // 2} cut 9 bytes into 4, 2, 2 and 1.
        const int size = pieceSizes.isEmpty() ? stream.size() : pieceSizes.at(qMin(index, pieceSizes.size() - 1));
        pieces.append(stream.mid(at, size));
        at += size;
        ++index;
    }
    return pieces;
}

QByteArray RawFileEngine::onReceived(const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    m_stream.append(bytes);
    m_pieces.append(bytes.size());
    if (!m_unplugged && faults.unplugAfterReceived > 0 && m_stream.size() >= faults.unplugAfterReceived) {
        m_unplugged = true;
        // Runs with m_mutex held, so the hook must not call the getters, which lock it again.
        if (unplug)
            unplug();
    }
    return QByteArray();
}

QByteArray RawFileEngine::stream() const
{
    QMutexLocker lock(&m_mutex);
    return m_stream;
}

QList<int> RawFileEngine::pieceSizes() const
{
    QMutexLocker lock(&m_mutex);
    return m_pieces;
}

qint32 RawFileEngine::announcedSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_stream.size() >= 4 ? qFromLittleEndian<qint32>(m_stream.constData()) : -1;
}

bool RawFileEngine::isComplete() const
{
    // Read before locking, because announcedSize() takes the same non-recursive mutex. A 3-byte
    // file is complete at 4 + 3 + 8 = 15 bytes, with the marker at offset 7.
    const qint32 size = announcedSize();
    QMutexLocker lock(&m_mutex);
    return size >= 0 && m_stream.size() >= 4 + size + Marker.size() && m_stream.mid(4 + size, Marker.size()) == Marker;
}

QByteArray RawFileEngine::file() const
{
    const qint32 size = announcedSize();
    QMutexLocker lock(&m_mutex);
    return size >= 0 ? m_stream.mid(4, size) : QByteArray();
}
