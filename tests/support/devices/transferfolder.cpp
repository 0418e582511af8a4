/*
 * Resolves, writes, reads and lists files inside one temporary folder, with names taken relative
 * to it.
 */
#include "tests/support/devices/transferfolder.h"

#include <QDir>
#include <QFile>
#include <QTest>

QString TransferFolder::path(const QString &name) const
{
    return m_dir.filePath(name);
}

void TransferFolder::writeFile(const QString &name, const QByteArray &content) const
{
    QFile file(path(name));
    // QVERIFY returns from this function only, so the caller runs on after a failed open.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray TransferFolder::readFile(const QString &name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList TransferFolder::partialFiles() const
{
    return QDir(m_dir.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}
