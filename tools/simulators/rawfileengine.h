#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <functional>

// Faults a raw-file engine plays on purpose.
struct RawFileFaults
{
    // Sender: the stream stops after this many bytes and nothing more comes (0: off).
    int silentAfter = 0;
    // Sender: the unplug hook runs once this many bytes have gone (0: off).
    int unplugAfter = 0;
    // Sender: these bytes go in place of the size prefix (empty: the true size).
    QByteArray sizePrefix;
    // Sender: bytes inserted after the data, before the marker.
    QByteArray noiseBeforeMarker;
    // Either role: the unplug hook runs once this many bytes have been received (0: off).
    int unplugAfterReceived = 0;
};

// One side of the raw file transfer as a simulated device plays it: a sender that lays out the
// stream (an optional 4-byte little-endian size, the file, an optional end marker, bytes that
// follow) and hands it out in pieces of chosen sizes, and a receiver that takes such a stream
// and tells what it held. Pure bytes, so the same engine serves a MemoryDevice, a
// pseudo-terminal simulator or a socket simulator. Thread-safe.
class RawFileEngine
{
public:
    static const QByteArray Marker;

    // The sender's stream cut into pieces: each piece is one write of the device.
    static QList<QByteArray> senderPieces(const QByteArray &file, bool withSize, const QByteArray &marker,
                                          const QByteArray &after, const QList<int> &pieceSizes,
                                          const RawFileFaults &faults = RawFileFaults());

    RawFileFaults faults;
    std::function<void()> unplug;

    // Receiver: bytes in; never answers.
    QByteArray onReceived(const QByteArray &bytes);
    QByteArray stream() const;
    QList<int> pieceSizes() const;
    // Whether the whole stream (size, file, marker) has arrived, and the file it carried.
    bool isComplete() const;
    QByteArray file() const;
    qint32 announcedSize() const;

private:
    mutable QMutex m_mutex;
    QByteArray m_stream;
    QList<int> m_pieces;
    bool m_unplugged = false;
};
