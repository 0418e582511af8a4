#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslCertificate>
#include <QThreadPool>
#include <QVector>

#include <openssl/x509.h>

// The CA certificates the transfers (HttpCurlReply) verify a server against, as one store of the
// TLS library that every connection's context shares. Left to itself the TLS library looks a CA
// up in the hashed folder during the handshake, on the GUI thread, reading every file under the
// issuer's subject hash until it finds it: a folder with a thousand roots under one hash held
// that thread for some 180 ms. Reading every folder whole instead costs each process's first
// HTTPS transfer some 30 ms (the system's 145 roots), ten times the transfer. So the store is
// made on a thread of its own from the hashed folders (the system's, and those SSL_CERT_DIR
// names beside it), still looked up by hash during the handshake, with the files of any hash that holds
// more than a handshake may read (HandshakeReadsUnderOneHash) read ahead into it; the bundle
// SSL_CERT_FILE names when it is not the system's, and the certificates the network layer
// trusts besides (HttpTrust::addedCertificates(), read on the GUI thread and handed over). An
// HTTPS transfer waits for it without blocking; a plain one never asks for it. It is made at the
// first HTTPS transfer (a tray program that makes none never pays its memory), and made anew
// when what it was made from changed: a folder or the bundle (update-ca-certificates rewrites
// the folder, so its time of change moves), the variables, or the network layer's list. Telling
// that costs a few stat calls per transfer.
class HttpTrustStore : public QObject
{
    Q_OBJECT

public:
    // The one store of the GUI thread; null when libcurl and its TLS library cannot be loaded.
    static HttpTrustStore *instance();

    // The store for a transfer that starts now, with a reference of the caller's own (released
    // with X509_STORE_free), or null while it is being built from what the trust holds now:
    // ready() follows.
    X509_STORE *acquire();

signals:
    // A store was built; whoever waits asks again with acquire().
    void ready();

private:
    // What a path was when the store was read from it (all zero when it does not exist).
    struct Stamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 size = 0;
        bool operator==(const Stamp &other) const
        {
            return device == other.device && inode == other.inode && modifiedNs == other.modifiedNs
                && size == other.size;
        }
    };
    // What the store is built from.
    struct Sources
    {
        QList<QByteArray> folders;
        QByteArray bundle;
        QVector<Stamp> stamps;
        // The network layer's list as it was read; compared element by element, which for an
        // unchanged list is a comparison of shared pointers.
        QList<QSslCertificate> configured;
        bool operator==(const Sources &other) const
        {
            return folders == other.folders && bundle == other.bundle && stamps == other.stamps
                && configured == other.configured;
        }
    };
    struct Built
    {
        X509_STORE *store = nullptr;
        quint64 serial = 0;
        int certificates = 0;
        int unreadable = 0;
        int readAhead = 0;
        qint64 elapsedMs = 0;
    };

    HttpTrustStore();
    ~HttpTrustStore() override;
    static Sources currentSources();
    static Stamp stampOf(const QByteArray &path);
    // Runs on the building thread.
    static Built build(const Sources &sources, const QList<QByteArray> &added);
    void startBuild(const Sources &sources);
    void takeBuilt();

    QThreadPool m_builder;
    X509_STORE *m_store = nullptr;
    Sources m_storeSources;
    bool m_building = false;
    // The number of the latest build started: only its store is taken.
    quint64 m_buildSerial = 0;
    Sources m_buildingSources;
    // Handed from the building thread to this one.
    QMutex m_builtLock;
    Built m_built;
};
