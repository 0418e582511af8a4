/*
 * Builds X.509 certificates and keys in memory with OpenSSL and returns them as PEM text. Each
 * certificate takes the same path: shared fields, issuer name, extensions and, last, the
 * signature, which covers all that was set before it. Authorities and decoys sign themselves,
 * while a server certificate needs its issuer's PEM pair parsed back into OpenSSL objects. The
 * serial counter is the only state kept between calls.
 */
#include "tools/simulators/certificateforge.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Key newKey()
{
    return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

// Runs a PEM writer against a memory BIO; a writer that does not return 1 yields an empty array.
// The lambdas passed in capture nothing, which lets them convert to this plain function pointer.
QByteArray pemOf(int (*write)(BIO *, void *), void *object)
{
    BIO *memory = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (write(memory, object) == 1) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(memory, &data);
        // The pointer refers to the BIO's own buffer, so the bytes must be copied before BIO_free.
        pem = QByteArray(data, int(size));
    }
    BIO_free(memory);
    return pem;
}

QByteArray certificatePem(X509 *certificate)
{
    return pemOf([](BIO *out, void *object) { return PEM_write_bio_X509(out, static_cast<X509 *>(object)); },
                 certificate);
}

QByteArray keyPem(EVP_PKEY *key)
{
    return pemOf(
        [](BIO *out, void *object) {
            // No cipher and no passphrase: the key is written unencrypted, so readKey can load it
            // without a prompt.
            return PEM_write_bio_PrivateKey(out, static_cast<EVP_PKEY *>(object), nullptr, nullptr, 0, nullptr,
                                            nullptr);
        },
        key);
}

// The context carries both certificates because "hash" is computed from the subject's public key
// and "keyid" comes from the issuer. A value that OpenSSL cannot parse adds no extension.
void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    if (X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value)) {
        // X509_add_ext appends a copy (-1 means at the end), so the extension made here still has
        // to be freed.
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

// A certificate of `subject` for `key`, valid from an hour ago for a week, signed later.
Certificate newCertificate(const QByteArray &subject, EVP_PKEY *key, long serial)
{
    Certificate certificate(X509_new(), &X509_free);
    // The encoded version counts from zero: 2 means v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    // This is the certificate's own name object, not a copy, so the entry lands in the certificate
    // and there is nothing to free.
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(subject.constData()),
                               subject.size(), -1, 0);
    return certificate;
}

QByteArray selfSigned(const QByteArray &commonName, EVP_PKEY *key, long serial)
{
    Certificate certificate = newCertificate(commonName, key, serial);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    X509_sign(certificate.get(), key, EVP_sha256());
    return certificatePem(certificate.get());
}

Certificate readCertificate(const QByteArray &pem)
{
    BIO *memory = BIO_new_mem_buf(pem.constData(), pem.size());
    Certificate certificate(PEM_read_bio_X509(memory, nullptr, nullptr, nullptr), &X509_free);
    BIO_free(memory);
    return certificate;
}

Key readKey(const QByteArray &pem)
{
    BIO *memory = BIO_new_mem_buf(pem.constData(), pem.size());
    Key key(PEM_read_bio_PrivateKey(memory, nullptr, nullptr, nullptr), &EVP_PKEY_free);
    BIO_free(memory);
    return key;
}

// The first call returns 1001, and the count runs on across authorities, decoys and servers.
long nextSerial()
{
    static long serial = 1000;
    return ++serial;
}
} // namespace

CertificateForge::Issued CertificateForge::authority(const QByteArray &commonName)
{
    Key key = newKey();
    return {selfSigned(commonName, key.get(), nextSerial()), keyPem(key.get())};
}

QList<QByteArray> CertificateForge::decoys(const QByteArray &commonName, int count)
{
    Key key = newKey();
    QList<QByteArray> made;
    for (int index = 0; index < count; ++index)
        made.append(selfSigned(commonName, key.get(), nextSerial()));
    return made;
}

CertificateForge::Issued CertificateForge::server(const Issued &issuer)
{
    const Certificate issuerCertificate = readCertificate(issuer.certificate);
    const Key issuerKey = readKey(issuer.key);
    Key key = newKey();
    Certificate certificate = newCertificate("127.0.0.1", key.get(), nextSerial());
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate.get()));
    addExtension(certificate.get(), issuerCertificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), issuerCertificate.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(certificate.get(), issuerCertificate.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), issuerCertificate.get(), NID_subject_key_identifier, "hash");
    // Refers to the issuer's subject key identifier, which selfSigned adds; "always" makes a
    // missing one an error.
    addExtension(certificate.get(), issuerCertificate.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the issuer's key, not the new one, which is what chains this certificate to the
    // authority.
    X509_sign(certificate.get(), issuerKey.get(), EVP_sha256());
    return {certificatePem(certificate.get()), keyPem(key.get())};
}

QByteArray CertificateForge::subjectHash(const QByteArray &certificate)
{
    const Certificate read = readCertificate(certificate);
    if (!read)
        return {};
    // Padded to eight digits as hashed folders expect: 0x1a2b3c becomes "001a2b3c".
    return QByteArray::number(qulonglong(X509_subject_name_hash(read.get())), 16).rightJustified(8, '0');
}
