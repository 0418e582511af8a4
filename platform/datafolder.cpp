#include "platform/datafolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>

QString DataFolder::appDataFolder()
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (path.isEmpty()) {
        path = QDir::homePath() + QStringLiteral("/.") + QCoreApplication::organizationName()
            + QCoreApplication::applicationName();
    }
    if (!QFileInfo::exists(path)) {
        qDebug() << "FerrowApplication::appDataFolder: creating app data folder:" << path;
        QDir().mkpath(path);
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
        QDir().mkpath(path);
    }
    return path;
}

QString DataFolder::sandboxFolder(const QString &name)
{
    if (!isUsableSandboxName(name)) {
        qWarning() << "FerrowApplication::sandboxFolder: refusing sandbox name:" << name;
        return QString();
    }
    QDir dir(appDataFolder());
    if (!dir.exists(name)) {
        qDebug() << "FerrowApplication::sandboxFolder: creating sandbox folder:" << name;
        dir.mkpath(name);
    }
    // The path is returned even when the folder could not be made: the caller's own file
    // operation then reports the failure, and nothing lands one level up by mistake.
    return QDir::cleanPath(dir.filePath(name));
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
    if (normalizedEsn.isEmpty() || normalizedEsn == QLatin1String(".") || normalizedEsn == QLatin1String(".."))
        return false;
    if (normalizedEsn.contains(QLatin1Char('/')) || normalizedEsn.contains(QLatin1Char('\\')))
        return false;
    return !hasControlCharacter(normalizedEsn);
}

bool DataFolder::isUsableSandboxName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || hasControlCharacter(name))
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
