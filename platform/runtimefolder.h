#pragma once

#include <QString>

// Where a per-user program keeps what lives only while it runs (a lock, a local socket) when the
// session gives it no runtime folder (no XDG_RUNTIME_DIR: a start over ssh, from cron, after su).
// The shared temporary folder will not do: anyone may create a name there first and so hold the
// program off. A folder in the user's own cache folder cannot be taken that way.
class RuntimeFolder
{
public:
    // "<cache folder>/<key>-<host name>", the cache folder (XDG_CACHE_HOME, else ~/.cache) made
    // private (0700) when it has to be created; the folder itself is left to the caller, who
    // makes it and checks that it is its own. The host name keeps two machines that share a home
    // from taking each other's lock for a running instance.
    static QString fallbackFolder(const QString &key);
};
