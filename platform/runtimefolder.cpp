#include "platform/runtimefolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

#include <sys/stat.h>

namespace {
// Creates the missing levels of the folder readable by the user alone, as the cache folder's
// own rule asks; levels that exist are left as they are.
void makePrivatePath(const QString &path)
{
    QString built;
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        built += QLatin1Char('/') + part;
        ::mkdir(QFile::encodeName(built).constData(), 0700);
    }
}
} // namespace

QString RuntimeFolder::fallbackFolder(const QString &key)
{
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    makePrivatePath(cache);
    QString host = QSysInfo::machineHostName();
    host.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    return QStringLiteral("%1/%2-%3").arg(cache, key, host.isEmpty() ? QStringLiteral("localhost") : host);
}
