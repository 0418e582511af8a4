/*
 * Opens the OpenSSL shared library at run time and looks up each listed function by name. The
 * table is handed out only when every lookup succeeded, so callers test one pointer rather than
 * each function. The outcome is kept for the life of the process.
 */
#include "web/client/tlslibrary.h"

#include <QByteArray>
#include <QtDebug>

#include <dlfcn.h>

const TlsLibrary *TlsLibrary::instance()
{
    // The initializer runs once, even when several threads arrive together. A failure is kept as
    // well: later calls return null without trying again.
    static const TlsLibrary *const loaded = []() -> const TlsLibrary * {
        // The version comes from the headers compiled against, so the pointer types match the
        // library; a value of 3 gives libssl.so.3.
        const QByteArray name = "libssl.so." + QByteArray::number(OPENSSL_SHLIB_VERSION);
        // Its own symbols stay its own: the network layer may load the same library by the same
        // name, and then both share it.
        void *handle = ::dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            qWarning().noquote() << "TlsLibrary: cannot load" << name << ":" << ::dlerror();
            return nullptr;
        }
        auto *library = new TlsLibrary;
        bool complete = true;
// A missing function doesn't stop the lookups, so the log names all that are absent in one run.
#define FERROW_TLS_RESOLVE(function)                                                                                   \
    library->function = reinterpret_cast<decltype(library->function)>(::dlsym(handle, #function));                     \
    if (!library->function) {                                                                                          \
        qWarning().noquote() << "TlsLibrary:" << name << "has no" << #function;                                        \
        complete = false;                                                                                              \
    }
        // The BIO, ERR and X509 functions live in libcrypto; dlsym finds them through this handle
        // because it also searches the libraries that libssl depends on.
        FERROW_TLS_FUNCTIONS(FERROW_TLS_RESOLVE)
#undef FERROW_TLS_RESOLVE
        if (complete)
            return library;
        delete library;
        return nullptr;
    }();
    return loaded;
}
