#include "web/client/curllibrary.h"

#include <QByteArray>
#include <QtDebug>

#include <dlfcn.h>

namespace {
// The libcurl whose headers the program is built with, and the TLS library it uses.
const char CurlName[] = "libcurl.so.4";

template<typename Function> bool resolve(void *handle, const char *library, const char *name, Function *function)
{
    *function = reinterpret_cast<Function>(::dlsym(handle, name));
    if (!*function)
        qWarning().noquote() << "CurlLibrary:" << library << "has no" << name;
    return *function != nullptr;
}
} // namespace

const CurlLibrary *CurlLibrary::instance()
{
    static const CurlLibrary *const loaded = []() -> const CurlLibrary * {
        // Its own symbols stay its own: the network layer loads the same TLS library for its
        // sockets, and then both share it.
        void *curl = ::dlopen(CurlName, RTLD_NOW | RTLD_LOCAL);
        if (!curl) {
            qWarning().noquote() << "CurlLibrary: cannot load" << CurlName << ":" << ::dlerror();
            return nullptr;
        }
        const QByteArray tlsName = "libssl.so." + QByteArray::number(OPENSSL_SHLIB_VERSION);
        // Already loaded with libcurl: this only finds it.
        void *tls = ::dlopen(tlsName.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (!tls) {
            qWarning().noquote() << "CurlLibrary:" << CurlName << "did not load" << tlsName;
            return nullptr;
        }
        auto *library = new CurlLibrary;
        bool complete = true;
#define FERROW_CURL_RESOLVE(name) complete = resolve(curl, CurlName, #name, &library->name) && complete;
        FERROW_CURL_FUNCTIONS(FERROW_CURL_RESOLVE)
#undef FERROW_CURL_RESOLVE
#define FERROW_CURL_TLS_RESOLVE(name) complete = resolve(tls, tlsName.constData(), #name, &library->name) && complete;
        FERROW_CURL_TLS_FUNCTIONS(FERROW_CURL_TLS_RESOLVE)
#undef FERROW_CURL_TLS_RESOLVE
        if (complete && library->curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK)
            return library;
        qWarning().noquote() << "CurlLibrary:" << CurlName << "cannot be used";
        delete library;
        return nullptr;
    }();
    return loaded;
}
