#include "web/client/temporaryfileremoval.h"

#include <QFile>
#include <QRunnable>
#include <QThreadPool>

#include <unistd.h>

namespace {
QThreadPool *makePool()
{
    static QThreadPool pool;
    pool.setMaxThreadCount(1);
    return &pool;
}
} // namespace

QThreadPool *TemporaryFileRemoval::pool()
{
    static QThreadPool *const instance = makePool();
    return instance;
}

void TemporaryFileRemoval::discard(std::unique_ptr<QTemporaryFile> file)
{
    if (!file || !file->autoRemove() || file->fileName().isEmpty())
        return;
    const QByteArray name = QFile::encodeName(file->fileName());
    // A second descriptor keeps the file open past the object's own close, so the last close,
    // the one that frees the blocks, happens on the removal thread after the unlink.
    const int held = file->isOpen() ? ::dup(file->handle()) : -1;
    file->setAutoRemove(false);
    file.reset();
    pool()->start(QRunnable::create([name, held] {
        ::unlink(name.constData());
        if (held >= 0)
            ::close(held);
    }));
}
