#include "web/client/httpstreamsocket.h"

#include "web/client/tlscalls.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The largest count handed to the system or the TLS library in one call; the kernel itself
// takes no more than this from sendfile(2) at a time.
constexpr qint64 MaxCallBytes = 0x7ffff000;

QString closedByServerText()
{
    return QCoreApplication::translate("QNativeSocketEngine", "The remote host closed the connection");
}

// The error queue of the TLS library as one line, emptied.
QString takeTlsErrors()
{
    QStringList texts;
    char text[256];
    while (const unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, text, sizeof(text));
        texts << QString::fromLatin1(text);
    }
    return texts.join(QStringLiteral(", "));
}

QSslCertificate certificateOf(X509 *certificate)
{
    if (!certificate)
        return QSslCertificate();
    const int size = i2d_X509(certificate, nullptr);
    if (size <= 0)
        return QSslCertificate();
    QByteArray der(size, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(der.data());
    i2d_X509(certificate, &out);
    return QSslCertificate(der, QSsl::Der);
}

// The network layer's name for a verification failure, so that its text is the one the log has
// always shown.
QSslError::SslError sslErrorOf(long verifyError)
{
    switch (verifyError) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return QSslError::UnableToGetIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        return QSslError::UnableToDecryptCertificateSignature;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return QSslError::UnableToDecodeIssuerPublicKey;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return QSslError::CertificateSignatureFailed;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QSslError::CertificateNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QSslError::CertificateExpired;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        return QSslError::InvalidNotBeforeField;
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return QSslError::InvalidNotAfterField;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QSslError::SelfSignedCertificate;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QSslError::SelfSignedCertificateInChain;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return QSslError::UnableToGetLocalIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QSslError::UnableToVerifyFirstCertificate;
    case X509_V_ERR_CERT_REVOKED:
        return QSslError::CertificateRevoked;
    case X509_V_ERR_INVALID_CA:
        return QSslError::InvalidCaCertificate;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return QSslError::PathLengthExceeded;
    case X509_V_ERR_INVALID_PURPOSE:
        return QSslError::InvalidPurpose;
    case X509_V_ERR_CERT_UNTRUSTED:
        return QSslError::CertificateUntrusted;
    case X509_V_ERR_CERT_REJECTED:
        return QSslError::CertificateRejected;
    case X509_V_ERR_SUBJECT_ISSUER_MISMATCH:
        return QSslError::SubjectIssuerMismatch;
    case X509_V_ERR_AKID_SKID_MISMATCH:
        return QSslError::AuthorityIssuerSerialNumberMismatch;
    case X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH:
        return QSslError::AuthorityIssuerSerialNumberMismatch;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QSslError::HostNameMismatch;
    default:
        return QSslError::UnspecifiedError;
    }
}

// The connection's bytes go through a socket BIO of our own only for MSG_NOSIGNAL: the TLS
// library's writes to a connection the server has closed would otherwise raise SIGPIPE, which
// ends a process that has not chosen to ignore it.
int bioWrite(BIO *bio, const char *data, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t written;
    do
        written = ::send(int(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, size_t(size), MSG_NOSIGNAL);
    while (written < 0 && errno == EINTR);
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return int(written);
}

int bioRead(BIO *bio, char *data, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t got;
    do
        got = ::recv(int(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, size_t(size), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    else if (got == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return int(got);
}

long bioControl(BIO *bio, int command, long, void *)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    // The TLS library asks this to tell the server's close without close_notify from a failure.
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default:
        return 0;
    }
}

int bioCreate(BIO *bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD *socketBioMethod()
{
    static BIO_METHOD *const method = [] {
        BIO_METHOD *created =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "HttpStreamSocket");
        BIO_meth_set_write(created, bioWrite);
        BIO_meth_set_read(created, bioRead);
        BIO_meth_set_ctrl(created, bioControl);
        BIO_meth_set_create(created, bioCreate);
        return created;
    }();
    return method;
}

// The bundle file of the system's CA certificates (SSL_CERT_FILE, else the TLS library's own),
// read into the store the first time a chain needs an issuer that neither the store nor the
// hashed directory has. Reading it at the first connection cost every process some 35 ms, more
// than a 16 MiB transfer, where most chains are settled by the certificates the store was given.
struct LazyBundle
{
    QByteArray path;
    bool read = false;
};

void freeLazyBundle(void *, void *bundle, CRYPTO_EX_DATA *, int, long, void *)
{
    delete static_cast<LazyBundle *>(bundle);
}

int lazyBundleIndex()
{
    static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, freeLazyBundle);
    return index;
}

// Reads the store's bundle if it has not been read: whether there is anything new to look in.
bool readLazyBundle(X509_STORE_CTX *context)
{
    X509_STORE *store = X509_STORE_CTX_get0_store(context);
    auto *bundle = store ? static_cast<LazyBundle *>(X509_STORE_get_ex_data(store, lazyBundleIndex())) : nullptr;
    if (!bundle || bundle->read)
        return false;
    bundle->read = true;
    X509_STORE_load_file(store, bundle->path.constData());
    ERR_clear_error();
    return true;
}

// The issuer of a certificate in a chain, as the TLS library looks it up.
int issuerWithLazyBundle(X509 **issuer, X509_STORE_CTX *context, X509 *certificate)
{
    const int found = X509_STORE_CTX_get1_issuer(issuer, context, certificate);
    if (found != 0 || !readLazyBundle(context))
        return found;
    return X509_STORE_CTX_get1_issuer(issuer, context, certificate);
}

// The trusted certificates of a subject, as the TLS library looks up a server's own certificate
// or the top of its chain.
STACK_OF(X509) * certificatesWithLazyBundle(X509_STORE_CTX *context, const X509_NAME *subject)
{
    STACK_OF(X509) *found = X509_STORE_CTX_get1_certs(context, subject);
    if ((found && sk_X509_num(found) > 0) || !readLazyBundle(context))
        return found;
    sk_X509_pop_free(found, X509_free);
    return X509_STORE_CTX_get1_certs(context, subject);
}

// The system's CA certificates, as the network layer takes them: looked up one at a time in the
// hashed directory (SSL_CERT_DIR, else the TLS library's own) as a chain needs them, and the
// bundle file read only if that is not enough.
void addSystemStore(X509_STORE *store)
{
    if (X509_LOOKUP *lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
        X509_LOOKUP_add_dir(lookup, nullptr, X509_FILETYPE_DEFAULT);
    const QByteArray namedFile = qgetenv(X509_get_default_cert_file_env());
    auto *bundle = new LazyBundle{namedFile.isEmpty() ? QByteArray(X509_get_default_cert_file()) : namedFile};
    if (!X509_STORE_set_ex_data(store, lazyBundleIndex(), bundle)) {
        delete bundle;
        X509_STORE_load_file(store, namedFile.isEmpty() ? X509_get_default_cert_file() : namedFile.constData());
        return;
    }
    X509_STORE_set_get_issuer(store, issuerWithLazyBundle);
    X509_STORE_set_lookup_certs(store, certificatesWithLazyBundle);
}

// One client context for the trust set in use: building the store costs more than a connection,
// and the set changes only when the default configuration's CA certificates do.
struct ContextCache
{
    QMutex mutex;
    QList<QSslCertificate> trusted;
    // Where the system's store was looked for (SSL_CERT_FILE and SSL_CERT_DIR).
    QByteArray systemStore;
    SSL_CTX *context = nullptr;
};

// A reference to the context for the default configuration's CA certificates and the system's
// store, for the caller to free; null when the TLS library cannot make one.
SSL_CTX *clientContext(int (*verify)(int, X509_STORE_CTX *))
{
    static ContextCache cache;
    if (!TlsLibrary::instance())
        return nullptr;
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    const QByteArray systemStore =
        qgetenv(X509_get_default_cert_file_env()) + '\n' + qgetenv(X509_get_default_cert_dir_env());
    QMutexLocker lock(&cache.mutex);
    if (!cache.context || cache.trusted != trusted || cache.systemStore != systemStore) {
        SSL_CTX *context = SSL_CTX_new(TLS_client_method());
        if (!context)
            return nullptr;
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        // A write may end part way and be offered again from another address: the caller's
        // buffer is the only one, and it moves on.
        SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Every verification error is taken down and the handshake judged once it is done, so
        // that the log names them all.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verify);
        X509_STORE *store = SSL_CTX_get_cert_store(context);
        for (const QSslCertificate &certificate : trusted) {
            const QByteArray der = certificate.toDer();
            const auto *in = reinterpret_cast<const unsigned char *>(der.constData());
            if (X509 *x509 = d2i_X509(nullptr, &in, der.size())) {
                X509_STORE_add_cert(store, x509);
                X509_free(x509);
            }
        }
        addSystemStore(store);
        ERR_clear_error();
        if (cache.context)
            SSL_CTX_free(cache.context);
        cache.context = context;
        cache.trusted = trusted;
        cache.systemStore = systemStore;
    }
    SSL_CTX_up_ref(cache.context);
    return cache.context;
}

// Whether the socket's descriptor is a TCP connection to the peer the socket names: a socket
// behind a proxy layer reports the proxy's target as its peer, or a descriptor that is no socket.
bool holdsConnection(const QAbstractSocket *socket)
{
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0 || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    int type = 0;
    socklen_t typeSize = sizeof(type);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer = {};
    socklen_t peerSize = sizeof(peer);
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
        return false;
    QHostAddress address;
    quint16 port = 0;
    if (peer.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&peer);
        address.setAddress(ntohl(in->sin_addr.s_addr));
        port = ntohs(in->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
        address.setAddress(in6->sin6_addr.s6_addr);
        port = ntohs(in6->sin6_port);
    } else {
        return false;
    }
    return port == socket->peerPort() && address.isEqual(socket->peerAddress(), QHostAddress::TolerantConversion);
}

} // namespace

HttpStreamSocket::HttpStreamSocket(QObject *parent) : QObject(parent) { }

HttpStreamSocket::~HttpStreamSocket()
{
    abort();
}

void HttpStreamSocket::setProxy(const QNetworkProxy &proxy)
{
    m_proxy = proxy;
}

void HttpStreamSocket::connectToHost(const QString &host, quint16 port, bool encrypted)
{
    if (m_state != State::Idle)
        return;
    m_peerName = host;
    m_encrypted = encrypted;
    m_state = State::Connecting;
    // Unbuffered: what a proxy layer has read past its answer stays where takeOver() can take it,
    // and the socket itself reads nothing from the system.
    m_tcp = new QAbstractSocket(QAbstractSocket::TcpSocket, this);
    m_tcp->setProxy(m_proxy);
    // Taken over on the next turn, and a failure told on the next turn: the TCP socket is a child
    // of this one, and the user may delete this one inside a signal of ours, which must then not
    // run inside one of the TCP socket's own (or inside this call).
    connect(m_tcp, &QAbstractSocket::connected, this, &HttpStreamSocket::takeOver, Qt::QueuedConnection);
    connect(m_tcp, &QAbstractSocket::errorOccurred, this, &HttpStreamSocket::onTcpError);
    m_tcp->connectToHost(host, port);
}

void HttpStreamSocket::onTcpError()
{
    if (m_state != State::Connecting || !m_tcp)
        return;
    fail(m_tcp->error(), m_tcp->errorString(), Announce::Later);
}

void HttpStreamSocket::takeOver()
{
    if (m_state != State::Connecting || !m_tcp)
        return;
    // The socket that holds the connection itself: the TCP socket, or through a proxy the socket
    // inside its proxy layer (whose own descriptor is then the tunnel's, or a number of its own).
    QAbstractSocket *holder = nullptr;
    QList<QAbstractSocket *> candidates{m_tcp};
    candidates += m_tcp->findChildren<QAbstractSocket *>();
    for (QAbstractSocket *candidate : qAsConst(candidates)) {
        if (holdsConnection(candidate)) {
            holder = candidate;
            break;
        }
    }
    // A descriptor of our own for the same connection: when the TCP socket then closes its own,
    // the connection stays open and nothing is sent.
    const int fd = holder ? ::fcntl(int(holder->socketDescriptor()), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        fail(QAbstractSocket::UnsupportedSocketOperationError,
             QStringLiteral("Could not take over the connection to %1").arg(m_peerName), Announce::Now);
        return;
    }
    // What a proxy layer has read past its answer comes first: what it holds itself (read through
    // the outer socket), then what its own socket holds.
    if (holder != m_tcp) {
        m_early = m_tcp->readAll();
        m_early += holder->readAll();
    }
    dropTcpSocket();
    m_fd = fd;
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ::setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &HttpStreamSocket::onReadable);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &HttpStreamSocket::onWritable);

    if (!m_encrypted) {
        becomeConnected();
        return;
    }
    if (!m_early.isEmpty()) {
        // A TLS server speaks only after the client's hello.
        fail(QAbstractSocket::SslHandshakeFailedError,
             QCoreApplication::translate("QSslSocket", "Error during SSL handshake: %1")
                 .arg(QStringLiteral("the server sent before the handshake")),
             Announce::Now);
        return;
    }
    SSL_CTX *context = clientContext(&HttpStreamSocket::verifyCallback);
    m_ssl = context ? SSL_new(context) : nullptr;
    if (context)
        SSL_CTX_free(context);
    BIO *bio = m_ssl ? BIO_new(socketBioMethod()) : nullptr;
    if (!bio) {
        fail(QAbstractSocket::SslInternalError,
             QCoreApplication::translate("QSslSocket", "Error creating SSL context (%1)").arg(takeTlsErrors()),
             Announce::Now);
        return;
    }
    BIO_set_data(bio, reinterpret_cast<void *>(intptr_t(m_fd)));
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_app_data(m_ssl, this);
    // A name goes out and is checked in its ASCII form, as certificates hold it.
    const QByteArray host = QUrl::toAce(m_peerName);
    QHostAddress address(m_peerName);
    bool checksPeer = false;
    if (address.isNull() && !host.isEmpty()) {
        SSL_set_tlsext_host_name(m_ssl, host.constData());
        SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        checksPeer = SSL_set1_host(m_ssl, host.constData()) == 1;
    } else if (!address.isNull()) {
        // An address is checked against the certificate's addresses and sent no SNI. Its zone
        // ("%eth0") names the link, not the server, and no certificate holds one.
        address.setScopeId(QString());
        checksPeer =
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), address.toString().toLatin1().constData()) == 1;
    }
    // A name or address the TLS library does not take would leave the certificate unchecked.
    if (!checksPeer) {
        fail(QAbstractSocket::SslInternalError,
             QCoreApplication::translate("QSslSocket", "Error creating SSL context (%1)").arg(takeTlsErrors()),
             Announce::Now);
        return;
    }
    static const unsigned char http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(m_ssl, http11, sizeof(http11));
    SSL_set_connect_state(m_ssl);
    m_state = State::Handshaking;
    continueHandshake();
}

void HttpStreamSocket::continueHandshake()
{
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        const long verified = SSL_get_verify_result(m_ssl);
        if (verified != X509_V_OK && m_verifyErrors.isEmpty()) {
            X509 *peer = SSL_get1_peer_certificate(m_ssl);
            m_verifyErrors << QSslError(sslErrorOf(verified), certificateOf(peer));
            X509_free(peer);
        }
        if (!m_verifyErrors.isEmpty()) {
            failHandshake(m_verifyErrors.constFirst().errorString());
            return;
        }
        becomeConnected();
        return;
    }
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        m_handshakeWait = Wait::Readable;
        updateNotifiers();
        return;
    case SSL_ERROR_WANT_WRITE:
        m_handshakeWait = Wait::Writable;
        updateNotifiers();
        return;
    case SSL_ERROR_SYSCALL: {
        const int error = errno;
        QString cause = takeTlsErrors();
        if (cause.isEmpty())
            cause = error ? QString::fromLocal8Bit(std::strerror(error)) : closedByServerText();
        failHandshake(QCoreApplication::translate("QSslSocket", "Error during SSL handshake: %1").arg(cause));
        return;
    }
    default:
        failHandshake(QCoreApplication::translate("QSslSocket", "Error during SSL handshake: %1").arg(takeTlsErrors()));
        return;
    }
}

void HttpStreamSocket::failHandshake(const QString &text)
{
    if (!m_verifyErrors.isEmpty()) {
        QPointer<HttpStreamSocket> self(this);
        emit sslErrors(m_verifyErrors);
        if (!self || m_state != State::Handshaking)
            return;
    }
    fail(QAbstractSocket::SslHandshakeFailedError, text, Announce::Now);
}

int HttpStreamSocket::verifyCallback(int preverified, X509_STORE_CTX *context)
{
    if (preverified)
        return 1;
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *self = ssl ? static_cast<HttpStreamSocket *>(SSL_get_app_data(ssl)) : nullptr;
    if (self) {
        const QSslError error(sslErrorOf(X509_STORE_CTX_get_error(context)),
                              certificateOf(X509_STORE_CTX_get_current_cert(context)));
        if (!self->m_verifyErrors.contains(error))
            self->m_verifyErrors << error;
    }
    return 1;
}

void HttpStreamSocket::becomeConnected()
{
    m_state = State::Connected;
    m_handshakeWait = Wait::None;
    // Bytes may already be held: those the TCP socket read, or records that came with the end of
    // the handshake. No readiness of the system would tell of them.
    const bool held = !m_early.isEmpty() || (m_ssl && SSL_has_pending(m_ssl));
    m_readWait = held ? Wait::None : Wait::Readable;
    updateNotifiers();
    QPointer<HttpStreamSocket> self(this);
    emit connected();
    if (self && held && m_state == State::Connected)
        emit readyRead();
}

void HttpStreamSocket::onReadable()
{
    m_readNotifier->setEnabled(false);
    if (m_state == State::Handshaking) {
        continueHandshake();
        return;
    }
    emitOwed(Wait::Readable);
}

void HttpStreamSocket::onWritable()
{
    m_writeNotifier->setEnabled(false);
    if (m_state == State::Handshaking) {
        continueHandshake();
        return;
    }
    emitOwed(Wait::Writable);
}

void HttpStreamSocket::emitOwed(Wait ready)
{
    if (m_state != State::Connected)
        return;
    // Taken before either signal: what the user does inside one decides what is owed next.
    const bool owesWritable = m_writeWait == ready;
    const bool owesReadyRead = m_readWait == ready;
    if (owesWritable)
        m_writeWait = Wait::None;
    if (owesReadyRead)
        m_readWait = Wait::None;
    QPointer<HttpStreamSocket> self(this);
    if (owesWritable) {
        emit writable();
        if (!self || m_state != State::Connected)
            return;
    }
    if (owesReadyRead) {
        emit readyRead();
        if (!self || m_state != State::Connected)
            return;
    }
    updateNotifiers();
}

void HttpStreamSocket::updateNotifiers()
{
    if (!m_readNotifier)
        return;
    const auto waitsFor = [this](Wait ready) {
        if (m_state == State::Handshaking)
            return m_handshakeWait == ready;
        return m_state == State::Connected && (m_readWait == ready || m_writeWait == ready);
    };
    const bool read = waitsFor(Wait::Readable);
    const bool write = waitsFor(Wait::Writable);
    if (m_readNotifier->isEnabled() != read)
        m_readNotifier->setEnabled(read);
    if (m_writeNotifier->isEnabled() != write)
        m_writeNotifier->setEnabled(write);
}

qint64 HttpStreamSocket::write(const char *data, qint64 size)
{
    if (m_state != State::Connected)
        return -1;
    qint64 done = 0;
    Wait wait = Wait::None;
    while (done < size && m_state == State::Connected) {
        const qint64 offered = std::min(size - done, MaxCallBytes);
        if (m_ssl) {
            ERR_clear_error();
            errno = 0;
            size_t written = 0;
            const int result = SSL_write_ex(m_ssl, data + done, size_t(offered), &written);
            if (result != 1) {
                takeTlsStop(result, wait, false);
                break;
            }
            done += qint64(written);
        } else {
            const ssize_t written = ::send(m_fd, data + done, size_t(offered), MSG_NOSIGNAL);
            if (written >= 0) {
                done += written;
                continue;
            }
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                wait = Wait::Writable;
            else
                failFromErrno(error);
            break;
        }
    }
    if (m_state != State::Connected)
        return done > 0 ? done : -1;
    m_writeWait = done < size ? (wait == Wait::None ? Wait::Writable : wait) : Wait::None;
    updateNotifiers();
    return done;
}

bool HttpStreamSocket::canSendFile() const
{
    return m_state == State::Connected && !m_ssl;
}

qint64 HttpStreamSocket::sendFile(int fd, qint64 offset, qint64 count)
{
    m_fileEnded = false;
    if (m_state != State::Connected || m_ssl)
        return -1;
    // sendfile(2) has no MSG_NOSIGNAL: SIGPIPE is held on this thread for the call, and one it
    // raised is taken back before it is let through.
    sigset_t pipe;
    sigset_t before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE);

    qint64 done = 0;
    int failure = 0;
    bool blocked = false;
    while (done < count) {
        off_t position = off_t(offset + done);
        const ssize_t sent = ::sendfile(m_fd, fd, &position, size_t(std::min(count - done, MaxCallBytes)));
        if (sent > 0) {
            done += sent;
        } else if (sent == 0) {
            m_fileEnded = true;
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            blocked = true;
            break;
        } else if (errno != EINTR) {
            failure = errno;
            break;
        }
    }

    if (failure == EPIPE && !wasPending) {
        const timespec none = {0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (failure)
        failFromErrno(failure);
    if (m_state != State::Connected)
        return done > 0 ? done : -1;
    m_writeWait = blocked ? Wait::Writable : Wait::None;
    updateNotifiers();
    return done;
}

qint64 HttpStreamSocket::read(char *data, qint64 maxSize)
{
    if (m_state != State::Connected)
        return -1;
    if (m_ended) {
        m_error = QAbstractSocket::RemoteHostClosedError;
        m_errorString = closedByServerText();
        return -1;
    }
    qint64 got = 0;
    if (!m_early.isEmpty()) {
        got = std::min<qint64>(maxSize, m_early.size());
        std::memcpy(data, m_early.constData(), size_t(got));
        m_early.remove(0, int(got));
    }
    Wait wait = Wait::None;
    while (got < maxSize && m_state == State::Connected && !m_ended) {
        const qint64 wanted = std::min(maxSize - got, MaxCallBytes);
        if (m_ssl) {
            ERR_clear_error();
            errno = 0;
            size_t taken = 0;
            const int result = SSL_read_ex(m_ssl, data + got, size_t(wanted), &taken);
            if (result != 1) {
                takeTlsStop(result, wait, true);
                break;
            }
            got += qint64(taken);
        } else {
            const ssize_t taken = ::recv(m_fd, data + got, size_t(wanted), 0);
            if (taken > 0) {
                got += taken;
                continue;
            }
            if (taken == 0)
                m_ended = true;
            else if (errno == EINTR)
                continue;
            else if (errno == EAGAIN || errno == EWOULDBLOCK)
                wait = Wait::Readable;
            else
                failFromErrno(errno);
            break;
        }
    }
    if (got > 0)
        return got;
    if (m_state != State::Connected)
        return -1;
    if (m_ended)
        return read(data, maxSize);
    // All there was is read: readyRead() is owed for what comes next.
    m_readWait = wait;
    updateNotifiers();
    return 0;
}

void HttpStreamSocket::takeTlsStop(int result, Wait &wait, bool reading)
{
    const int error = SSL_get_error(m_ssl, result);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        wait = Wait::Readable;
        return;
    case SSL_ERROR_WANT_WRITE:
        wait = Wait::Writable;
        return;
    case SSL_ERROR_ZERO_RETURN:
        // The server's close_notify.
        if (reading)
            m_ended = true;
        else
            fail(QAbstractSocket::RemoteHostClosedError, closedByServerText(), Announce::Later);
        return;
    case SSL_ERROR_SYSCALL: {
        const int code = errno;
        if (code)
            failFromErrno(code);
        else if (reading)
            endWithoutCloseNotify();
        else
            fail(QAbstractSocket::RemoteHostClosedError, closedByServerText(), Announce::Later);
        return;
    }
    case SSL_ERROR_SSL:
        // Many servers end a response by closing without close_notify: the end of the stream,
        // which read() gives as the server's close, unconfirmed.
        if (reading && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            endWithoutCloseNotify();
            return;
        }
        [[fallthrough]];
    default:
        fail(QAbstractSocket::SslInternalError,
             reading ? QCoreApplication::translate("QSslSocket", "Error while reading: %1").arg(takeTlsErrors())
                     : QCoreApplication::translate("QSslSocket", "Unable to write data: %1").arg(takeTlsErrors()),
             Announce::Later);
    }
}

void HttpStreamSocket::endWithoutCloseNotify()
{
    m_ended = true;
    m_endUnconfirmed = true;
}

void HttpStreamSocket::failFromErrno(int error)
{
    if (error == ECONNRESET || error == EPIPE || error == ENOTCONN)
        fail(QAbstractSocket::RemoteHostClosedError, closedByServerText(), Announce::Later);
    else
        fail(QAbstractSocket::NetworkError, QString::fromLocal8Bit(std::strerror(error)), Announce::Later);
}

void HttpStreamSocket::fail(QAbstractSocket::SocketError error, const QString &text, Announce announce)
{
    if (m_state == State::Closed)
        return;
    m_error = error;
    m_errorString = text;
    release();
    if (announce == Announce::Now) {
        emit errorOccurred(error);
        return;
    }
    m_errorOwed = true;
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            if (!m_errorOwed)
                return;
            m_errorOwed = false;
            emit errorOccurred(error);
        },
        Qt::QueuedConnection);
}

void HttpStreamSocket::release()
{
    m_state = State::Closed;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_tcp)
        dropTcpSocket();
    m_early.clear();
}

void HttpStreamSocket::dropTcpSocket()
{
    m_tcp->disconnect(this);
    m_tcp->abort();
    m_tcp->deleteLater();
    m_tcp = nullptr;
}

void HttpStreamSocket::abort()
{
    m_errorOwed = false;
    release();
}
