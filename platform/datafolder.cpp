#include "platform/datafolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {
// Every folder the program makes holds the user's rounds, settings and log (each posted field):
// readable by the user alone, whatever the umask.
constexpr mode_t PrivateFolderMode = 0700;

// A partial file of an interrupted receive or download: hidden, named after its target and a
// random part of six letters and digits (QTemporaryFile's "XXXXXX").
const QRegularExpression PartialFileName(QStringLiteral("^\\..+\\.[A-Za-z0-9]{6}\\.part$"));

// The first level of every sandbox asked for in this run (the log writer asks from its own thread).
QMutex s_sandboxMutex;
QSet<QString> s_sandboxNames;

// Creates the folder with its missing parents. On failure logs the folder that could not be
// made and the system's reason (mkpath only says that something failed, and the next file
// operation then blames "No such file or directory" on some file inside it).
bool makeFolder(const QString &path, const char *what)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QString built;
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        built += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(built);
        if (::mkdir(name.constData(), PrivateFolderMode) == 0)
            continue;
        const int error = errno;
        struct stat info;
        if (error == EEXIST && ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        const QString reason = error == EEXIST ? QStringLiteral("a file of that name is in the way")
                                               : QString::fromLocal8Bit(std::strerror(error));
        qWarning().noquote() << QStringLiteral("DataFolder: could not create the %1 %2: %3 (at %4)")
                                    .arg(QLatin1String(what), clean, reason, built);
        return false;
    }
    return true;
}
} // namespace

QString DataFolder::appDataFolder()
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (path.isEmpty()) {
        path = QDir::homePath() + QStringLiteral("/.") + QCoreApplication::organizationName()
            + QCoreApplication::applicationName();
    }
    if (!QFileInfo::exists(path)) {
        qDebug() << "FerrowApplication::appDataFolder: creating app data folder:" << path;
        makeFolder(path, "data folder");
    }
    return path;
}

QString DataFolder::esnDataFolder(const QString &esn)
{
    const QString key = normalizedEsn(esn);
    if (!isUsableEsn(key)) {
        qWarning() << "FerrowApplication::esnDataFolder: refusing a device data folder for esn:" << esn;
        return QString();
    }
    const QString path = appDataFolder() + QLatin1Char('/') + key;
    if (!QFileInfo::exists(path)) {
        qDebug() << "FerrowApplication::esnDataFolder: creating device data folder:" << key << path;
        makeFolder(path, "device data folder");
    }
    return path;
}

QString DataFolder::sandboxFolder(const QString &name)
{
    if (!isUsableSandboxName(name)) {
        qWarning() << "FerrowApplication::sandboxFolder: refusing sandbox name:" << name;
        return QString();
    }
    {
        QMutexLocker lock(&s_sandboxMutex);
        s_sandboxNames.insert(QDir::cleanPath(name).section(QLatin1Char('/'), 0, 0));
    }
    // Joined as text: QDir takes a name that starts with ":" for a path in the program's
    // compiled-in resources and would leave the data folder for it.
    const QString path = QDir::cleanPath(appDataFolder() + QLatin1Char('/') + name);
    if (!QFileInfo::exists(path)) {
        qDebug() << "FerrowApplication::sandboxFolder: creating sandbox folder:" << name;
        makeFolder(path, "sandbox folder");
    }
    // The path is returned even when the folder could not be made: the caller's own file
    // operation then reports the failure, and nothing lands one level up by mistake.
    return path;
}

int DataFolder::removePartialFiles()
{
    // Only at start, while no receive or download of this program runs: a partial file then
    // belongs to a run that was killed before it could remove it.
    const QString dataPath = appDataFolder();
    int removed = 0;
    const QStringList folders = QDir(dataPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : folders) {
        // Joined as text, as sandboxes are: a device named ":x" is no path in the resources.
        const QString folder = dataPath + QLatin1Char('/') + name;
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &file : files) {
            if (!PartialFileName.match(file).hasMatch())
                continue;
            const QString path = folder + QLatin1Char('/') + file;
            if (QFile::remove(path)) {
                qDebug() << "DataFolder: removed a partial file left by an earlier run:" << path;
                ++removed;
            } else {
                qWarning() << "DataFolder: could not remove a partial file left by an earlier run:" << path;
            }
        }
    }
    return removed;
}

QString DataFolder::normalizedEsn(const QString &esn)
{
    QString key = esn.trimmed();
    key.remove(QLatin1Char('\r'));
    key.remove(QLatin1Char('\n'));
    return key;
}

bool DataFolder::isUsableEsn(const QString &normalizedEsn)
{
    // A device's folder is one name inside the data folder, held to the rule of any file name,
    // and never one the program keeps for itself: a device named "Logging" would write its files
    // over the log. Compared without case, so a case-blind file system is no way round it.
    if (!isUsableFileName(normalizedEsn))
        return false;
    for (const QString &reserved : reservedFolderNames()) {
        if (normalizedEsn.compare(reserved, Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

QStringList DataFolder::reservedFolderNames()
{
    // "Logging": the log writer's sandbox; "sim": the discovery list the script package reads;
    // and any other sandbox asked for since the start.
    QStringList names{QStringLiteral("Logging"), QStringLiteral("sim")};
    QMutexLocker lock(&s_sandboxMutex);
    for (const QString &name : qAsConst(s_sandboxNames)) {
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

bool DataFolder::isInDeviceFolder(const QString &path)
{
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return false;
    const QString dataFolder = QFileInfo(appDataFolder()).canonicalFilePath();
    const QFileInfo folder(QFileInfo(canonical).absolutePath());
    return !dataFolder.isEmpty() && folder.absolutePath() == dataFolder && isUsableEsn(folder.fileName());
}

unsigned DataFolder::modeForReplacingFile(const QString &target)
{
    struct stat existing;
    if (::stat(QFile::encodeName(target).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 07777;
    // umask can only be read by setting it; put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool DataFolder::isUsableFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    return !hasControlCharacter(name);
}

bool DataFolder::isUsableSandboxName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || hasControlCharacter(name))
        return false;
    // "." (or "./", "a/..") names the data folder itself, which no sandbox may be.
    if (QDir::cleanPath(name) == QLatin1String("."))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool DataFolder::hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}
