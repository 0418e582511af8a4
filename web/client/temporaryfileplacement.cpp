#include "web/client/temporaryfileplacement.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRunnable>
#include <QTemporaryFile>
#include <QThreadPool>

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
    const QByteArray part = QFile::encodeName(file->fileName());
    // The last writer's close of a file just written is where the file system lets go of what it
    // kept for the file's growth (ext4: 11 ms for 256 MiB): a second writer's descriptor, closed
    // on the placing thread once the object's own is, makes that close the thread's. (The
    // object's own descriptor is out of reach once the object is closed.) Closed on exec, so
    // that no child process started meanwhile holds the file.
    const int held = ::open(part.constData(), O_WRONLY | O_CLOEXEC);
    file->setAutoRemove(false);
    file.reset();
    const QByteArray to = QFile::encodeName(target);
    struct stat existing;
    if (::lstat(to.constData(), &existing) != 0 && errno == ENOENT) {
        // The caller hears of it first; the close is the placing thread's chore.
        done(moveIntoPlace(part, to, mode));
        if (held >= 0)
            pool()->start(QRunnable::create([held] { ::close(held); }));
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
