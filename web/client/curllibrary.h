#pragma once

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// Every function of libcurl the transfers call.
#define FERROW_CURL_FUNCTIONS(F)                                                                                       \
    F(curl_easy_cleanup)                                                                                               \
    F(curl_easy_getinfo)                                                                                               \
    F(curl_easy_init)                                                                                                  \
    F(curl_easy_pause)                                                                                                 \
    F(curl_easy_setopt)                                                                                                \
    F(curl_easy_strerror)                                                                                              \
    F(curl_global_init)                                                                                                \
    F(curl_multi_add_handle)                                                                                           \
    F(curl_multi_assign)                                                                                               \
    F(curl_multi_cleanup)                                                                                              \
    F(curl_multi_info_read)                                                                                            \
    F(curl_multi_init)                                                                                                 \
    F(curl_multi_remove_handle)                                                                                        \
    F(curl_multi_setopt)                                                                                               \
    F(curl_multi_socket_action)                                                                                        \
    F(curl_slist_append)                                                                                               \
    F(curl_slist_free_all)

// The few functions of the TLS library that libcurl brings with it: the store of trusted
// certificates (HttpTrustStore) and the TLS context libcurl hands over before it connects (that
// store, the end of a stream).
#define FERROW_CURL_TLS_FUNCTIONS(F)                                                                                   \
    F(CRYPTO_get_ex_new_index)                                                                                         \
    F(ERR_clear_error)                                                                                                 \
    F(SSL_CTX_clear_options)                                                                                           \
    F(SSL_CTX_get_ex_data)                                                                                             \
    F(SSL_CTX_set1_cert_store)                                                                                         \
    F(SSL_CTX_set_ex_data)                                                                                             \
    F(SSL_CTX_set_info_callback)                                                                                       \
    F(SSL_get_SSL_CTX)                                                                                                 \
    F(X509_LOOKUP_ctrl)                                                                                                \
    F(X509_LOOKUP_hash_dir)                                                                                            \
    F(X509_STORE_add_cert)                                                                                             \
    F(X509_STORE_add_lookup)                                                                                           \
    F(X509_STORE_free)                                                                                                 \
    F(X509_STORE_load_file)                                                                                            \
    F(X509_STORE_new)                                                                                                  \
    F(X509_STORE_set_flags)                                                                                            \
    F(X509_STORE_up_ref)                                                                                               \
    F(X509_free)                                                                                                       \
    F(d2i_X509)

// libcurl, loaded at the first transfer, not when the program starts: linked to the program it
// and the libraries it brings (its TLS, SSH, LDAP, IDN and HTTP/2 libraries) add some 8 MiB to the
// resident size of a tray program that may never make a transfer. Its functions are taken by name
// from the library its headers describe; the TLS functions from the TLS library it loaded.
class CurlLibrary
{
public:
    // The library, loaded and initialised on the first call; null when it cannot be loaded or
    // lacks a function (the log says which).
    static const CurlLibrary *instance();

#define FERROW_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    FERROW_CURL_FUNCTIONS(FERROW_CURL_MEMBER)
    FERROW_CURL_TLS_FUNCTIONS(FERROW_CURL_MEMBER)
#undef FERROW_CURL_MEMBER
};
