#pragma once

#include <QByteArray>
#include <QList>

// Certificates made on the spot for tests and benchmarks of TLS on loopback, with the TLS
// library's own functions (fast: a thousand in well under a second, where as many runs of the
// `openssl` command take seconds): certificate authorities, roots that only look like one (the
// same subject, another key: a hashed folder files them under the same name), and a server's
// certificate for 127.0.0.1 signed by an authority. Keys are P-256; PEM throughout.
namespace CertificateForge {
struct Issued
{
    QByteArray certificate;
    QByteArray key;
};

// A self-signed CA certificate named `commonName`, with a key of its own.
Issued authority(const QByteArray &commonName);
// `count` self-signed CA certificates named `commonName` that share one key of their own (none of
// them signed anything real), each with a serial number of its own.
QList<QByteArray> decoys(const QByteArray &commonName, int count);
// A certificate for the address 127.0.0.1 (and "localhost"), signed by `issuer`.
Issued server(const Issued &issuer);
// The name the TLS library looks the certificate up by in a hashed folder, without its number
// ("1a2b3c4d"); empty when the PEM holds no certificate.
QByteArray subjectHash(const QByteArray &certificate);
}
