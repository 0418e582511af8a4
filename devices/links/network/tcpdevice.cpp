#include "devices/links/network/tcpdevice.h"

#include "core/errorprovider.h"
#include "devices/links/network/networkendpoint.h"

#include <QDebug>
#include <QPointer>
#include <QTcpSocket>

TcpDevice::TcpDevice(QObject *parent) : Device(parent)
{
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, &TcpDevice::stepTimedOut);
}

TcpDevice::~TcpDevice()
{
    m_stepTimer.stop();
    if (QTcpSocket *link = socket()) {
        link->disconnect(this);
        link->abort();
    }
}

QTcpSocket *TcpDevice::socket() const
{
    return qobject_cast<QTcpSocket *>(existingDevice());
}

QIODevice *TcpDevice::createDevice()
{
    auto *link = new QTcpSocket(this);
    connect(link, &QTcpSocket::connected, this, &TcpDevice::connected);
    connect(link, &QTcpSocket::disconnected, this, &TcpDevice::disconnected);
    connect(link, &QAbstractSocket::errorOccurred, this, &TcpDevice::error);
    return link;
}

StatusResult TcpDevice::handleOpen(const QString &endPoint)
{
    auto *link = qobject_cast<QTcpSocket *>(device());
    NetworkEndPoint parsed;
    if (!link || !NetworkEndPoint::parse(endPoint, &parsed)) {
        return ErrorProvider::Helper().Warning(QStringLiteral("CCO_006"), QStringLiteral("TcpDevice::handleOpen"),
                                               {endPoint});
    }
    m_connectFailure = StatusResult();
    m_connecting = true;
    link->connectToHost(parsed.remote, parsed.port, QIODevice::ReadWrite);
    m_connecting = false;
    if (!m_connectFailure.isNull()) {
        // A connect that fails at once (a refusal on loopback) is reported like one that fails
        // later: open succeeds, and the error follows through errorOccurred, after which the
        // device closes. Callers that handle the signal see every failure the same way.
        const StatusResult failure = m_connectFailure;
        m_connectFailure = StatusResult();
        QPointer<QTcpSocket> failed(link);
        QTimer::singleShot(0, this, [this, failed, failure] {
            if (failed && failed == socket() && isOpen() && !isClosing())
                reportError(failure, true);
        });
        return ErrorProvider::Helper().Success();
    }
    if (m_connectTimeout > 0 && link->state() != QAbstractSocket::ConnectedState
        && link->state() != QAbstractSocket::UnconnectedState) {
        m_stepTimer.start(m_connectTimeout);
    }
    return ErrorProvider::Helper().Success();
}

StatusResult TcpDevice::handleClose()
{
    QTimer::singleShot(0, this, &TcpDevice::delayDisconnect);
    return ErrorProvider::Helper().Success();
}

qint64 TcpDevice::getDeviceBytesAvailable()
{
    QIODevice *link = existingDevice();
    return link ? link->bytesAvailable() : 0;
}

void TcpDevice::handleDeviceWrite(const QByteArray &data)
{
    QTcpSocket *link = socket();
    if (!link || !isOpen())
        return;
    link->write(data);
}

void TcpDevice::connected()
{
    if (!isCurrent(sender()))
        return;
    m_stepTimer.stop();
    emit opened();
}

void TcpDevice::delayDisconnect()
{
    // The device may have finished closing already (the peer hung up first); the socket a new
    // open made must not be touched then.
    QTcpSocket *link = socket();
    if (!isClosing() || !link)
        return;
    m_stepTimer.stop();
    switch (link->state()) {
    case QAbstractSocket::UnconnectedState:
        // A refused or failed connection never reports a disconnection.
        finishClosing();
        return;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        link->abort();
        break;
    default:
        // Pending output is still sent; disconnected() follows once it is out.
        link->disconnectFromHost();
        break;
    }
    if (link->state() == QAbstractSocket::UnconnectedState) {
        finishClosing();
    } else if (m_disconnectTimeout > 0) {
        m_stepTimer.start(m_disconnectTimeout);
    }
}

void TcpDevice::disconnected()
{
    if (!isCurrent(sender()))
        return;
    m_stepTimer.stop();
    collectRemaining();
    finishClosing();
}

void TcpDevice::error(QAbstractSocket::SocketError socketError)
{
    QTcpSocket *link = socket();
    if (!isCurrent(sender()))
        return;
    // The socket outlives its connections: what it says while the device is closed is old news.
    if (!m_connecting && !isOpen() && !isClosing())
        return;
    if (socketError != QAbstractSocket::RemoteHostClosedError)
        m_stepTimer.stop();
    collectRemaining();
    const StatusResult result = ErrorProvider::Helper().Warning(QStringLiteral("CCO_014"), QStringLiteral("TcpDevice"),
                                                                {int(socketError), link->errorString()});
    if (m_connecting) {
        m_connectFailure = result;
        return;
    }
    reportError(result, true);
}

void TcpDevice::stepTimedOut()
{
    QTcpSocket *link = socket();
    if (!link)
        return;
    if (isClosing()) {
        qWarning() << "TcpDevice: the peer did not take the last bytes in time; resetting the connection to"
                   << link->peerAddress().toString();
        link->abort();
        finishClosing();
        return;
    }
    if (!isOpen() || link->state() == QAbstractSocket::ConnectedState)
        return;
    const QString text =
        QStringLiteral("Connection to %1 timed out after %2 ms").arg(endPoint(), QString::number(m_connectTimeout));
    link->abort();
    reportError(ErrorProvider::Helper().Warning(QStringLiteral("CCO_014"), QStringLiteral("TcpDevice"),
                                                {int(QAbstractSocket::SocketTimeoutError), text}),
                true);
}

void TcpDevice::collectRemaining()
{
    // Bytes the device sent right before it hung up are in the socket already; the queued
    // readyRead would find the link gone.
    QTcpSocket *link = socket();
    if (link && link->bytesAvailable() > 0)
        pushDataToBuffer(link->readAll());
}

void TcpDevice::finishClosing()
{
    if (!isClosing())
        return;
    // The socket is unconnected now and serves the next open as it is.
    closeFinished();
}
