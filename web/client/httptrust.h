#pragma once

#include <QByteArray>
#include <QList>

// The one trust of the program's HTTPS: the web service's requests (the network layer) and the
// transfers (libcurl, see HttpCurlReply) trust the system's CA certificates, beside them those of
// the bundle and the hashed folders that SSL_CERT_FILE and SSL_CERT_DIR name when set, and what
// the network layer's default configuration holds besides.
// The network layer reads neither variable itself: the certificates they name are added to its
// default configuration once (unless they name the system's own store, which it reads already),
// and it still looks the system's roots up beside them. The transfers' store (HttpTrustStore)
// reads the variables' bundle and folders itself, and the rest of the network layer's
// certificates.
class HttpTrust
{
public:
    // Adds the certificates of SSL_CERT_FILE and SSL_CERT_DIR to the network layer's trust; once.
    static void adoptNamedStores();
    // The DER form of the certificates the network layer trusts beyond the system's store and
    // what the variables name.
    static QList<QByteArray> addedCertificates();
    // The system's store as Debian's TLS library and the network layer find it without the
    // variables: a folder hashed by subject, kept beside the bundle by update-ca-certificates.
    static const char *systemFolder();
    // Whether the path is the system's store (its folder, or a file in it such as the bundle).
    static bool isSystemStore(const QString &path);
};
