// The HTTP client's own connection against servers on 127.0.0.1, plain and TLS (the loopback
// certificate): every byte both ways and a file's range by sendfile, a writer held back by a
// server that does not read, a reader slower than the server, the server's close, the failures of
// a connection and of a handshake in the network layer's own words, and a socket deleted inside
// each of its signals.

#include "tests/support/loopbacktls.h"
#include "tests/support/testmain.h"
#include "tools/simulators/deterministicbytes.h"
#include "tools/simulators/loopbackcertificate.h"
#include "web/client/httpstreamsocket.h"

#include <QFile>
#include <QNetworkProxy>
#include <QtEndian>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// What the server does with each connection.
enum class Serve {
    // Sends back everything it receives.
    Echo,
    // Keeps what it receives.
    Keep,
    // Reads nothing until told to, then keeps what it receives.
    HoldThenKeep,
    // Sends `served` at once, then ends its side as `close` says.
    SendThenClose,
};

// How the server ends its side after sending.
enum class Close { Orderly, FinWithoutCloseNotify };

class StreamServer : public LoopbackServer
{
public:
    explicit StreamServer(bool encrypted, Serve serve, const QHostAddress &address = QHostAddress::LocalHost)
        : LoopbackServer(encrypted), m_serve(serve)
    {
        listen(address);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                m_socket = socket;
                socket->setParent(this);
                if (this->encrypted)
                    connect(static_cast<QSslSocket *>(socket), &QSslSocket::encrypted, this, [this] { onReady(); });
                else
                    onReady();
            }
        });
    }

    QByteArray served;
    Close ending = Close::Orderly;
    QByteArray received;
    // Set once the connection's end reached the server.
    bool ended = false;

    // Starts reading a connection held by HoldThenKeep.
    void release()
    {
        m_socket->setReadBufferSize(0);
        take();
    }

private:
    void onReady()
    {
        QTcpSocket *socket = m_socket;
        connect(socket, &QAbstractSocket::disconnected, this, [this] { ended = true; });
        switch (m_serve) {
        case Serve::Echo:
            connect(socket, &QIODevice::readyRead, this, [socket] { socket->write(socket->readAll()); });
            socket->write(socket->readAll());
            break;
        case Serve::Keep:
            connect(socket, &QIODevice::readyRead, this, [this] { take(); });
            take();
            break;
        case Serve::HoldThenKeep:
            // Takes a byte and then nothing: the client's sending comes to a halt once the
            // system's buffers are full.
            socket->setReadBufferSize(1);
            connect(socket, &QIODevice::readyRead, this, [this] {
                if (m_socket->readBufferSize() == 0)
                    take();
            });
            break;
        case Serve::SendThenClose:
            socket->write(served);
            if (ending == Close::Orderly) {
                socket->disconnectFromHost();
                break;
            }
            endWithoutCloseNotify(socket);
            break;
        }
    }

    void take() { received += m_socket->readAll(); }

    Serve m_serve;
    QPointer<QTcpSocket> m_socket;
};

// A proxy on 127.0.0.1, HTTP (CONNECT) or SOCKS5 (no authentication), that opens a tunnel to the
// address asked and relays both ways, and keeps what it was asked for as "host:port".
class TunnelProxy : public QTcpServer
{
public:
    explicit TunnelProxy(QNetworkProxy::ProxyType type) : m_type(type)
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = nextPendingConnection()) {
                client->setParent(this);
                connect(client, &QIODevice::readyRead, this, [this, client] { onRequest(client); });
            }
        });
    }

    QNetworkProxy proxy() const { return QNetworkProxy(m_type, QStringLiteral("127.0.0.1"), serverPort()); }
    QString asked;
    // Holds its answer until the target's first bytes and sends both in one write, so that the
    // client's proxy layer reads some of the target's bytes with its answer.
    bool answerWithFirstBytes = false;

private:
    void onRequest(QTcpSocket *client)
    {
        if (client->property("tunnel").toBool())
            return;
        m_head += client->readAll();
        QByteArray answer;
        int used = 0;
        if (m_type == QNetworkProxy::HttpProxy) {
            const int end = m_head.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            asked = QString::fromLatin1(m_head.left(m_head.indexOf("\r\n")).split(' ').value(1));
            answer = "HTTP/1.1 200 Connection established\r\n\r\n";
            used = end + 4;
        } else {
            // The greeting (version, methods), answered "no authentication" once; then the request
            // (version, CONNECT, 0, an IPv4 address or a name, the port).
            if (!m_greeted) {
                if (m_head.size() < 2 || m_head.size() < 2 + quint8(m_head[1]))
                    return;
                client->write(QByteArray::fromHex("0500"));
                m_head.remove(0, 2 + quint8(m_head[1]));
                m_greeted = true;
            }
            if (m_head.size() < 5)
                return;
            const bool name = m_head.at(3) == char(3);
            const int addressBytes = name ? 1 + quint8(m_head[4]) : 4;
            if (m_head.size() < 4 + addressBytes + 2)
                return;
            const QString host = name ? QString::fromLatin1(m_head.mid(5, addressBytes - 1))
                                      : QHostAddress(qFromBigEndian<quint32>(m_head.constData() + 4)).toString();
            asked =
                QStringLiteral("%1:%2").arg(host).arg(qFromBigEndian<quint16>(m_head.constData() + 4 + addressBytes));
            answer = QByteArray::fromHex("05000001000000000000");
            used = 4 + addressBytes + 2;
        }
        client->setProperty("tunnel", true);
        auto *target = new QTcpSocket(client);
        // What came after the request belongs to the tunnel.
        const QByteArray rest = m_head.mid(used);
        const bool holdAnswer = answerWithFirstBytes;
        connect(target, &QAbstractSocket::connected, client, [client, target, answer, rest, holdAnswer] {
            if (!holdAnswer)
                client->write(answer);
            target->write(rest);
        });
        connect(target, &QIODevice::readyRead, client, [client, target, answer, holdAnswer] {
            const bool first = holdAnswer && !client->property("answered").toBool();
            client->setProperty("answered", true);
            client->write((first ? answer : QByteArray()) + target->readAll());
        });
        connect(client, &QIODevice::readyRead, target, [client, target] { target->write(client->readAll()); });
        connect(target, &QAbstractSocket::disconnected, client, &QAbstractSocket::disconnectFromHost);
        connect(client, &QAbstractSocket::disconnected, target, &QAbstractSocket::disconnectFromHost);
        target->connectToHost(asked.section(QLatin1Char(':'), 0, 0),
                              quint16(asked.section(QLatin1Char(':'), 1).toUInt()));
    }

    QNetworkProxy::ProxyType m_type;
    QByteArray m_head;
    bool m_greeted = false;
};

// Drives a socket as a reply would: writes `out` whole as fast as the connection takes it, reads
// what comes into `in`, and counts what the socket signalled.
class Client : public QObject
{
public:
    explicit Client(HttpStreamSocket *socket) : m_socket(socket)
    {
        connect(socket, &HttpStreamSocket::connected, this, [this] {
            connectedCount++;
            writeMore();
        });
        connect(socket, &HttpStreamSocket::writable, this, [this] {
            writableCount++;
            writeMore();
        });
        connect(socket, &HttpStreamSocket::readyRead, this, [this] {
            readyReadCount++;
            readMore();
        });
        connect(socket, &HttpStreamSocket::errorOccurred, this, [this] { errorCount++; });
    }

    QByteArray out;
    QByteArray in;
    // The most read per call; with `slow`, one call per turn of the event loop.
    qint64 readSize = 1024 * 1024;
    bool slow = false;
    // Stops writing after the first write that took nothing.
    bool stopWhenFull = false;
    bool full = false;
    qint64 written = 0;
    int connectedCount = 0;
    int writableCount = 0;
    int readyReadCount = 0;
    int zeroReads = 0;
    int errorCount = 0;
    int shortWrites = 0;
    // Set once read() gave -1.
    bool ended = false;

    void writeMore()
    {
        while (written < out.size()) {
            const qint64 offered = out.size() - written;
            const qint64 taken = m_socket->write(out.constData() + written, offered);
            QVERIFY(taken >= 0);
            written += taken;
            if (taken < offered)
                shortWrites++;
            if (taken == 0) {
                full = true;
                return;
            }
            if (taken < offered && stopWhenFull)
                continue;
            if (taken < offered)
                return;
        }
    }

    void resumeWriting()
    {
        stopWhenFull = false;
        writeMore();
    }

    void readMore()
    {
        QByteArray buffer(int(readSize), Qt::Uninitialized);
        for (;;) {
            const qint64 got = m_socket->read(buffer.data(), readSize);
            if (got < 0) {
                ended = true;
                return;
            }
            if (got == 0) {
                zeroReads++;
                return;
            }
            in += buffer.left(int(got));
            if (slow) {
                QMetaObject::invokeMethod(
                    this, [this] { readMore(); }, Qt::QueuedConnection);
                return;
            }
        }
    }

private:
    HttpStreamSocket *m_socket;
};

// What the network layer's own socket makes of connecting to the port: its error and text.
QPair<QAbstractSocket::SocketError, QString> tcpSocketFailure(const QString &host, quint16 port)
{
    QTcpSocket socket;
    QSignalSpy failed(&socket, &QAbstractSocket::errorOccurred);
    socket.connectToHost(host, port);
    if (failed.isEmpty())
        failed.wait(TestTime::ms(10000));
    return {socket.error(), socket.errorString()};
}

} // namespace

Q_DECLARE_METATYPE(Close)

class HttpStreamSocketTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QAbstractSocket::SocketError>();
        qRegisterMetaType<QList<QSslError>>();
    }

    void init()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS library for the test's own server");
    }

    // Every byte arrives once and in order, both ways, whatever the sizes next to the TLS
    // library's records.
    void carriesEveryByteBothWays_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<int>("proxy");
        QTest::addColumn<int>("size");
        const int direct = int(QNetworkProxy::NoProxy);
        for (const bool encrypted : {false, true}) {
            const char *kind = encrypted ? "TLS" : "plain";
            const QList<QPair<const char *, int>> sizes = {{"one byte", 1},
                                                           {"a record less a byte", 16383},
                                                           {"a record", 16384},
                                                           {"a record and a byte", 16385},
                                                           {"three records and some", 3 * 16384 + 7},
                                                           {"several MiB", 6 * 1024 * 1024 + 3}};
            for (const auto &size : sizes)
                QTest::addRow("%s: %s", kind, size.first) << encrypted << direct << size.second;
            QTest::addRow("%s through an HTTP proxy's tunnel", kind)
                << encrypted << int(QNetworkProxy::HttpProxy) << 2 * 1024 * 1024 + 1;
            QTest::addRow("%s through a SOCKS5 proxy", kind)
                << encrypted << int(QNetworkProxy::Socks5Proxy) << 2 * 1024 * 1024 + 1;
        }
    }

    void carriesEveryByteBothWays()
    {
        QFETCH(bool, encrypted);
        QFETCH(int, proxy);
        QFETCH(int, size);
        TrustedLoopback trust;
        StreamServer server(encrypted, Serve::Echo);
        const bool proxied = proxy != int(QNetworkProxy::NoProxy);
        TunnelProxy tunnel(proxied ? QNetworkProxy::ProxyType(proxy) : QNetworkProxy::HttpProxy);
        HttpStreamSocket socket;
        socket.setProxy(proxied ? tunnel.proxy() : QNetworkProxy(QNetworkProxy::NoProxy));
        Client client(&socket);
        client.out = DeterministicBytes::noise(size, quint32(size));
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort(), encrypted);
        QTRY_VERIFY_WITH_TIMEOUT(client.in.size() >= size || client.errorCount > 0, 60000);
        QVERIFY2(client.errorCount == 0, qPrintable(socket.errorString()));
        QCOMPARE(client.connectedCount, 1);
        QCOMPARE(socket.isEncrypted(), encrypted);
        QCOMPARE(socket.canSendFile(), !encrypted);
        QCOMPARE(client.in.size(), size);
        QVERIFY(client.in == client.out);
        // The takeover sent nothing of its own: the server's side is still open.
        QVERIFY(!server.ended);
        QCOMPARE(tunnel.asked, proxied ? QStringLiteral("127.0.0.1:%1").arg(server.serverPort()) : QString());
    }

    // A writer offered more than the system takes while the server reads nothing; once the
    // server reads, writable() brings the rest, nothing lost or sent twice.
    void aWriterHeldBackGoesOnWhenWritable_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }

    void aWriterHeldBackGoesOnWhenWritable()
    {
        QFETCH(bool, encrypted);
        TrustedLoopback trust;
        StreamServer server(encrypted, Serve::HoldThenKeep);
        HttpStreamSocket socket;
        Client client(&socket);
        // More than loopback's buffers on both sides hold.
        client.out = DeterministicBytes::noise(48 * 1024 * 1024 + 11, 7);
        client.stopWhenFull = true;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort(), encrypted);
        QTRY_VERIFY_WITH_TIMEOUT(client.full || client.errorCount > 0, 30000);
        QCOMPARE(client.writableCount, 0);
        QVERIFY(client.written < client.out.size());
        server.release();
        client.resumeWriting();
        QTRY_VERIFY_WITH_TIMEOUT(server.received.size() >= client.out.size() || client.errorCount > 0, 60000);
        QCOMPARE(client.errorCount, 0);
        QVERIFY(client.writableCount > 0);
        QCOMPARE(server.received.size(), client.out.size());
        QVERIFY(server.received == client.out);
    }

    // A reader slower than the server gets everything, then the server's close as -1 with the
    // network layer's error and text and no errorOccurred(); readyRead() comes only after a read
    // found nothing, never in a loop.
    void aSlowReaderGetsEverythingThenTheClose_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<Close>("close");
        QTest::addColumn<int>("proxy");
        const int direct = int(QNetworkProxy::NoProxy);
        QTest::newRow("plain") << false << Close::Orderly << direct;
        QTest::newRow("TLS, close_notify") << true << Close::Orderly << direct;
        QTest::newRow("TLS, no close_notify") << true << Close::FinWithoutCloseNotify << direct;
        // The proxy layer has read the server's first bytes by the time the connection is taken over.
        QTest::newRow("plain, an HTTP proxy answering with the server's first bytes")
            << false << Close::Orderly << int(QNetworkProxy::HttpProxy);
        QTest::newRow("plain, a SOCKS5 proxy answering with the server's first bytes")
            << false << Close::Orderly << int(QNetworkProxy::Socks5Proxy);
    }

    void aSlowReaderGetsEverythingThenTheClose()
    {
        QFETCH(bool, encrypted);
        QFETCH(Close, close);
        QFETCH(int, proxy);
        TrustedLoopback trust;
        StreamServer server(encrypted, Serve::SendThenClose);
        server.served = DeterministicBytes::noise(4 * 1024 * 1024 + 5, 11);
        server.ending = close;
        const bool proxied = proxy != int(QNetworkProxy::NoProxy);
        TunnelProxy tunnel(proxied ? QNetworkProxy::ProxyType(proxy) : QNetworkProxy::HttpProxy);
        tunnel.answerWithFirstBytes = true;
        HttpStreamSocket socket;
        socket.setProxy(proxied ? tunnel.proxy() : QNetworkProxy(QNetworkProxy::NoProxy));
        Client client(&socket);
        client.readSize = 3000;
        client.slow = true;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort(), encrypted);
        QTRY_VERIFY_WITH_TIMEOUT(client.ended, 60000);
        QCOMPARE(client.errorCount, 0);
        QCOMPARE(client.in.size(), server.served.size());
        QVERIFY(client.in == server.served);
        QCOMPARE(socket.error(), QAbstractSocket::RemoteHostClosedError);
        QCOMPARE(socket.errorString(), QStringLiteral("The remote host closed the connection"));
        // Over TLS only close_notify says the server ended the stream.
        QCOMPARE(socket.endConfirmed(), !encrypted || close == Close::Orderly);
        QVERIFY2(
            client.readyReadCount <= client.zeroReads + 1,
            qPrintable(
                QStringLiteral("%1 readyRead, %2 reads of nothing").arg(client.readyReadCount).arg(client.zeroReads)));
        QCoreApplication::processEvents();
        QCOMPARE(client.errorCount, 0);
        char byte;
        QCOMPARE(socket.read(&byte, 1), qint64(-1));
    }

    // A range of a file goes by sendfile, byte for byte; a file shorter than asked ends with
    // fileEnded() after its last byte.
    void sendsARangeOfAFile_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("expected");
        const qint64 fileSize = 9 * 1024 * 1024 + 3;
        QTest::newRow("the whole file") << qint64(0) << fileSize << fileSize;
        QTest::newRow("a range inside") << qint64(4099) << qint64(5 * 1024 * 1024) << qint64(5 * 1024 * 1024);
        QTest::newRow("a file shorter than asked") << qint64(1000) << fileSize << fileSize - 1000;
    }

    void sendsARangeOfAFile()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, count);
        QFETCH(qint64, expected);
        QTemporaryDir folder;
        const QByteArray content = DeterministicBytes::noise(9 * 1024 * 1024 + 3, 5);
        QFile file(folder.filePath(QStringLiteral("body.bin")));
        QVERIFY(file.open(QIODevice::ReadWrite) && file.write(content) == content.size() && file.flush());
        StreamServer server(false, Serve::Keep);
        HttpStreamSocket socket;
        qint64 sent = 0;
        bool ended = false;
        const auto sendMore = [&] {
            while (sent < count && !ended) {
                const qint64 taken = socket.sendFile(file.handle(), offset + sent, count - sent);
                QVERIFY(taken >= 0);
                sent += taken;
                ended = socket.fileEnded();
                if (taken == 0 && !ended)
                    return;
            }
        };
        connect(&socket, &HttpStreamSocket::connected, this, sendMore);
        connect(&socket, &HttpStreamSocket::writable, this, sendMore);
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort(), false);
        QTRY_VERIFY_WITH_TIMEOUT(server.received.size() >= expected && (sent == count || ended), 60000);
        QCOMPARE(sent, expected);
        QCOMPARE(ended, expected < count);
        QCOMPARE(server.received.size(), expected);
        QVERIFY(server.received == content.mid(int(offset), int(expected)));
    }

    // A connection or handshake that fails: errorOccurred() once, with the network layer's error
    // and text, and for a certificate the verification errors in its words first.
    void failsInTheNetworkLayersWords_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("sslError");
        QTest::newRow("a self-signed certificate not trusted")
            << "tls"
            << "127.0.0.1" << false << int(QAbstractSocket::SslHandshakeFailedError)
            << "The certificate is self-signed, and untrusted";
        QTest::newRow("a trusted certificate for another name")
            << "tls"
            << "localhost" << true << int(QAbstractSocket::SslHandshakeFailedError)
            << "The host name did not match any of the valid hosts for this certificate";
        // The zone names the link, not the server: the address is still checked.
        QTest::newRow("a trusted certificate for another address, asked with a zone")
            << "tls on ::1"
            << "::1%lo" << true << int(QAbstractSocket::SslHandshakeFailedError)
            << "The host name did not match any of the valid hosts for this certificate";
        QTest::newRow("a plain server on a TLS connection")
            << "plain"
            << "127.0.0.1" << true << int(QAbstractSocket::SslHandshakeFailedError) << QString();
        QTest::newRow("a port nobody listens on")
            << "none"
            << "127.0.0.1" << true << int(QAbstractSocket::ConnectionRefusedError) << QString();
    }

    void failsInTheNetworkLayersWords()
    {
        QFETCH(QString, server);
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        QFETCH(int, error);
        QFETCH(QString, sslError);
        std::unique_ptr<TrustedLoopback> trust(trusted ? new TrustedLoopback : nullptr);
        StreamServer listening(server.startsWith(QLatin1String("tls")), Serve::SendThenClose,
                               server.endsWith(QLatin1String("::1")) ? QHostAddress::LocalHostIPv6
                                                                     : QHostAddress::LocalHost);
        // A plain server that speaks first, as no TLS server does.
        listening.served = "HTTP/1.1 400 Bad Request\r\n\r\n";
        quint16 port = listening.serverPort();
        if (server == QLatin1String("none"))
            listening.close();
        HttpStreamSocket socket;
        QSignalSpy failed(&socket, &HttpStreamSocket::errorOccurred);
        QSignalSpy verification(&socket, &HttpStreamSocket::sslErrors);
        QSignalSpy connected(&socket, &HttpStreamSocket::connected);
        socket.connectToHost(host, port, true);
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 30000);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().value<QAbstractSocket::SocketError>(), QAbstractSocket::SocketError(error));
        QCOMPARE(socket.error(), QAbstractSocket::SocketError(error));
        QVERIFY(connected.isEmpty());
        if (server == QLatin1String("none")) {
            const auto expected = tcpSocketFailure(host, port);
            QCOMPARE(socket.error(), expected.first);
            QCOMPARE(socket.errorString(), expected.second);
        }
        if (sslError.isEmpty()) {
            QVERIFY(verification.isEmpty());
            return;
        }
        QCOMPARE(verification.size(), 1);
        const auto errors = verification.first().first().value<QList<QSslError>>();
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.first().errorString(), sslError);
        QCOMPARE(socket.errorString(), sslError);
        char byte;
        QCOMPARE(socket.write("x", 1), qint64(-1));
        QCOMPARE(socket.read(&byte, 1), qint64(-1));
    }

    // The system's store is where the TLS library's variables point: a bundle read whole, or a
    // hashed directory whose certificates are looked up by name as a chain needs them.
    void trustsTheSystemStore_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("a bundle named by SSL_CERT_FILE") << QByteArray(X509_get_default_cert_file_env());
        QTest::newRow("a hashed directory named by SSL_CERT_DIR") << QByteArray(X509_get_default_cert_dir_env());
    }

    void trustsTheSystemStore()
    {
        QFETCH(QByteArray, variable);
        const bool directory = variable == X509_get_default_cert_dir_env();
        QTemporaryDir store;
        QVERIFY(store.isValid());
        QString certificatePath = store.filePath(QStringLiteral("bundle.pem"));
        if (directory) {
            const QByteArray der = QSslCertificate(LoopbackCertificate).toDer();
            const auto *in = reinterpret_cast<const unsigned char *>(der.constData());
            X509 *x509 = d2i_X509(nullptr, &in, der.size());
            QVERIFY(x509);
            certificatePath = store.filePath(QString::asprintf("%08lx.0", X509_subject_name_hash(x509)));
            X509_free(x509);
        }
        QFile certificate(certificatePath);
        QVERIFY(certificate.open(QIODevice::WriteOnly));
        certificate.write(LoopbackCertificate);
        certificate.close();
        const QByteArray before = qgetenv(variable.constData());
        const bool wasSet = qEnvironmentVariableIsSet(variable.constData());
        qputenv(variable.constData(), QFile::encodeName(directory ? store.path() : certificatePath));
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv(variable.constData(), before);
            else
                qunsetenv(variable.constData());
        });

        StreamServer server(true, Serve::Echo);
        HttpStreamSocket socket;
        Client client(&socket);
        client.out = "trusted";
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort(), true);
        QTRY_VERIFY_WITH_TIMEOUT(client.in.size() >= client.out.size() || client.errorCount > 0, 30000);
        QVERIFY2(client.errorCount == 0, qPrintable(socket.errorString()));
        QCOMPARE(client.in, client.out);
    }

    // The user may delete the socket inside any of its signals: nothing runs on it afterwards.
    void mayBeDeletedInsideEachSignal_data()
    {
        QTest::addColumn<QString>("signalName");
        QTest::addColumn<bool>("encrypted");
        for (const bool encrypted : {false, true}) {
            for (const char *name : {"connected", "readyRead", "writable", "errorOccurred"})
                QTest::addRow("%s, %s", name, encrypted ? "TLS" : "plain") << QString::fromLatin1(name) << encrypted;
        }
        QTest::newRow("sslErrors") << QStringLiteral("sslErrors") << true;
    }

    void mayBeDeletedInsideEachSignal()
    {
        QFETCH(QString, signalName);
        QFETCH(bool, encrypted);
        std::unique_ptr<TrustedLoopback> trust(signalName == QLatin1String("sslErrors") ? nullptr
                                                                                        : new TrustedLoopback);
        const bool held = signalName == QLatin1String("writable");
        StreamServer server(encrypted, held ? Serve::HoldThenKeep : Serve::SendThenClose);
        server.served = "the server speaks first";
        quint16 port = server.serverPort();
        if (signalName == QLatin1String("errorOccurred"))
            server.close();
        QPointer<HttpStreamSocket> socket = new HttpStreamSocket;
        Client client(socket);
        client.out = held ? DeterministicBytes::noise(48 * 1024 * 1024, 3) : QByteArray();
        client.stopWhenFull = true;
        bool deleted = false;
        const auto remove = [&] {
            deleted = true;
            delete socket.data();
        };
        if (signalName == QLatin1String("connected"))
            connect(socket, &HttpStreamSocket::connected, this, remove);
        else if (signalName == QLatin1String("readyRead"))
            connect(socket, &HttpStreamSocket::readyRead, this, remove, Qt::DirectConnection);
        else if (signalName == QLatin1String("writable"))
            connect(socket, &HttpStreamSocket::writable, this, remove);
        else if (signalName == QLatin1String("errorOccurred"))
            connect(socket, &HttpStreamSocket::errorOccurred, this, remove);
        else
            connect(socket, &HttpStreamSocket::sslErrors, this, remove);
        socket->connectToHost(QStringLiteral("127.0.0.1"), port, encrypted);
        if (held) {
            QTRY_VERIFY_WITH_TIMEOUT(client.full, 30000);
            server.release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 30000);
        QVERIFY(!socket);
        // What was queued for the socket runs now, against nothing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

FERROW_TEST_MAIN(HttpStreamSocketTest)
#include "tst_httpstreamsocket.moc"
