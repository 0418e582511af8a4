#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>

class QObject;
class QSslSocket;
class QTcpSocket;

// The server's side of a test's TLS connection on loopback: a socket for the accepted descriptor,
// encrypting with the loopback certificate (tools/simulators/loopbackcertificate.h).
QSslSocket *encryptingLoopbackSocket(qintptr descriptor, QObject *parent);

// A server on loopback that hands each connection over as a plain socket or, when `encrypted`,
// as one that encrypts with the loopback certificate.
class LoopbackServer : public QTcpServer
{
public:
    explicit LoopbackServer(bool encrypted = false) : encrypted(encrypted) { }

    bool encrypted;

protected:
    void incomingConnection(qintptr descriptor) override;
};

// Ends the server's side with a FIN alone once every byte written is on its way: over TLS without
// close_notify, as a server that drops the connection does, or anyone on the path.
void endWithoutCloseNotify(QTcpSocket *socket);

// Ends the server's side with a reset once every byte written is on its way to the system: what
// the system still holds for the client is dropped, as when a server or anyone on the path
// resets the connection.
void endWithReset(QTcpSocket *socket);

// Trusts the loopback certificate (or the CA certificate given) while it lives, as the service's
// own would be trusted.
class TrustedLoopback
{
public:
    TrustedLoopback();
    explicit TrustedLoopback(const QSslCertificate &certificate);
    ~TrustedLoopback();
    TrustedLoopback(const TrustedLoopback &) = delete;
    TrustedLoopback &operator=(const TrustedLoopback &) = delete;

private:
    QSslConfiguration m_original;
};
