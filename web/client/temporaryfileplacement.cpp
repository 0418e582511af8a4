#include "web/client/temporaryfileplacement.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRunnable>
#include <QTemporaryFile>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>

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

void TemporaryFilePlacement::place(QTemporaryFile *file, const QString &target, unsigned mode, QObject *context,
                                   std::function<void(const Outcome &)> done)
{
    const QByteArray part = QFile::encodeName(file->fileName());
    // Closed here, still under its name: no blocks are freed by it.
    file->close();
    file->setAutoRemove(false);
    const QByteArray to = QFile::encodeName(target);
    struct stat existing;
    if (::lstat(to.constData(), &existing) != 0 && errno == ENOENT) {
        done(moveIntoPlace(part, to, mode));
        return;
    }
    const QPointer<QObject> receiver(context);
    pool()->start(QRunnable::create([part, to, mode, receiver, done] {
        const Outcome outcome = moveIntoPlace(part, to, mode);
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
