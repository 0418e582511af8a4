#include "web/client/httptruststore.h"

#include "web/client/curllibrary.h"
#include "web/client/httptrust.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QtDebug>

#include <dirent.h>
#include <sys/stat.h>

namespace {
// The most files under one subject hash that a handshake may read (on the GUI thread, a fraction
// of a millisecond each); a hash with more is read ahead, off that thread.
constexpr int HandshakeReadsUnderOneHash = 4;

// The names the TLS library looks a certificate up by in a hashed folder: the subject's hash and
// a number ("1a2b3c4d.0"); the revocation lists beside them ("1a2b3c4d.r0") are not certificates.
bool isHashedName(const QByteArray &name)
{
    const int dot = name.indexOf('.');
    if (dot != 8 || name.size() == dot + 1)
        return false;
    for (int index = 0; index < name.size(); ++index) {
        const char c = name.at(index);
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (index < dot ? !hex : index > dot && (c < '0' || c > '9'))
            return false;
    }
    return true;
}
} // namespace

HttpTrustStore *HttpTrustStore::instance()
{
    static HttpTrustStore *const store = []() -> HttpTrustStore * {
        if (!CurlLibrary::instance())
            return nullptr;
        // Never deleted (connections libcurl keeps may use the store to the end), but a build
        // still running when the program ends is waited for: the TLS library's own clean-up at
        // exit would pull the ground from under it.
        qAddPostRoutine([] { instance()->m_builder.waitForDone(); });
        return new HttpTrustStore;
    }();
    return store;
}

HttpTrustStore::HttpTrustStore()
{
    m_builder.setMaxThreadCount(1);
}

HttpTrustStore::~HttpTrustStore()
{
    m_builder.waitForDone();
    const CurlLibrary *curl = CurlLibrary::instance();
    curl->X509_STORE_free(m_store);
    curl->X509_STORE_free(m_built.store);
}

HttpTrustStore::Stamp HttpTrustStore::stampOf(const QByteArray &path)
{
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0)
        return {};
    return {quint64(status.st_dev), quint64(status.st_ino),
            qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec, qint64(status.st_size)};
}

HttpTrustStore::Sources HttpTrustStore::currentSources()
{
    Sources sources;
    // The system's folder, and the colon-separated list of folders SSL_CERT_DIR names beside it
    // (not in its place, as the TLS library alone would take it): the network layer trusts both.
    sources.folders.append(HttpTrust::systemFolder());
    const QByteArray folders = qgetenv("SSL_CERT_DIR");
    for (const QByteArray &folder : folders.split(':')) {
        if (!folder.isEmpty() && !HttpTrust::isSystemStore(QString::fromLocal8Bit(folder))
            && !sources.folders.contains(folder))
            sources.folders.append(folder);
    }
    // The system's bundle holds what its folder does.
    const QByteArray bundle = qgetenv("SSL_CERT_FILE");
    if (!bundle.isEmpty() && !HttpTrust::isSystemStore(QString::fromLocal8Bit(bundle)))
        sources.bundle = bundle;
    for (const QByteArray &folder : qAsConst(sources.folders))
        sources.stamps.append(stampOf(folder));
    if (!sources.bundle.isEmpty())
        sources.stamps.append(stampOf(sources.bundle));
    sources.configured = QSslConfiguration::defaultConfiguration().caCertificates();
    return sources;
}

X509_STORE *HttpTrustStore::acquire()
{
    const Sources sources = currentSources();
    if (m_store && m_storeSources == sources) {
        CurlLibrary::instance()->X509_STORE_up_ref(m_store);
        return m_store;
    }
    // Built from what the trust held before: a transfer waits for the store of what it holds now.
    if (!m_building || !(m_buildingSources == sources))
        startBuild(sources);
    return nullptr;
}

void HttpTrustStore::startBuild(const Sources &sources)
{
    // A build under way goes on (a thread of the TLS library cannot be stopped halfway); the next
    // one starts after it, and its store is the one installed.
    m_building = true;
    m_buildingSources = sources;
    const quint64 serial = ++m_buildSerial;
    const QList<QByteArray> added = HttpTrust::addedCertificates();
    m_builder.start([this, sources, added, serial] {
        Built built = build(sources, added);
        built.serial = serial;
        {
            QMutexLocker locker(&m_builtLock);
            CurlLibrary::instance()->X509_STORE_free(m_built.store);
            m_built = built;
        }
        QMetaObject::invokeMethod(this, &HttpTrustStore::takeBuilt, Qt::QueuedConnection);
    });
}

HttpTrustStore::Built HttpTrustStore::build(const Sources &sources, const QList<QByteArray> &added)
{
    const CurlLibrary *curl = CurlLibrary::instance();
    QElapsedTimer elapsed;
    elapsed.start();
    Built built;
    built.store = curl->X509_STORE_new();
    if (!built.store)
        return built;
    // What libcurl sets on the store it builds itself: a CA of the store ends a chain even when
    // it is not a root, and one of the store is taken before one the server sent.
    curl->X509_STORE_set_flags(built.store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    const auto load = [curl, &built](const QByteArray &path) {
        if (curl->X509_STORE_load_file(built.store, path.constData()) == 1) {
            ++built.certificates;
        } else {
            ++built.unreadable;
            curl->ERR_clear_error();
        }
    };
    X509_LOOKUP *hashed = curl->X509_STORE_add_lookup(built.store, curl->X509_LOOKUP_hash_dir());
    for (const QByteArray &folderPath : sources.folders) {
        // The folder stays a hashed folder the handshake looks up in: one file, rarely two or
        // three, under a hash is what it reads for an issuer, as every program on the TLS
        // library does. A hash with more files than that is read here: the TLS library looks
        // in the folder only for a name it does not hold already.
        if (hashed)
            curl->X509_LOOKUP_ctrl(hashed, X509_L_ADD_DIR, folderPath.constData(), X509_FILETYPE_PEM, nullptr);
        // Names alone: the folder's entries are mostly links, and telling their kind would cost
        // a call each.
        QHash<QByteArray, QList<QByteArray>> byHash;
        if (DIR *folder = ::opendir(folderPath.constData())) {
            while (const dirent *entry = ::readdir(folder)) {
                const QByteArray name(entry->d_name);
                if (isHashedName(name))
                    byHash[name.left(name.indexOf('.'))].append(name);
            }
            ::closedir(folder);
        }
        for (const QList<QByteArray> &files : qAsConst(byHash)) {
            if (files.size() <= HandshakeReadsUnderOneHash)
                continue;
            built.readAhead += files.size();
            for (const QByteArray &file : files)
                load(folderPath + '/' + file);
        }
    }
    if (!sources.bundle.isEmpty())
        load(sources.bundle);
    for (const QByteArray &der : added) {
        const auto *in = reinterpret_cast<const unsigned char *>(der.constData());
        if (X509 *certificate = curl->d2i_X509(nullptr, &in, der.size())) {
            curl->X509_STORE_add_cert(built.store, certificate);
            curl->X509_free(certificate);
            ++built.certificates;
        }
    }
    curl->ERR_clear_error();
    built.elapsedMs = elapsed.elapsed();
    return built;
}

void HttpTrustStore::takeBuilt()
{
    Built built;
    {
        QMutexLocker locker(&m_builtLock);
        // Only the store of the latest build counts; an earlier one's was freed by the next.
        if (m_built.serial != m_buildSerial)
            return;
        built = m_built;
        m_built = {};
    }
    const CurlLibrary *curl = CurlLibrary::instance();
    m_building = false;
    if (!built.store) {
        // The TLS library had no memory for a store: the transfers waiting ask again, and the
        // next build may find some.
        qWarning() << "HttpTrustStore: the TLS library could not make a store";
        emit ready();
        return;
    }
    // Connections made with the old store keep it until they close.
    curl->X509_STORE_free(m_store);
    m_store = built.store;
    m_storeSources = m_buildingSources;
    QList<QByteArray> read = m_storeSources.folders;
    if (!m_storeSources.bundle.isEmpty())
        read.append(m_storeSources.bundle);
    qDebug().noquote() << "HttpTrustStore: trusting" << read.join(", ") << "and the network layer's"
                       << m_storeSources.configured.size() << "certificates: read" << built.certificates
                       << "files and entries in" << built.elapsedMs << "ms," << built.readAhead
                       << "of them under crowded hashes," << built.unreadable << "unreadable";
    emit ready();
}
