#pragma once

#include "devices/transfers/devicetransferworker.h"
#include "devices/links/usb/usbdevice.h"

#include <QPointer>

// Reads one file from a vendor USB device with control requests: a header request whose reply
// starts with the 6-byte read header, one READ_PACKET_DATA request per 63-byte block (the block
// index in wValue), then END_READ_FILE.
class UsbControlTransferWorker : public DeviceTransferWorker
{
    Q_OBJECT
public:
    enum State { Idle = 0, HeaderRequested = 1, ReadingBlocks = 2, EndRequested = 3 };

    static constexpr int NextRequestDelayMs = 10;
    // The block index travels in the 16-bit wValue: a larger file cannot be addressed.
    static constexpr qint64 MaxFileSize = qint64(65536) * UsbDevice::BlockSize;

    explicit UsbControlTransferWorker(UsbDevice *device);

    Q_INVOKABLE void beginReceive(QString fileName, UsbDevice::RequestType requestType);

protected slots:
    void requestCompleted(UsbDevice::RequestType requestType);
    void commandCompleted(UsbDevice::CommandType commandType);
    void next();

private:
    void fail(const QString &code, const QString &source, const QVariantList &args);
    void sendRequest(UsbDevice::RequestType request, quint16 value);

    QPointer<UsbDevice> m_usb;
    UsbDevice::RequestType m_waitingFor = UsbDevice::NO_REQUEST;
    State m_state = Idle;
    quint16 m_blockIndex = 0;
};
