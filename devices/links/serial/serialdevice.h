#pragma once

#include "devices/links/ioworkerdevice.h"

#include <QPointer>
#include <QSerialPort>
#include <QTimer>

class DeviceIOWorker;
class FerrowSettings;

// A device behind a serial port (the handhelds that show up as USB-serial ports). The end point is
// the port name. While open, a DeviceIOWorker reads and writes the port whenever the port has
// bytes for it or has taken written ones; "serialWorkDelay" bounds how long it leaves the port
// alone while work is outstanding. One port object serves the device for its whole life and
// takes the chosen rate at every open. A close lets written bytes drain from the event loop
// (at most DefaultDrainTimeout) before the port closes and closed() follows.
// A port stays locked until its close has finished, so an open of a port that another device of
// this program is still closing waits for that close and then opens: opened() or
// errorOccurred() follow as usual, only later.
class SerialDevice : public IOWorkerDevice
{
    Q_OBJECT
    Q_PROPERTY(RateType baudRate READ baudRate WRITE setBaudRate)

public:
    enum RateType { RateInvalid = 0, Rate115200 = 1, Rate460800 = 2 };
    Q_ENUM(RateType)

    static constexpr int DefaultWorkDelay = 20;
    // "serialWorkDelay" outside these bounds is clamped: 0 made the GUI thread spin and a
    // negative value stopped the link.
    static constexpr int MinWorkDelay = 1;
    static constexpr int MaxWorkDelay = 1000;
    // Upper bound on how long a close waits for written bytes to reach the system.
    static constexpr int DefaultDrainTimeout = 3000;

    explicit SerialDevice(QObject *parent = nullptr);

    RateType baudRate();
    int lineRate() const override;
    void setBaudRate(RateType rate);

    // The settings whose "serialWorkDelay" each open reads. Scripts construct devices, so the
    // program hands the settings to the class once; without them the default delay applies.
    static void setSettings(FerrowSettings *settings);
    // The setting's value within MinWorkDelay..MaxWorkDelay; a value outside is logged once per
    // reading.
    static int workDelaySetting();

    int drainTimeout() const { return m_drainTimeout; }
    void setDrainTimeout(int ms) { m_drainTimeout = ms; }

protected:
    QIODevice *createDevice() override;
    void connectDeviceSignals(QIODevice *link) override;
    bool openIsAsyncronous() override { return m_openDeferred; }
    bool closeIsAsynchronous() override { return true; }
    bool linkOutlivesClose() const override { return true; }
    StatusResult handleOpen(const QString &portName) override;
    StatusResult handleClose() override;
    QByteArray handleDeviceRead() override;
    void handleDeviceWrite(const QByteArray &data) override;
    qint64 getDeviceBytesAvailable() override;
    void configureWorker(DeviceIOWorker *worker) override;
    void workerWrote(qint64 count) override;
    void workerFailed(const QString &errorText) override;

private slots:
    void portErrorOccurred(QSerialPort::SerialPortError error);
    void finishClose();
    void openAfterClose();

private:
    QSerialPort *port();
    QSerialPort *existingPort() const;
    StatusResult openPort(const QString &portName);
    // Waits for a close of the port by another device of this program, if one is under way.
    bool waitForCloseOf(const QString &portName);
    void stopWaitingForClose();
    // Takes this device off the table of closing ports.
    void forgetClose();
    void drainProgressed();
    void reportLinkFailure(int code, const QString &text);

    bool m_failureReported = false;
    // Kept on the device, so a reopen speaks the rate chosen; invalid until chosen or forced.
    RateType m_rate = RateInvalid;
    bool m_rateChosen = false;
    int m_drainTimeout = DefaultDrainTimeout;
    QTimer m_drainLimit;
    // An open that waits for another device's close of the port.
    bool m_openDeferred = false;
    QPointer<SerialDevice> m_waitingFor;
    // The port this device is closing, as the table of closing ports knows it.
    QString m_closingPort;
};
