/*
 * Turns name and body pairs into package entries, lets ScriptPackageWorker serialise them and
 * writes the resulting bytes to disk.
 */
#include "tests/support/scriptpackagefile.h"

#include "scripting/scriptpackageworker.h"

#include <QFile>

QByteArray ScriptPackageFile::packageOf(const QList<QPair<QString, QByteArray>> &scripts)
{
    QList<ScriptPackageWorker::Entry> entries;
    for (const auto &script : scripts)
        entries.append({script.first, QStringLiteral("1.0"), script.second, false});
    return ScriptPackageWorker::packageBytes(entries);
}

bool ScriptPackageFile::write(const QString &path, const QList<QPair<QString, QByteArray>> &scripts)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = packageOf(scripts);
    // A short write counts as failure, and flush() brings out errors that QFile's buffer could
    // hold back.
    return file.write(bytes) == bytes.size() && file.flush();
}
