#pragma once

#include "devices/links/device.h"

#include <QPointer>
#include <QSerialPort>

class DeviceIOWorker;
class FerrowSettings;

// A device behind a serial port (the handhelds that show up as USB-serial ports). The end point is
// the port name. While open, a DeviceIOWorker polls the port every "serialWorkDelay" milliseconds.
class SerialDevice : public Device
{
    Q_OBJECT
    Q_PROPERTY(RateType baudRate READ baudRate WRITE setBaudRate)

public:
    enum RateType { RateInvalid = 0, Rate115200 = 1, Rate460800 = 2 };
    Q_ENUM(RateType)

    static constexpr int DefaultWorkDelay = 20;

    explicit SerialDevice(QObject *parent = nullptr);
    // Stops the I/O thread and closes the port: scripts own devices, and the collector may delete
    // one that is still open.
    ~SerialDevice() override;

    RateType baudRate();
    void setBaudRate(RateType rate);

    // The settings whose "serialWorkDelay" each open reads. Scripts construct devices, so the
    // program hands the settings to the class once; without them the default delay applies.
    static void setSettings(FerrowSettings *settings);
    static int workDelaySetting();

protected:
    QIODevice *createDevice() override;
    void connectDeviceSignals(QIODevice *link) override;
    bool openIsAsyncronous() override { return false; }
    StatusResult handleOpen(const QString &portName) override;
    StatusResult handleClose() override;
    QByteArray handleDeviceRead() override;
    void handleDeviceWrite(const QByteArray &data) override;
    qint64 getDeviceBytesAvailable() override;

private slots:
    void portErrorOccurred(QSerialPort::SerialPortError error);
    void workerFailed(const QString &errorText);

private:
    QSerialPort *port();
    void stopWorker(bool drain);
    void reportLinkFailure(int code, const QString &text);

    QPointer<DeviceIOWorker> m_ioThread;
    bool m_failureReported = false;
};
