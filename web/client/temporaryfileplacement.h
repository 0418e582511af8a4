#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QTemporaryFile;
class QThreadPool;

// Puts finished temporary files in place of their targets. A rename over an existing file is
// where the file system starts writing the new file out and frees the old one's blocks (ext4:
// 17-22 ms for a 16 MiB file, 110-240 ms for 256 MiB), so that one goes on a thread of its own,
// never the GUI thread. A rename to a name nothing has costs neither, and is made at once: the
// thread's start alone took longer (0.09 ms). Not the removal thread (TemporaryFileRemoval): a
// download need not wait behind the removal of another's gigabytes.
class TemporaryFilePlacement
{
public:
    struct Outcome
    {
        // errno of the rename; 0: the file is in place.
        int renameError = 0;
        // errno of setting the mode; 0: set.
        int modeError = 0;
    };

    // Takes `file`, names it now (an unnamed one gets its name beside the target) and closes it;
    // gives it `mode` and renames it over `target`, or removes it when it cannot: at once when
    // nothing has the target's name, else on the placing thread. Its last close is the placing
    // thread's. `done` runs on the GUI thread with the outcome (before place returns when it was
    // made at once), unless `context` is gone by then.
    static void place(std::unique_ptr<QTemporaryFile> file, const QString &target, unsigned mode, QObject *context,
                      std::function<void(const Outcome &)> done);
    // The one thread that places the files, in the order they were given. Tests hold it to watch
    // the GUI thread meanwhile.
    static QThreadPool *pool();
};
