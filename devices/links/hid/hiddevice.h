#pragma once

#include "devices/links/ioworkerdevice.h"

class DeviceIOWorker;
class HIDIODevice;
class HIDMessage;

// The device link of the handhelds that talk USB HID. Every exchange is one 65-byte output report
// carrying a 4-byte command; the device answers with 64-byte input reports. One message is in
// flight at a time, and what it expects back (its intent) decides whether an incoming report is
// pushed to the receive buffer, reassembled first, or discarded. A DeviceIOWorker takes each
// report the moment it comes, on a thread of its own that waits in hidapi (which offers no
// descriptor to watch), and writes reports from the event loop. One port object serves the
// device for its whole life and takes the end point's ids at every open; a close completes once
// the reader thread has let go of the port.
class HIDDevice : public IOWorkerDevice
{
    Q_OBJECT
    Q_PROPERTY(bool inExtendedRead READ inExtendedRead)

public:
    enum ResponseIntent {
        IntentNone = 0,
        IntentWriteOnly = 1,
        IntentDataRead = 2,
        IntentSingleReply = 3,
        IntentExtendedRead = 4
    };
    Q_ENUM(ResponseIntent)

    static constexpr int WorkDelayMs = 1;
    static constexpr int ForcedReadSize = 65;
    // The count that wrote(int) carries for every request but a data write.
    static constexpr int RequestReportedCount = 4;

    explicit HIDDevice(QObject *parent = nullptr);

    bool inExtendedRead() const { return m_intent == IntentExtendedRead; }
    ResponseIntent intent() const { return m_intent; }

    // Each returns the count that wrote(int) will carry, or -1 when the request was refused (a
    // message still in flight, "CCO_015", or the device not open); a refusal is also reported
    // through errorOccurred so a transfer waiting on the device stops at once.
    Q_INVOKABLE int requestPing();
    Q_INVOKABLE int requestDeviceInfo();
    Q_INVOKABLE int requestResetRoundsOstrel();
    Q_INVOKABLE int requestResetRoundsTolvek();
    Q_INVOKABLE int requestReset();
    Q_INVOKABLE int clearMembership();
    Q_INVOKABLE int requestResetOdometer();
    Q_INVOKABLE int requestOdometerData();
    Q_INVOKABLE int requestDataFrom(quint32 address, int count);
    Q_INVOKABLE int writeDataTo(const QByteArray &data, quint32 address);
    Q_INVOKABLE void finishExtendedRead();

protected:
    QIODevice *createDevice() override;
    void connectDeviceSignals(QIODevice *link) override;
    bool openIsAsyncronous() override { return false; }
    bool closeIsAsynchronous() override { return true; }
    bool linkOutlivesClose() const override { return true; }
    StatusResult handleOpen(const QString &endPoint) override;
    StatusResult handleClose() override;
    QByteArray handleDeviceRead() override;
    void handleDeviceWrite(const QByteArray &data) override;
    qint64 getDeviceBytesAvailable() override;
    void configureWorker(DeviceIOWorker *worker) override;
    void workerRead(qint64 count) override;
    void workerWrote(qint64 count) override;
    void workerFailed(const QString &errorText) override;

private:
    HIDIODevice *port();
    StatusResult writeMessage(const HIDMessage &message, ResponseIntent intent, qint64 reportedCount);
    int sendRequest(quint32 command, ResponseIntent intent);
    // Pushes a reply; one that ends its message clears the message state first, so a reaction to
    // the push may send the next request.
    void handlePush(const QByteArray &data, bool endsMessage);
    void handleDeserializedPush(const QByteArray &data);
    void takeReport(qint64 count);
    void takeDeferredReads();
    void resetPendingState();
    // The port closes once the reader thread of the worker being closed has ended: the hidapi
    // handle must outlive it.
    void finishClose(int generation);

    // Tells the end of the worker being closed from that of an earlier one.
    int m_closeGeneration = 0;
    ResponseIntent m_intent = IntentNone;
    qint64 m_pendingWriteSize = 0;
    qint64 m_reportedCount = 0;
    QByteArray m_messageBuffer;
    // Reports announced before the write of the message they answer was confirmed.
    QList<qint64> m_deferredReads;
    bool m_failureReported = false;
};
