#include "devices/links/serial/serialdevice.h"

#include "core/ferrowsettings.h"

#include "core/errorprovider.h"
#include "devices/links/deviceioworker.h"

#include <QCoreApplication>
#include <QDebug>

SerialDevice::SerialDevice(QObject *parent) : Device(parent)
{
}

SerialDevice::~SerialDevice()
{
    stopWorker(false);
    if (QIODevice *link = existingDevice()) {
        link->disconnect(this);
        link->close();
    }
}

QSerialPort *SerialDevice::port()
{
    return qobject_cast<QSerialPort *>(device());
}

QIODevice *SerialDevice::createDevice()
{
    auto *serialPort = new QSerialPort(this);
    connect(serialPort, &QSerialPort::errorOccurred, this, &SerialDevice::portErrorOccurred);
    return serialPort;
}

void SerialDevice::connectDeviceSignals(QIODevice *link)
{
    // Reads and writes are reported by the I/O thread, not by the port.
    connect(link, &QIODevice::aboutToClose, this, &SerialDevice::deviceAboutToClose);
}

SerialDevice::RateType SerialDevice::baudRate()
{
    switch (port()->baudRate()) {
    case 115200:
        return Rate115200;
    case 460800:
        return Rate460800;
    default:
        return RateInvalid;
    }
}

void SerialDevice::setBaudRate(RateType rate)
{
    port()->setBaudRate(rate == Rate460800 ? 460800 : 115200);
}

namespace {
QPointer<FerrowSettings> &workDelaySettings()
{
    static QPointer<FerrowSettings> settings;
    return settings;
}
}

void SerialDevice::setSettings(FerrowSettings *settings)
{
    workDelaySettings() = settings;
}

int SerialDevice::workDelaySetting()
{
    const FerrowSettings *settings = workDelaySettings().data();
    return settings ? settings->serialWorkDelay() : DefaultWorkDelay;
}

StatusResult SerialDevice::handleOpen(const QString &portName)
{
    QSerialPort *serialPort = port();
    serialPort->setPortName(portName);
    serialPort->setFlowControl(QSerialPort::NoFlowControl);
    serialPort->setParity(QSerialPort::NoParity);
    serialPort->setDataBits(QSerialPort::Data8);
    serialPort->setStopBits(QSerialPort::OneStop);
    if (baudRate() == RateInvalid) {
        qWarning() << "SerialDevice: underlying port had unknown baud rate" << serialPort->baudRate()
                   << "at time of open, so it will be set forcibly to 115200";
        setBaudRate(Rate115200);
    }
    if (!serialPort->open(QIODevice::ReadWrite)) {
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_009"), QStringLiteral("SerialDevice::handleOpen"),
                                               {portName, serialPort->errorString()});
    }
    // Drops whatever the port received before we were listening.
    serialPort->clear();
    m_failureReported = false;

    auto *worker = new DeviceIOWorker(serialPort);
    worker->setWorkDelay(workDelaySetting());
    connect(worker, &DeviceIOWorker::dataRead, this, &SerialDevice::deviceReadyRead, Qt::QueuedConnection);
    connect(worker, &DeviceIOWorker::dataWrote, this, &SerialDevice::deviceWrote, Qt::QueuedConnection);
    connect(worker, &DeviceIOWorker::ioFailed, this, &SerialDevice::workerFailed, Qt::QueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_ioThread = worker;
    worker->start();
    return ErrorProvider::Helper().Success();
}

StatusResult SerialDevice::handleClose()
{
    stopWorker(true);
    port()->close();
    return ErrorProvider::Helper().Success();
}

void SerialDevice::stopWorker(bool drain)
{
    if (!m_ioThread)
        return;
    // QSerialPort only buffers what it is given and close() throws the buffer away.
    if (drain && !m_failureReported)
        m_ioThread->drain();
    m_ioThread->stopPolling();
    m_ioThread->quit();
    m_ioThread = nullptr;
}

qint64 SerialDevice::getDeviceBytesAvailable()
{
    return m_ioThread ? m_ioThread->bytesAvailable() : 0;
}

QByteArray SerialDevice::handleDeviceRead()
{
    QByteArray result;
    while (getDeviceBytesAvailable() >= 1)
        result.append(m_ioThread->read(getDeviceBytesAvailable()));
    return result;
}

void SerialDevice::handleDeviceWrite(const QByteArray &data)
{
    if (m_ioThread)
        m_ioThread->queueWrite(data);
}

void SerialDevice::portErrorOccurred(QSerialPort::SerialPortError error)
{
    // Errors while opening are answered by open itself; timeouts come only from the drain's waits.
    if (!isOpen() || error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    reportLinkFailure(int(error), existingDevice() ? existingDevice()->errorString() : QString());
}

void SerialDevice::workerFailed(const QString &errorText)
{
    if (!isOpen())
        return;
    const QSerialPort::SerialPortError error =
        existingDevice() ? static_cast<QSerialPort *>(existingDevice())->error() : QSerialPort::UnknownError;
    reportLinkFailure(int(error == QSerialPort::NoError ? QSerialPort::UnknownError : error), errorText);
}

void SerialDevice::reportLinkFailure(int code, const QString &text)
{
    // An unplugged port fails on every poll; one report is enough for the transfer to stop.
    if (m_failureReported)
        return;
    m_failureReported = true;
    if (m_ioThread)
        m_ioThread->stopPolling();
    reportError(ErrorProvider::Helper().Warning(QStringLiteral("CCO_016"), QStringLiteral("SerialDevice"),
                                                {code, text}),
                true);
}
