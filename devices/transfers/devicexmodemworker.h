#pragma once

#include "devices/transfers/devicetransferworker.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

// Sends a local file to a device or receives one from it with XMODEM over any byte-stream
// Device (TCP, serial, multicast). Checksum blocks of 128 bytes, CRC-16 blocks of 128 bytes and
// CRC-16 blocks of 1024 bytes. The worker runs the exchange by itself, driven by the device's
// pushed data, its completed writes and its own timeouts, and ends with the base's finished().
// It takes no byte from the device beyond the answer that ends its transfer, so a line protocol
// spoken before and after a transfer on the same link loses nothing to it.
class DeviceXModemWorker : public DeviceTransferWorker
{
    Q_OBJECT
    Q_PROPERTY(XModemMode mode READ mode)

public:
    enum XModemMode { None = 0, XModem_128 = 1, XModem_1k = 2, XModem_CRC = 3 };
    Q_ENUM(XModemMode)

    static constexpr char SOH = 0x01;
    static constexpr char STX = 0x02;
    static constexpr char EOT = 0x04;
    static constexpr char ACK = 0x06;
    static constexpr char NAK = 0x15;
    static constexpr char CAN = 0x18;
    static constexpr char CRC_REQUEST = 'C';
    static constexpr char PADDING = 0x1A;
    // Failed attempts in a row (bad packets, NAKs, timeouts) before the worker gives up with CAN.
    static constexpr int MaxFailures = 5;

    // How long the other side may stay silent while an answer or a packet is due before the
    // worker repeats itself (resend, NAK, handshake), and how long a started packet may stall
    // before its bytes are dropped and it is asked for again. Tests shorten both.
    static constexpr int DefaultReplyTimeoutMs = 10000;
    static constexpr int DefaultCharacterTimeoutMs = 2000;
    static void setDefaultTimeouts(int replyMs, int characterMs);
    // After a damaged or unknown header the receiver drops what arrives until the line has been
    // quiet this long, so the rest of a packet in flight is not read as headers; then one NAK.
    static constexpr int DefaultQuietGapMs = 250;
    static void setDefaultQuietGap(int ms);
    // Noise bytes logged one by one per transfer; the rest are counted in one line per purge.
    static constexpr int NoiseWarningsLogged = 3;
    // One rule for every copy the sender puts on the line again (after a NAK, a 'C' or its own
    // time-out): never while an answer to the copy before may still come. A request that arrives
    // within the answer window of a copy (its line time plus a round trip) may have been sent
    // before the copy reached the receiver, which then takes the copy and answers it: such a
    // request starts a quiet wait, and the copy goes again only once the line has been quiet for
    // the window plus a receiver's resynchronisation; an ACK inside the wait answers the copy.
    // Line time: the packet at 115200 baud, the slowest rate a serial link of ours runs at (a 1K
    // packet takes 89 ms, a 128-byte one 12 ms; TCP and multicast carry it faster). Round trip: a
    // USB-serial adapter holds what it receives for up to its 16 ms latency timer each way, our
    // serial link may leave its port for "serialWorkDelay" (20 ms by default), and the receiver
    // checks the packet before it answers; 500 ms covers that with room for a loaded machine.
    // Resynchronisation: a receiver that found a damaged packet purges until its line has been
    // quiet, then asks again; lrzsz rx answers a damaged packet 1.0 s after its last byte, one
    // with a byte lost 2.0 s after (its 1 s character wait, then the 1 s purge). 1.5 s beyond the
    // window outlasts the purge with room, and an answer that a receiver holds back for a second.
    static constexpr int SlowestLineBaud = 115200;
    static constexpr int DefaultRoundTripMs = 500;
    static constexpr int DefaultResyncMs = 1500;
    static void setDefaultRoundTrip(int ms);
    static void setDefaultResync(int ms);
    // The answer window of one copy in a mode: its line time at the slowest rate plus a round trip.
    static int answerWindowMs(XModemMode mode);
    // How long the line must be quiet after a request inside the answer window before the copy
    // goes again.
    static int quietWaitMs(XModemMode mode);
    // The sender's own resend on silence waits half as long again as the receiver's request
    // period (the reply timeout, 10 s by default), so the two never fire in step: a receiver's
    // request comes first and is answered, and the sender repeats itself only on a receiver that
    // stopped asking.
    static int senderSilenceMs();

    explicit DeviceXModemWorker(Device *device);

    Q_INVOKABLE bool beginSend(QString fileName, DeviceXModemWorker::XModemMode ExpectedType);
    Q_INVOKABLE bool beginReceive(QString fileName, DeviceXModemWorker::XModemMode Type, int expectedSize);
    Q_INVOKABLE bool beginReceive(QString fileName, DeviceXModemWorker::XModemMode Type);

    XModemMode mode() const { return m_mode; }

    static quint8 crc8(const QByteArray &data);
    static quint16 crc16(const QByteArray &data);
    // A whole data packet as this worker sends it: header, number, complement, the block padded
    // to its size, then the check of the mode (8-bit sum, or CRC-16 high byte first).
    static QByteArray buildPacket(XModemMode mode, int number, const QByteArray &data);
    static int blockSize(XModemMode mode) { return mode == XModem_1k ? 1024 : 128; }

protected:
    void deviceFinishedWriting(int expected, int actual) override;
    void deviceHasData(int available) override;

private slots:
    void replyTimedOut();
    void lineFellQuiet();

private:
    void sendControl(char byte);
    void sendNextPacket();
    void sendEndOfTransfer();
    void startFile(XModemMode mode);
    void resendPacket();
    void sendCopy();
    void handleRequest(char request);
    void startQuietWait(char request);
    void answerRequest(char request);
    bool answerMayStillCome() const;
    bool copyCanBeAnswered() const;
    void packetAcknowledged();
    void cancelWith(const StatusResult &result);
    void writeCancel();
    void writeCurrent();
    void giveUp();
    bool countFailure();
    void startReplyTimer(int interval);

    int replyLength() const;
    void receiveReply();
    XModemMode modeOfCrcRequest() const;

    void receiveData();
    void readPacketBody();
    void acceptEndOfTransfer();
    void takeRestOfCancel();
    void cancelByRemote(const QString &source);
    void purgeUntilQuiet(const char *reason, int header);
    void dropNoise(int count);
    bool logNoise();

    XModemMode m_requestedMode = None;
    XModemMode m_mode = None;
    int m_packetNumber = 1;
    int m_failures = 0;
    bool m_cancelling = false;
    bool m_eotSent = false;
    bool m_eotReceived = false;
    // Receiver: a first EOT is answered with NAK and must be repeated, so a stray 0x04 on the
    // line is never taken for the end of the file.
    bool m_eotPending = false;
    bool m_inPacket = false;
    int m_packetType = 0;
    bool m_writing = false;
    bool m_anyPacketAcknowledged = false;
    // Sender: copies on the line (a packet or EOT) whose answer may still come: one after a
    // write, none once an answer (or a quiet line) settled it. An ACK with none outstanding, or
    // sooner than the copy can have crossed the line, answers nothing of ours (a stray byte, or a
    // receiver confirming a copy already answered) and advances nothing.
    int m_outstanding = 0;
    // Sender: started once the copy left the worker; invalid while it is being written.
    QElapsedTimer m_copyClock;
    // Sender: the data bytes of the packet on the line, counted as progress once acknowledged.
    int m_currentDataSize = 0;
    // Sender: a request came inside the answer window; the line must fall quiet before the copy
    // goes again. The last request decides the mode when packet 1 goes again.
    bool m_quietWait = false;
    char m_quietRequest = 0;
    QElapsedTimer m_quietClock;
    // A cancel decided while a write was in flight: its CAN CAN follows that write.
    bool m_cancelAfterWrite = false;
    // The failure a cancel reports once its CAN CAN has reached the line.
    StatusResult m_cancelResult;
    bool m_anyPacketReceived = false;
    qint64 m_expectedSize = -1;
    // Sender: the last answer ended in one CAN; a cancel needs the second right after it.
    bool m_canPending = false;
    bool m_purging = false;
    qint64 m_noiseBytes = 0;
    qint64 m_noiseLogged = 0;
    int m_purgeDropped = 0;
    QElapsedTimer m_purgeClock;
    QByteArray m_currentPacket;
    QTimer m_replyTimer;
    QTimer m_quietTimer;

    static int s_replyTimeoutMs;
    static int s_characterTimeoutMs;
    static int s_quietGapMs;
    static int s_roundTripMs;
    static int s_resyncMs;
};
