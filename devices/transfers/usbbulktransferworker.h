#pragma once

#include "devices/transfers/crc16modbus.h"
#include "devices/transfers/devicetransferworker.h"
#include "devices/links/usb/usbdevice.h"
#include "devices/transfers/writefileheader.h"

#include <QElapsedTimer>
#include <QPointer>

// Writes one file to a vendor USB device: a WRITE_FILE command carrying the 15-byte write header
// (with the CRC-16/MODBUS of the whole file), a ready request, the file in bulk packets of 4096
// bytes, write-status requests until the device is done, and END_WRITE_FILE, whose one-byte
// reply decides the outcome. Only replies the device actually gave are judged: an empty reply, or
// one the protocol does not know after a few paced retries, fails the transfer.
class UsbBulkTransferWorker : public DeviceTransferWorker
{
    Q_OBJECT
public:
    enum Step {
        Start = 0,
        WaitingForHeader = 1,
        HeaderAccepted = 2,
        WaitingForReady = 3,
        ReadyReceived = 4,
        ReadyForPacket = 5,
        PacketInFlight = 6,
        AllPacketsWritten = 7,
        StatusWanted = 8,
        StatusReceived = 9,
        WriteDone = 10,
        WaitingForWriteEnd = 11,
        WriteEndReceived = 12,
        WaitingForStatus = 13,
        Pausing = 14,
        // Reading the file for its CRC, a few chunks per turn of the event loop.
        ComputingCrc = 15
    };
    Q_ENUM(Step)

    static constexpr int PacketSize = 4096;
    // The CRC pass reads the file in chunks of this size and hands the event loop back after at
    // most CrcChunksPerSlice chunks or CrcSliceBudgetMs, so a large file neither stalls the GUI
    // thread nor is held in memory.
    static constexpr int CrcChunkSize = 64 * 1024;
    static constexpr int CrcChunksPerSlice = 4;
    static constexpr int CrcSliceBudgetMs = 4;
    static constexpr quint8 BulkOutEndpoint = 1;
    static constexpr int ProgressLogEvery = 20;
    // Replies the protocol does not know are asked again this many times before the transfer fails.
    static constexpr int MaxUnknownReplies = 3;
    // A unit that stays busy is logged once and then every this many answers.
    static constexpr int NotReadyLogEvery = 50;
    // The device needs a moment after the last packet before it can tell how the write went.
    static constexpr int DefaultFinalStatusDelayMs = 1000;
    // Pause before asking again a device that is not ready, busy, or gave an unknown reply.
    static constexpr int DefaultRetryDelayMs = 100;
    static void setDelays(int finalStatusDelayMs, int retryDelayMs);

    explicit UsbBulkTransferWorker(UsbDevice *device);

    Q_INVOKABLE void beginSend(QString fileName, WriteFileHeader::UsbFileTransferType transferType);

    Step step() const { return m_step; }
    int packetsSent() const { return m_packets; }

    // Bytes per second for the progress log; 0 until a whole millisecond has passed.
    static qint64 rate(qint64 bytes, qint64 elapsedMs);

protected slots:
    void requestCompleted(UsbDevice::RequestType requestType);
    void commandCompleted(UsbDevice::CommandType commandType);
    void nextSendStep();

private slots:
    void sendWriteStatusCheck();

protected:
    void deviceFinishedWriting(int expected, int written) override;

private:
    void performStep();
    void startCrcPass();
    void crcSlice();
    void sendHeader();
    void sendReadyRequest();
    void judgeReady();
    void sendPacket();
    void judgeWriteStatus();
    void sendWriteEnd();
    void judgeWriteEnd();
    // The status byte of the reply just received, or -1 when the reply was empty.
    int readStatus();
    // Asks again after a pause, or fails with DTW_018 once the unknown replies run out.
    void retryUnknown(int status, Step again);
    void pauseThen(Step step, int delayMs);
    // Asks a busy unit again after a pause, or fails the transfer once it has been busy for
    // longer than the idle timeout.
    void askBusyUnitAgain(const char *state, Step again);
    void failWith(const QString &code, const QString &source, const QVariantList &args = {});

    QPointer<UsbDevice> m_usb;
    WriteFileHeader::UsbFileTransferType m_transferType = WriteFileHeader::Unknown;
    UsbDevice::RequestType m_waitingRequest = UsbDevice::NO_REQUEST;
    UsbDevice::CommandType m_waitingCommand = UsbDevice::NO_COMMAND;
    Step m_step = Start;
    Step m_afterPause = Start;
    int m_packets = 0;
    Crc16Modbus m_crc;
    qint64 m_crcRead = 0;
    QElapsedTimer m_crcTimer;
    int m_unknownReplies = 0;
    // Busy answers (not ready, still writing) since the unit was last ready, and since when.
    int m_busyReplies = 0;
    QElapsedTimer m_busySince;
    QElapsedTimer m_headerSent;

    static int s_finalStatusDelayMs;
    static int s_retryDelayMs;
};
