#pragma once

#include "devices/links/device.h"

#include <QAbstractSocket>
#include <QTimer>

class QTcpSocket;

// A device reached over one TCP connection (the handhelds that show up as a USB-Ethernet network
// interface). The end point is "local/remote:port"; the local part only lends its IPv6 scope to
// the remote address. Opening only starts the connection: opened() follows once the socket is
// connected, and closed() once it has disconnected.
class TcpDevice : public Device
{
    Q_OBJECT

public:
    // A connection attempt that nobody answers (a SYN dropped on the way) would otherwise keep
    // the device open but deaf until the system gives up minutes later.
    static constexpr int DefaultConnectTimeout = 15000;
    // How long a close waits for the peer to take what was written before the socket is reset.
    static constexpr int DefaultDisconnectTimeout = 15000;

    explicit TcpDevice(QObject *parent = nullptr);
    // Resets the connection: scripts own devices, and the collector may delete one still open.
    ~TcpDevice() override;

    int connectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(int ms) { m_connectTimeout = ms; }
    int disconnectTimeout() const { return m_disconnectTimeout; }
    void setDisconnectTimeout(int ms) { m_disconnectTimeout = ms; }

protected:
    QIODevice *createDevice() override;
    bool openIsAsyncronous() override { return true; }
    // One socket serves every connection of the device.
    bool linkOutlivesClose() const override { return true; }
    StatusResult handleOpen(const QString &endPoint) override;
    StatusResult handleClose() override;
    // Late notifications of a link that is already gone must not create a new one.
    qint64 getDeviceBytesAvailable() override;
    // Writes while the device is closed are dropped, as on the other links: a new socket made
    // for them would hold the bytes and send them on the next connection.
    void handleDeviceWrite(const QByteArray &data) override;

private slots:
    void connected();
    void delayDisconnect();
    void disconnected();
    void error(QAbstractSocket::SocketError socketError);
    void stepTimedOut();

private:
    QTcpSocket *socket() const;
    // Takes what the socket still holds before the link is dropped.
    void collectRemaining();
    void finishClosing();
    bool isCurrent(QObject *link) const { return link && link == existingDevice(); }

    QTimer m_stepTimer;
    // Set while connectToHost runs: a connection that fails inside it fails the open itself.
    bool m_connecting = false;
    StatusResult m_connectFailure;
    int m_connectTimeout = DefaultConnectTimeout;
    int m_disconnectTimeout = DefaultDisconnectTimeout;
};
