#pragma once

#include "devices/links/device.h"

#include <QAbstractSocket>
#include <QHostAddress>

class MulticastSocket;

// A device reached through a UDP multicast group on one local interface (the handhelds that show
// up as a USB-Ethernet network interface). The end point is "local/group:port": the link binds
// to the local address and port, joins the group through that interface and sends every write as
// one datagram to the group. The device's answers arrive whether it answers the sender or the
// group. Opening and closing are synchronous.
class MulticastDevice : public Device
{
    Q_OBJECT

public:
    explicit MulticastDevice(QObject *parent = nullptr);
    // Leaves the group and closes the sockets: scripts own devices, and the collector may delete
    // one still open.
    ~MulticastDevice() override;

    QHostAddress localAddress() const { return m_localAddress; }
    QHostAddress groupAddress() const { return m_groupAddress; }
    quint16 port() const { return m_port; }

protected:
    QIODevice *createDevice() override;
    void connectDeviceSignals(QIODevice *link) override;
    bool openIsAsyncronous() override { return false; }
    // One socket pair serves every open; each open binds and joins afresh.
    bool linkOutlivesClose() const override { return true; }
    StatusResult handleOpen(const QString &endPoint) override;
    StatusResult handleClose() override;
    // Every payload waiting, in arrival order per socket; empty datagrams are dropped.
    QByteArray handleDeviceRead() override;
    void handleDeviceWrite(const QByteArray &data) override;
    qint64 getDeviceBytesAvailable() override;

protected slots:
    // Moves the payloads the link has read from its sockets into the buffer; the link reads the
    // sockets itself, each inside its own announcement (empty datagrams included).
    void deviceReadyRead() override;

private slots:
    void linkError(QAbstractSocket::SocketError socketError, const QString &text);

private:
    MulticastSocket *socket() const;

    QHostAddress m_localAddress;
    QHostAddress m_groupAddress;
    quint16 m_port = 0;
    bool m_linkFailed = false;
};
