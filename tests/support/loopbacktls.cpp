/*
 * Makes the server's end of loopback connections and controls how they break off. Both ending
 * functions flush, then run a check at once and again whenever bytes are written, and act on the
 * system socket only when no buffer holds data. TrustedLoopback swaps the process-wide default TLS
 * configuration, which sockets take when they are constructed, so it must exist before the
 * client's socket does.
 */
#include "tests/support/loopbacktls.h"

#include "tools/simulators/loopbackcertificate.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <sys/socket.h>

QSslSocket *encryptingLoopbackSocket(qintptr descriptor, QObject *parent)
{
    auto *socket = new QSslSocket(parent);
    socket->setSocketDescriptor(descriptor);
    // The certificate and key must be in place before the handshake starts. The socket is returned
    // with the handshake still to run, driven by the event loop.
    socket->setLocalCertificate(QSslCertificate(LoopbackCertificate));
    socket->setPrivateKey(QSslKey(LoopbackKey, QSsl::Ec));
    socket->startServerEncryption();
    return socket;
}

void LoopbackServer::incomingConnection(qintptr descriptor)
{
    // Read for each connection, so a test can change it between two connections.
    if (!encrypted) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    addPendingConnection(encryptingLoopbackSocket(descriptor, this));
}

void endWithoutCloseNotify(QTcpSocket *socket)
{
    // The flush encrypts what was written (an encrypting socket counts its bytes written when it
    // takes them, before it encrypts them).
    socket->flush();
    const auto finish = [socket] {
        auto *ssl = qobject_cast<QSslSocket *>(socket);
        // Going to the descriptor passes by QSslSocket, whose own disconnect would send
        // close_notify. Only the sending side closes; the client can still be read.
        if (socket->bytesToWrite() == 0 && (!ssl || ssl->encryptedBytesToWrite() == 0))
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    QObject::connect(socket, &QIODevice::bytesWritten, socket, finish);
    if (auto *ssl = qobject_cast<QSslSocket *>(socket))
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, socket, finish);
    finish();
}

void endWithReset(QTcpSocket *socket)
{
    socket->flush();
    const auto reset = [socket] {
        auto *ssl = qobject_cast<QSslSocket *>(socket);
        if (socket->bytesToWrite() != 0 || (ssl && ssl->encryptedBytesToWrite() != 0))
            return;
        // Lingering switched on with zero seconds makes the close send a reset instead of a FIN.
        const struct linger now = {1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
        socket->abort();
    };
    QObject::connect(socket, &QIODevice::bytesWritten, socket, reset);
    if (auto *ssl = qobject_cast<QSslSocket *>(socket))
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, socket, reset);
    // The flush may have emptied the buffers already, and then no later signal would trigger the
    // reset.
    reset();
}

TrustedLoopback::TrustedLoopback() : TrustedLoopback(QSslCertificate(LoopbackCertificate)) { }

TrustedLoopback::TrustedLoopback(const QSslCertificate &certificate)
    : m_original(QSslConfiguration::defaultConfiguration())
{
    // Built on the saved configuration, so the usual authorities stay trusted. Nested instances
    // must end in reverse order, as each restores what it found.
    QSslConfiguration trusting = m_original;
    trusting.setCaCertificates(m_original.caCertificates() << certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

TrustedLoopback::~TrustedLoopback()
{
    QSslConfiguration::setDefaultConfiguration(m_original);
}
