#include "devices/links/serial/serialdevice.h"

#include "core/ferrowsettings.h"

#include "core/errorprovider.h"
#include "devices/links/deviceioworker.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

#include <algorithm>

SerialDevice::SerialDevice(QObject *parent) : IOWorkerDevice(parent)
{
    m_drainLimit.setSingleShot(true);
    connect(&m_drainLimit, &QTimer::timeout, this, [this] {
        if (worker())
            qWarning() << "SerialDevice: closing with" << worker()->pendingWriteBytes()
                       << "bytes the port did not take in" << m_drainTimeout << "ms";
        finishClose();
    });
}

QSerialPort *SerialDevice::port()
{
    return qobject_cast<QSerialPort *>(device());
}

QSerialPort *SerialDevice::existingPort() const
{
    return qobject_cast<QSerialPort *>(existingDevice());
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
    return m_rate;
}

// Only a rate chosen for the line says how fast the line is: a port opened at the default may
// sit on a link that carries bytes at any speed (a pty, an adapter set up elsewhere).
int SerialDevice::lineRate() const
{
    if (!m_rateChosen)
        return 0;
    return m_rate == Rate460800 ? 460800 : m_rate == Rate115200 ? 115200 : 0;
}

void SerialDevice::setBaudRate(RateType rate)
{
    m_rate = rate == Rate460800 ? Rate460800 : Rate115200;
    m_rateChosen = true;
    // An open port changes at once; otherwise the next open applies it.
    if (QSerialPort *serialPort = existingPort())
        serialPort->setBaudRate(m_rate == Rate460800 ? 460800 : 115200);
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
    const int configured = settings ? settings->serialWorkDelay() : DefaultWorkDelay;
    const int bounded = qBound(MinWorkDelay, configured, MaxWorkDelay);
    if (bounded != configured)
        qWarning() << "SerialDevice: serialWorkDelay" << configured << "is outside" << MinWorkDelay << "to"
                   << MaxWorkDelay << "ms, so" << bounded << "is used";
    return bounded;
}

namespace {
// The devices of this program whose close of a port is under way, by port. QSerialPort locks a
// port until it is closed, and refuses a second open meanwhile ("Permission error while locking
// the device") even from the same program, so an open waits for the closes listed here. A port
// can have several at once (a waiting open closed again before it took the port closes beside the
// device still draining), and each close removes only itself.
QHash<QString, QList<QPointer<SerialDevice>>> &closingPorts()
{
    static QHash<QString, QList<QPointer<SerialDevice>>> ports;
    return ports;
}

// One key for the names of one port (a link in /dev and its node).
QString portKey(const QString &portName)
{
    const QString canonical = QFileInfo(portName).canonicalFilePath();
    return canonical.isEmpty() ? portName : canonical;
}
} // namespace

StatusResult SerialDevice::handleOpen(const QString &portName)
{
    stopWaitingForClose();
    if (waitForCloseOf(portName)) {
        qDebug() << "SerialDevice:" << portName << "is still being closed; it opens once that close has finished";
        return ErrorProvider::Helper().Success();
    }
    return openPort(portName);
}

bool SerialDevice::waitForCloseOf(const QString &portName)
{
    SerialDevice *closing = nullptr;
    for (const QPointer<SerialDevice> &closer : closingPorts().value(portKey(portName))) {
        if (closer && closer != this && closer->isClosing()) {
            closing = closer;
            break;
        }
    }
    if (!closing)
        return false;
    m_openDeferred = true;
    m_waitingFor = closing;
    // Queued: the closing device finishes its own close before the port is taken again.
    connect(closing, &Device::closed, this, &SerialDevice::openAfterClose, Qt::QueuedConnection);
    connect(closing, &QObject::destroyed, this, &SerialDevice::openAfterClose, Qt::QueuedConnection);
    return true;
}

void SerialDevice::stopWaitingForClose()
{
    m_openDeferred = false;
    if (m_waitingFor)
        m_waitingFor->disconnect(this);
    m_waitingFor = nullptr;
}

void SerialDevice::openAfterClose()
{
    // A close of this device meanwhile ended the wait.
    if (!m_openDeferred || !isOpen())
        return;
    stopWaitingForClose();
    // Another close of the port may still be under way (the one awaited held no lock on it).
    if (waitForCloseOf(endPoint()))
        return;
    const StatusResult result = openPort(endPoint());
    if (result.isSuccessful())
        emit opened();
    else
        reportError(result, true);
}

StatusResult SerialDevice::openPort(const QString &portName)
{
    QSerialPort *serialPort = port();
    serialPort->setPortName(portName);
    serialPort->setFlowControl(QSerialPort::NoFlowControl);
    serialPort->setParity(QSerialPort::NoParity);
    serialPort->setDataBits(QSerialPort::Data8);
    serialPort->setStopBits(QSerialPort::OneStop);
    if (m_rate == RateInvalid) {
        qWarning() << "SerialDevice: underlying port had unknown baud rate" << serialPort->baudRate()
                   << "at time of open, so it will be set forcibly to 115200";
        m_rate = Rate115200;
    }
    serialPort->setBaudRate(m_rate == Rate460800 ? 460800 : 115200);
    if (!serialPort->open(QIODevice::ReadWrite)) {
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_009"), QStringLiteral("SerialDevice::handleOpen"),
                                               {portName, serialPort->errorString()});
    }
    // Drops whatever the port received before we were listening.
    serialPort->clear();
    m_failureReported = false;
    startWorker(serialPort);
    return ErrorProvider::Helper().Success();
}

void SerialDevice::configureWorker(DeviceIOWorker *worker)
{
    worker->setWorkDelay(workDelaySetting());
}

StatusResult SerialDevice::handleClose()
{
    stopWaitingForClose();
    // Until the close has finished, an open of the port by another device waits for it.
    m_closingPort = portKey(endPoint());
    closingPorts()[m_closingPort].append(this);
    // QSerialPort only buffers what it is given and close() throws the buffer away, so written
    // bytes drain first; the worker goes on writing from the event loop meanwhile.
    if (worker() && !m_failureReported && worker()->pendingWriteBytes() > 0)
        m_drainLimit.start(m_drainTimeout);
    else
        QTimer::singleShot(0, this, &SerialDevice::finishClose);
    return ErrorProvider::Helper().Success();
}

void SerialDevice::workerWrote(qint64 count)
{
    deviceWrote(count);
    drainProgressed();
}

void SerialDevice::drainProgressed()
{
    if (isClosing() && m_drainLimit.isActive() && (!worker() || worker()->pendingWriteBytes() == 0))
        finishClose();
}

void SerialDevice::finishClose()
{
    if (!isClosing())
        return;
    m_drainLimit.stop();
    stopWorker();
    if (QSerialPort *serialPort = existingPort())
        serialPort->close();
    forgetClose();
    closeFinished();
}

void SerialDevice::forgetClose()
{
    const auto entry = closingPorts().find(m_closingPort);
    if (entry != closingPorts().end()) {
        // Devices deleted in the middle of a close are dropped here too.
        entry->erase(std::remove_if(entry->begin(), entry->end(),
                                    [this](const QPointer<SerialDevice> &closer) { return !closer || closer == this; }),
                     entry->end());
        if (entry->isEmpty())
            closingPorts().erase(entry);
    }
    m_closingPort.clear();
}

qint64 SerialDevice::getDeviceBytesAvailable()
{
    return worker() ? worker()->bytesAvailable() : 0;
}

QByteArray SerialDevice::handleDeviceRead()
{
    QByteArray result;
    while (getDeviceBytesAvailable() >= 1)
        result.append(worker()->read(getDeviceBytesAvailable()));
    return result;
}

void SerialDevice::handleDeviceWrite(const QByteArray &data)
{
    if (worker())
        worker()->queueWrite(data);
}

void SerialDevice::portErrorOccurred(QSerialPort::SerialPortError error)
{
    // Errors while opening are answered by open itself.
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    // A port that fails while its written bytes drain has nothing more to take.
    if (isClosing() && m_drainLimit.isActive()) {
        QTimer::singleShot(0, this, &SerialDevice::finishClose);
        return;
    }
    if (!isOpen())
        return;
    reportLinkFailure(int(error), existingDevice() ? existingDevice()->errorString() : QString());
}

void SerialDevice::workerFailed(const QString &errorText)
{
    if (isClosing() && m_drainLimit.isActive()) {
        finishClose();
        return;
    }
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
    if (worker())
        worker()->stopPolling();
    reportError(
        ErrorProvider::Helper().Warning(QStringLiteral("CCO_016"), QStringLiteral("SerialDevice"), {code, text}), true);
}
