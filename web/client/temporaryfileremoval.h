#pragma once

#include <QTemporaryFile>

#include <memory>

class QThreadPool;

// Drops the temporary files of failed or finished downloads away from the GUI thread. A file
// whose size the server chose can be gigabytes, and the last close of an unlinked file frees its
// blocks in the file system there and then: a few hundred milliseconds for 2 GiB, during which
// no event would be handled.
class TemporaryFileRemoval
{
public:
    // Takes the file, open or closed. One that is no longer to be removed (already renamed into
    // place) is only closed; otherwise it leaves its folder now or shortly, on the removal thread.
    static void discard(std::unique_ptr<QTemporaryFile> file);
    // The one thread that removes the files, in the order they were given. Tests wait for it, or
    // hold it to watch the GUI thread meanwhile.
    static QThreadPool *pool();
};
