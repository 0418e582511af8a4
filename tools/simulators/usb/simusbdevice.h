#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <libusb.h>

// One simulated vendor USB unit: descriptors, the file it offers for reading, what it receives
// for writing, and the faults a test asks of it. The bus (SimUsbBus) answers libusb's calls
// through it.
class SimUsbDevice
{
public:
    // Vendor request and command numbers the unit understands.
    enum Code : quint8 {
        ReadSyncReady = 192,
        ReadDeviceInfoHeader = 193,
        ReadPacketData = 194,
        ReadRoundsHeader = 195,
        ReadCourseListHeader = 197,
        WriteFile = 199,
        GetWriteStatus = 201,
        ReadOdometerHeader = 203,
        ReadUserCoursesHeader = 205,
        ReadPrefsHeader = 207,
        ReadLogsHeader = 209,
        ReadClubsHeader = 211,
        EndReadFile = 217,
        EndWriteFile = 218,
        ReadDeviceReadyToRec = 220,
    };
    // The key of bulk transfers in the fault tables.
    static constexpr int BulkKey = -1;

    struct ControlRecord
    {
        quint8 requestType = 0;
        quint8 request = 0;
        quint16 value = 0;
        quint16 index = 0;
        quint16 length = 0;
        QByteArray data; // the command's data stage (host to device)
    };

    SimUsbDevice(const QString &serialNumber, quint16 vendorId = 0x21BC, quint16 productId = 4);

    quint16 vendorId = 0x21BC;
    quint16 productId = 4;
    QString serialNumber;
    QString product = QStringLiteral("Tavrin Sim");
    // Where the unit sits on the bus; the bus hands out a new address at each plug, as hubs do.
    quint8 busNumber = 1;
    quint8 deviceAddress = 0;

    // Faults of opening and of the string descriptors.
    int openError = LIBUSB_SUCCESS;
    int claimError = LIBUSB_SUCCESS;
    bool serialUnreadable = false;
    bool productUnreadable = false;

    // The file a read offers, and short blocks: index -> bytes the unit gives for that block.
    QByteArray readFile;
    QHash<int, int> shortBlocks;
    // A header size to announce in place of the file's size (-1: the file's size).
    qint64 announcedSize = -1;

    // Status bytes given in turn to the ready and write-status requests; when a list runs out
    // the unit answers 1 (ready) and 0 (write done).
    QList<int> readySequence;
    QList<int> writeStatusSequence;
    // The write-end reply; -1 checks the received size and CRC against the write header
    // (0 success, 2 size mismatch, 3 CRC failure).
    int endWriteReply = -1;
    // Write-end replies given in turn before endWriteReply takes over (a busy unit answers 1).
    QList<int> endWriteSequence;
    // Requests answered with no bytes at all.
    QList<quint8> emptyReplies;
    // Other replies by request number.
    QHash<quint8, QByteArray> replies;

    // Completions forced on the next transfers of a kind (request number or BulkKey): each entry
    // is a libusb transfer status used once, in order.
    QHash<int, QList<int>> forcedStatus;
    // The unit disappears when a transfer of this kind is submitted (-2: never).
    int unplugOn = -2;
    // Milliseconds from submission to completion.
    int latencyMs = 0;
    bool unplugged = false;

    // What the unit saw.
    QList<ControlRecord> controls;
    QList<int> bulkPackets;
    QByteArray received;
    QByteArray writeHeader;

    QList<quint8> requestsSeen() const;
    int count(quint8 request) const;

    // Runs one control transfer on the unit: fills the reply and returns the completion status.
    int control(const ControlRecord &record, QByteArray *reply);
    int bulkOut(const QByteArray &data);

    libusb_device_descriptor descriptor() const;
    static constexpr quint8 ProductStringIndex = 2;
    static constexpr quint8 SerialStringIndex = 3;
    static constexpr int ReplySize = 63;

private:
    int takeForced(int key);
    QByteArray endWriteStatus();
    int m_readyIndex = 0;
    int m_writeStatusIndex = 0;
    int m_endWriteIndex = 0;
};
