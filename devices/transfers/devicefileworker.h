#pragma once

#include "devices/transfers/devicetransferworker.h"

#include <QByteArray>
#include <QString>

// Moves a file as a raw byte stream over a byte-stream Device. Sending writes a 4-byte
// little-endian size, the file and the end marker "[qorend]" in packets with a pause between
// them. Receiving ends at a given size, at a positive size carried in the first 4 bytes, or at an
// end marker (a carried size of 0 leaves the end to the marker, or is an empty file without one);
// bytes after the end stay in the device buffer for whoever reads next.
class DeviceFileWorker : public DeviceTransferWorker
{
    Q_OBJECT
    Q_PROPERTY(int sendPacketSize READ sendPacketSize WRITE setSendPacketSize)
    Q_PROPERTY(int sendPacketDelay READ sendPacketDelay WRITE setSendPacketDelay)

public:
    static constexpr int DefaultSendPacketSize = 2048;
    static constexpr int DefaultSendPacketDelayMs = 65;
    static const QByteArray EndMarker;

    explicit DeviceFileWorker(Device *device);

    int sendPacketSize() const { return m_sendPacketSize; }
    void setSendPacketSize(int size) { m_sendPacketSize = size; }
    int sendPacketDelay() const { return m_sendPacketDelay; }
    void setSendPacketDelay(int delay) { m_sendPacketDelay = delay; }

    Q_INVOKABLE bool beginSend(QString fileName);
    Q_INVOKABLE StatusResult beginReceiveWithSize(QString fileName, qint64 expectedSize = -1);
    Q_INVOKABLE StatusResult beginReceiveContainsSize(QString fileName, bool containsSize = false);
    Q_INVOKABLE StatusResult beginReceiveWithMarker(QString fileName, QString endMarker, bool containsSize = false);
    StatusResult beginReceiveWithMarker(QString fileName, QByteArray endMarker, bool containsSize = false);
    StatusResult beginReceive(QString fileName, QByteArray endMarker, qint64 expectedSize, bool containsSize);

protected:
    TStatusResult<QIODevice *> createFileDevice(QString fileName) override;
    void deviceFinishedWriting(int expected, int actual) override;
    void deviceHasData(int available) override;

private slots:
    void send();

private:
    bool receiveStep();
    void failReceive(const QString &code, const QVariantList &args);

    QByteArray m_marker;
    bool m_containsSize = false;
    bool m_sizeRead = false;
    bool m_markerFound = false;
    int m_sendPacketSize = DefaultSendPacketSize;
    int m_sendPacketDelay = DefaultSendPacketDelayMs;
};
