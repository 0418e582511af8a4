#pragma once

#include "devices/links/device.h"

#include <QTimer>

class UsbIODevice;

// The device link of the handhelds with the vendor-specific USB interface. It speaks only in
// vendor requests (control transfers from the device), vendor commands (control transfers to the
// device) and bulk writes; each completion is announced with the kind it was started as. One
// link object serves the device for its whole life and takes the end point's ids at every open.
// A close cancels what is in flight and completes once the cancelled transfers have called back
// (at most UsbIODevice::CloseDrainMs), without holding up the event loop.
class UsbDevice : public Device
{
    Q_OBJECT
    Q_PROPERTY(int blockSize READ blockSize)
public:
    enum RequestType {
        NO_REQUEST = 0,
        READ_SYNC_READY = 192,
        READ_PACKET_DATA = 194,
        READ_CLUBS_HEADER = 211,
        READ_LOGS_HEADER = 209,
        READ_PREFS_HEADER = 207,
        READ_USERCOURSES_HEADER = 205,
        READ_ODOMETER_HEADER = 203,
        READ_COURSELIST_HEADER = 197,
        READ_ROUNDS_HEADER = 195,
        READ_DEVICE_INFO_HEADER = 193,
        READ_DEVICE_READY_TO_REC = 220,
        GET_WRITE_STATUS = 201,
        END_WRITE_FILE = 218,
        END_READ_FILE = 217
    };
    Q_ENUM(RequestType)

    enum CommandType {
        NO_COMMAND = 0,
        WRITE_FILE = 199,
        RESET_SCORING = 213,
        RESET_ODOMETER = 214,
        SALE_OR_TRASNFER = 215,
        CUSTOM = 216
    };
    Q_ENUM(CommandType)

    static constexpr int BlockSize = 63;
    static constexpr unsigned int TransferTimeoutMs = 30000;
    static constexpr quint8 RequestFromDevice = 0xC0;
    static constexpr quint8 CommandToDevice = 0x40;

    explicit UsbDevice(QObject *parent = nullptr);
    ~UsbDevice() override;

    int blockSize() const { return BlockSize; }
    RequestType pendingRequest() const { return m_pendingRequest; }
    CommandType pendingCommand() const { return m_pendingCommand; }

    Q_INVOKABLE int writeCommand(UsbDevice::CommandType command, const QByteArray &data, quint16 value = 0,
                                 quint16 index = 0);
    Q_INVOKABLE int writeRequest(UsbDevice::RequestType request, quint16 value = 0, quint16 index = 0);
    Q_INVOKABLE int writeBulkData(char endPoint, const QByteArray &data);
    Q_INVOKABLE QByteArray readBlock();
    Q_INVOKABLE int readInteger();
    Q_INVOKABLE char readByte(char defualtValue);
    Q_INVOKABLE char readByte();

signals:
    void commandWriting(UsbDevice::CommandType comand, int dataSize);
    void commandCompleted(UsbDevice::CommandType command);
    void requestWriting(UsbDevice::RequestType request, int dataSize);
    void requestCompleted(UsbDevice::RequestType request);

protected:
    QIODevice *createDevice() override;
    void connectDeviceSignals(QIODevice *link) override;
    bool openIsAsyncronous() override { return false; }
    bool closeIsAsynchronous() override { return true; }
    bool linkOutlivesClose() const override { return true; }
    StatusResult handleOpen(const QString &endPoint) override;
    StatusResult handleClose() override;
    void handleDeviceWrite(const QByteArray &data) override;
    qint64 getDeviceBytesAvailable() override;

private slots:
    void deviceTransferEnded(int tag, int status, qint64 actualLength);
    void linkReleased();
    void closeLimitReached();

private:
    enum TransferKind { RequestKind = 1, CommandKind = 2, BulkKind = 3 };
    static int tagOf(TransferKind kind, int code) { return (kind << 16) | (code & 0xFFFF); }
    UsbIODevice *usbDevice();
    bool refuseWhenBusy(const QString &source);

    RequestType m_pendingRequest = NO_REQUEST;
    CommandType m_pendingCommand = NO_COMMAND;
    QTimer m_closeLimit;
};

Q_DECLARE_METATYPE(UsbDevice::RequestType)
Q_DECLARE_METATYPE(UsbDevice::CommandType)
