/*
 * Declares a table of OpenSSL function pointers from a single list of names. The list is expanded
 * twice: here into typed members, and in tlslibrary.cpp into the lookups that fill them, so a name
 * added to the list gets both its pointer and its check at load. Callers get the table from
 * instance() and have to handle null before using it; in a table that is not null every pointer is
 * set. The OpenSSL headers supply the types at compile time, while the code itself comes from the
 * shared library at run time. One missing function makes the whole table unavailable, so each name
 * added also narrows the libraries that will do.
 */
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

// Every function of the TLS library the client's own connection calls.
#define FERROW_TLS_FUNCTIONS(F)                                                                                        \
    F(BIO_clear_flags)                                                                                                 \
    F(BIO_get_data)                                                                                                    \
    F(BIO_get_new_index)                                                                                               \
    F(BIO_meth_new)                                                                                                    \
    F(BIO_meth_set_create)                                                                                             \
    F(BIO_meth_set_ctrl)                                                                                               \
    F(BIO_meth_set_read)                                                                                               \
    F(BIO_meth_set_write)                                                                                              \
    F(BIO_new)                                                                                                         \
    F(BIO_set_data)                                                                                                    \
    F(BIO_set_flags)                                                                                                   \
    F(BIO_set_init)                                                                                                    \
    F(BIO_test_flags)                                                                                                  \
    F(CRYPTO_get_ex_new_index)                                                                                         \
    F(ERR_clear_error)                                                                                                 \
    F(ERR_error_string_n)                                                                                              \
    F(ERR_get_error)                                                                                                   \
    F(ERR_peek_last_error)                                                                                             \
    F(OPENSSL_sk_num)                                                                                                  \
    F(OPENSSL_sk_pop_free)                                                                                             \
    F(SSL_CTX_ctrl)                                                                                                    \
    F(SSL_CTX_free)                                                                                                    \
    F(SSL_CTX_get_cert_store)                                                                                          \
    F(SSL_CTX_new)                                                                                                     \
    F(SSL_CTX_set_options)                                                                                             \
    F(SSL_CTX_set_verify)                                                                                              \
    F(SSL_CTX_up_ref)                                                                                                  \
    F(SSL_ctrl)                                                                                                        \
    F(SSL_do_handshake)                                                                                                \
    F(SSL_free)                                                                                                        \
    F(SSL_get0_param)                                                                                                  \
    F(SSL_get1_peer_certificate)                                                                                       \
    F(SSL_get_error)                                                                                                   \
    F(SSL_get_ex_data)                                                                                                 \
    F(SSL_get_ex_data_X509_STORE_CTX_idx)                                                                              \
    F(SSL_get_verify_result)                                                                                           \
    F(SSL_has_pending)                                                                                                 \
    F(SSL_new)                                                                                                         \
    F(SSL_read_ex)                                                                                                     \
    F(SSL_set1_host)                                                                                                   \
    F(SSL_set_alpn_protos)                                                                                             \
    F(SSL_set_bio)                                                                                                     \
    F(SSL_set_connect_state)                                                                                           \
    F(SSL_set_ex_data)                                                                                                 \
    F(SSL_set_hostflags)                                                                                               \
    F(SSL_write_ex)                                                                                                    \
    F(TLS_client_method)                                                                                               \
    F(X509_LOOKUP_ctrl)                                                                                                \
    F(X509_LOOKUP_hash_dir)                                                                                            \
    F(X509_STORE_CTX_get0_store)                                                                                       \
    F(X509_STORE_CTX_get1_certs)                                                                                       \
    F(X509_STORE_CTX_get1_issuer)                                                                                      \
    F(X509_STORE_CTX_get_current_cert)                                                                                 \
    F(X509_STORE_CTX_get_error)                                                                                        \
    F(X509_STORE_CTX_get_ex_data)                                                                                      \
    F(X509_STORE_add_cert)                                                                                             \
    F(X509_STORE_add_lookup)                                                                                           \
    F(X509_STORE_get_ex_data)                                                                                          \
    F(X509_STORE_load_file)                                                                                            \
    F(X509_STORE_set_ex_data)                                                                                          \
    F(X509_STORE_set_get_issuer)                                                                                       \
    F(X509_STORE_set_lookup_certs)                                                                                     \
    F(X509_VERIFY_PARAM_set1_ip_asc)                                                                                   \
    F(X509_free)                                                                                                       \
    F(X509_get_default_cert_dir_env)                                                                                   \
    F(X509_get_default_cert_file)                                                                                      \
    F(X509_get_default_cert_file_env)                                                                                  \
    F(d2i_X509)                                                                                                        \
    F(i2d_X509)

// The TLS library (OpenSSL), loaded the first time a connection is encrypted, not when the
// program starts: linked to the program it added some 2 MiB to the resident size of a tray
// program that may never make an HTTPS transfer. Its functions are taken by name from the library
// the headers describe (the same one the network layer loads for its own TLS sockets).
// web/client/tlscalls.h makes the calls of a source file go through it.
class TlsLibrary
{
public:
    // The library, loaded on the first call; null when it cannot be loaded or lacks a function
    // (the log says which).
    static const TlsLibrary *instance();

// The type is taken from the header's own declaration, so SSL_new becomes a pointer to a function
// that takes an SSL_CTX pointer and returns an SSL pointer. The leading colons pick the global
// function rather than the member being declared under the same name. decltype doesn't evaluate
// its operand, so naming the function here creates no link-time need for the library. The list has
// to hold real functions, since a macro has no address: SSL_set_tlsext_host_name, for one, expands
// to a call of SSL_ctrl, so SSL_ctrl is the name to list.
#define FERROW_TLS_MEMBER(name) decltype(&::name) name = nullptr;
    // One public member results for each name, spelled exactly like the function, so a call
    // through the table reads as the plain call does after the arrow. The order of the list has no
    // effect, but a name entered twice would declare the same member twice and not compile. The
    // members start as null and are filled before instance() returns the table. Callers see it
    // through a pointer to const, so they can call the functions but not redirect them, and after
    // loading the threads that share the table only read it.
    FERROW_TLS_FUNCTIONS(FERROW_TLS_MEMBER)
#undef FERROW_TLS_MEMBER
};
