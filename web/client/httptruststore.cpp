#include "web/client/httptruststore.h"

#include "web/client/curllibrary.h"
#include "web/client/httptrust.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QtDebug>

#include <sys/stat.h>

namespace {
// The names the TLS library looks a certificate up by in a hashed folder: the subject's hash and
// a number; the revocation lists beside them (".r0") are not certificates.
const QRegularExpression &hashedName()
{
    static const QRegularExpression name(QStringLiteral("^[0-9a-f]{8}\\.[0-9]+$"));
    return name;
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
    // The TLS library reads a colon-separated list of folders, and its own folder without one.
    const QByteArray folders = qgetenv("SSL_CERT_DIR");
    for (const QByteArray &folder : folders.split(':')) {
        if (!folder.isEmpty())
            sources.folders.append(folder);
    }
    if (sources.folders.isEmpty())
        sources.folders.append(HttpTrust::systemFolder());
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
    const auto load = [curl, &built](const QString &path) {
        if (curl->X509_STORE_load_file(built.store, QFile::encodeName(path).constData()) == 1) {
            ++built.certificates;
        } else {
            ++built.unreadable;
            curl->ERR_clear_error();
        }
    };
    for (const QByteArray &folderPath : sources.folders) {
        const QDir folder(QFile::decodeName(folderPath));
        const QStringList entries = folder.entryList(QDir::Files, QDir::Name);
        for (const QString &entry : entries) {
            if (hashedName().match(entry).hasMatch())
                load(folder.filePath(entry));
        }
    }
    if (!sources.bundle.isEmpty())
        load(QFile::decodeName(sources.bundle));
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
    qDebug().noquote() << "HttpTrustStore: read" << built.certificates << "certificate files and entries of"
                       << m_storeSources.folders.join(':') << m_storeSources.bundle << "in" << built.elapsedMs << "ms,"
                       << built.unreadable << "unreadable";
    emit ready();
}
