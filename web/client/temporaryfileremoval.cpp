#include "web/client/temporaryfileremoval.h"

#include <QFile>
#include <QRunnable>
#include <QThreadPool>

#include <fcntl.h>
#include <unistd.h>

namespace {
// One thread: the files go in the order they were given.
struct RemovalPool : QThreadPool
{
    RemovalPool() { setMaxThreadCount(1); }
};
} // namespace

QThreadPool *TemporaryFileRemoval::pool()
{
    static RemovalPool pool;
    return &pool;
}

void TemporaryFileRemoval::discard(std::unique_ptr<QTemporaryFile> file)
{
    if (!file || !file->autoRemove() || file->fileName().isEmpty())
        return;
    const QByteArray name = QFile::encodeName(file->fileName());
    // A second descriptor keeps the file open past the object's own close, so the last close,
    // the one that frees the blocks, happens on the removal thread after the unlink. It is closed
    // on exec: a child process started meanwhile would otherwise keep the blocks for its life.
    const int held = file->isOpen() ? ::fcntl(file->handle(), F_DUPFD_CLOEXEC, 0) : -1;
    file->setAutoRemove(false);
    file.reset();
    pool()->start(QRunnable::create([name, held] {
        ::unlink(name.constData());
        if (held >= 0)
            ::close(held);
    }));
}
