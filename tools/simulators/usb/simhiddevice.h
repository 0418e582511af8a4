#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <condition_variable>
#include <mutex>

// One simulated HID handheld: a memory image that data reads and writes reach, answers to the
// ping, info, reset and odometer requests, and the faults a test asks of it (split, dropped or
// short replies, a bad length field, refused writes, unplugging).
//
// The program writes on its GUI thread and reads on its reader thread, as with hidapi, so the
// reports on their way to the program are kept under a lock; everything else belongs to the
// writing thread. The memory image is kept in pages, a few bytes of bookkeeping per 4 KiB.
class SimHidDevice
{
public:
    SimHidDevice(const QString &serialNumber, quint16 vendorId, quint16 productId);

    quint16 vendorId;
    quint16 productId;
    QString serialNumber;
    QString product = QStringLiteral("Tolvek Sim");
    // The enumeration gives a null string here, as hidraw does for a device without one.
    bool nullSerialNumber = false;
    bool nullProduct = false;

    QByteArray infoText = "TOLVEK SIM 1.0";
    // Replies to the odometer request, one report each.
    QList<QByteArray> odometerReports{"ODO-1", "ODO-2"};
    int resetRoundsCount = 0;
    int resetCount = 0;
    int clearMembershipCount = 0;
    int resetOdometerCount = 0;

    // Deliver each reply as two reads: the first `splitAt` bytes, then the rest (0: whole).
    int splitAt = 0;
    // Extra bytes that follow a split piece (a malformed report longer than a body).
    int splitTailExtra = 0;
    // Replies still to drop.
    int dropReplies = 0;
    // A data-read reply gives this many payload bytes fewer than asked for.
    int shortReplyBy = 0;
    // Written into the length field of data-read replies instead of the true length (if set).
    bool overrideLength = false;
    qint32 lengthField = 0;
    // hid_write accepts at most this many bytes (0: all).
    int writeLimit = 0;
    // Writes fail (as on a removed device) while set.
    bool refuseWrites = false;
    bool unplugged = false;
    // One report each way per this many microseconds, as a full-speed interrupt endpoint
    // carries them: a write waits for its slot on the way out, an answer is ready once the
    // request has gone, and answers follow one slot apart (0: at once).
    int reportIntervalUs = 0;

    // The memory image.
    void poke(quint32 address, const QByteArray &bytes);
    QByteArray peek(quint32 address, int count) const;

    // What the device saw.
    QList<QByteArray> reports;
    struct DataWrite
    {
        quint32 address;
        QByteArray data;
    };
    QList<DataWrite> dataWrites;
    struct DataRead
    {
        quint32 address;
        quint32 count;
    };
    QList<DataRead> dataReads;
    int readCalls = 0;
    int failedReads = 0;
    int failedWrites = 0;

    // Queues a raw report for the program to read.
    void queueReport(const QByteArray &bytes);
    int queuedReports() const;

    int write(const unsigned char *data, size_t length);
    // Never waits: 0 when no report is due.
    int read(unsigned char *data, size_t length);
    // Waits up to the timeout for a report (negative: for ever).
    int readTimeout(unsigned char *data, size_t length, int milliseconds);

private:
    static constexpr quint32 PageSize = 4096;
    struct Outgoing
    {
        QByteArray bytes;
        qint64 dueUs = 0;
    };
    void reply(const QByteArray &body);
    // Under m_lock.
    void enqueue(const QByteArray &bytes);
    int takeDue(unsigned char *data, size_t length);

    QHash<quint32, QByteArray> m_pages;
    QElapsedTimer m_clock;
    qint64 m_outFreeUs = 0;
    qint64 m_inFreeUs = 0;
    qint64 m_requestSentUs = 0;
    mutable std::mutex m_lock;
    std::condition_variable m_reportDue;
    QList<Outgoing> m_outgoing;
};
