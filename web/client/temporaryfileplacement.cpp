#include "web/client/temporaryfileplacement.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRunnable>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
TemporaryFilePlacement::Outcome moveIntoPlace(const QByteArray &part, const QByteArray &to, unsigned mode)
{
    TemporaryFilePlacement::Outcome outcome;
    if (::chmod(part.constData(), mode) != 0)
        outcome.modeError = errno;
    if (std::rename(part.constData(), to.constData()) != 0) {
        outcome.renameError = errno;
        ::unlink(part.constData());
    }
    return outcome;
}

// The caller hears of its file first: the placing thread's start is no part of the transfer, and
// waits for the turn after the caller's.
void closeOnPlacingThread(int descriptor)
{
    if (descriptor < 0)
        return;
    QTimer::singleShot(0, [descriptor] {
        TemporaryFilePlacement::pool()->start(QRunnable::create([descriptor] { ::close(descriptor); }));
    });
}

// One thread: the files go in place in the order they were given.
struct PlacementPool : QThreadPool
{
    PlacementPool() { setMaxThreadCount(1); }
};
} // namespace

QThreadPool *TemporaryFilePlacement::pool()
{
    static PlacementPool pool;
    return &pool;
}

void TemporaryFilePlacement::place(std::unique_ptr<QTemporaryFile> file, const QString &target, unsigned mode,
                                   QObject *context, std::function<void(const Outcome &)> done)
{
    const QByteArray to = QFile::encodeName(target);
    struct stat existing;
    bool taken = !(::lstat(to.constData(), &existing) != 0 && errno == ENOENT);
    // The last writer's close of a file just written is where the file system lets go of what it
    // kept for the file's growth (ext4: 11 ms for 256 MiB): a second descriptor, closed on the
    // placing thread once the object's own is, makes that close the thread's. A duplicate of the
    // object's own while it is open, else a second writer's. Closed on exec, so that no child
    // process started meanwhile holds the file.
    int held = file->isOpen() ? ::fcntl(file->handle(), F_DUPFD_CLOEXEC, 0) : -1;
    if (!taken && held >= 0) {
        // Nothing has the target's name: the file takes it by a link of its descriptor, without
        // a name of its own first (an unnamed file's would cost a link and a rename more).
        Outcome outcome;
        if (::fchmod(held, mode) != 0)
            outcome.modeError = errno;
        const QByteArray descriptor = "/proc/self/fd/" + QByteArray::number(held);
        if (::linkat(AT_FDCWD, descriptor.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0) {
            // An unnamed file only closes; a named one loses its own name, the target keeps it.
            file.reset();
            done(outcome);
            closeOnPlacingThread(held);
            return;
        }
        // Taken meanwhile, or a file system without links: the file is named and renamed.
        taken = taken || errno == EEXIST;
    }
    const QByteArray part = QFile::encodeName(file->fileName());
    if (held < 0)
        held = ::open(part.constData(), O_WRONLY | O_CLOEXEC);
    file->setAutoRemove(false);
    file.reset();
    if (!taken) {
        done(moveIntoPlace(part, to, mode));
        closeOnPlacingThread(held);
        return;
    }
    const QPointer<QObject> receiver(context);
    pool()->start(QRunnable::create([part, to, mode, held, receiver, done] {
        const Outcome outcome = moveIntoPlace(part, to, mode);
        if (held >= 0)
            ::close(held);
        // None at the program's very end, when the pool's last files go.
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application,
                [receiver, done, outcome] {
                    if (receiver)
                        done(outcome);
                },
                Qt::QueuedConnection);
    }));
}
