#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A simulated network device listening on a loopback address (127.0.0.1 or ::1) of this machine.
// A TcpDevice opens endPoint(); the simulator accepts one connection at a time, records what it
// receives, answers through a responder and can hang up or stop listening. It lives on the
// thread that creates it (the test's), so a responder may touch the test's objects; waitFor...()
// spin that thread's event loop.
class TcpDeviceSimulator : public QObject
{
    Q_OBJECT
public:
    // Given the bytes of one arrival, returns the answer (empty: none). Keeps its own state for
    // protocols that need it (XMODEM blocks, a file being collected).
    using Responder = std::function<QByteArray(const QByteArray &received)>;

    explicit TcpDeviceSimulator(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost),
                                QObject *parent = nullptr);
    ~TcpDeviceSimulator() override;

    bool isListening() const;
    QString errorString() const { return m_error; }
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    // "127.0.0.1/127.0.0.1:port" or "::1/::1:port": what a TcpDevice opens to reach this device.
    QString endPoint() const;

    void setResponder(Responder responder) { m_responder = std::move(responder); }
    // Sends bytes to the connected program; kept until a connection exists.
    void send(const QByteArray &data);
    // While false the device reads nothing: the program's writes back up in the socket buffers.
    void setReading(bool reading);
    // Ends the current connection from the device's side, after what was sent has gone out.
    void hangUp();
    // Later connection attempts are refused.
    void stopListening();

    bool isConnected() const;
    int connectionCount() const { return m_connectionCount; }
    QByteArray received() const { return m_received; }
    QByteArray takeReceived();
    qint64 receivedCount() const { return m_received.size(); }

    bool waitForConnected(int timeoutMs = 10000) const;
    bool waitForReceived(qint64 count, int timeoutMs = 10000) const;
    bool waitForDisconnected(int timeoutMs = 10000) const;

    // An end point on this loopback address where nothing listens: connecting is refused.
    static QString refusedEndPoint(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // Whether this machine can listen on the address (IPv6 may be switched off).
    static bool canListenOn(const QHostAddress &address);

signals:
    void dataReceived(const QByteArray &data);
    void clientConnected();
    void clientDisconnected();

private:
    void acceptConnection();
    void readClient();
    void flushOutput();

    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_client;
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_error;
    Responder m_responder;
    QByteArray m_pendingOutput;
    QByteArray m_received;
    bool m_reading = true;
    int m_connectionCount = 0;
};

// A loopback port whose listener never completes another handshake: its accept queue is full,
// so the system drops each new SYN and a connection attempt waits with no answer at all, as one
// to a device that vanished without a reset does.
class UnansweredTcpPort
{
public:
    UnansweredTcpPort();
    ~UnansweredTcpPort();
    UnansweredTcpPort(const UnansweredTcpPort &) = delete;
    UnansweredTcpPort &operator=(const UnansweredTcpPort &) = delete;

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }
    QString endPoint() const;

private:
    int m_listener = -1;
    QList<int> m_fillers;
    quint16 m_port = 0;
    bool m_valid = false;
    QString m_error;
};
