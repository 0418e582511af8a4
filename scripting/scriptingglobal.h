#pragma once

#include <QtGlobal>

// The scripting runtime is a shared library built with hidden symbols; only the classes marked
// with this macro make up its interface to the program.
#if defined(FERROW_SCRIPTING_LIBRARY)
#define FERROW_SCRIPTING_EXPORT Q_DECL_EXPORT
#else
#define FERROW_SCRIPTING_EXPORT Q_DECL_IMPORT
#endif
