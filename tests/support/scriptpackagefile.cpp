#include "tests/support/scriptpackagefile.h"

#include <QDataStream>
#include <QFile>

QByteArray ScriptPackageFile::packageOf(const QList<QPair<QString, QByteArray>> &scripts)
{
    QByteArray raw;
    QDataStream stream(&raw, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_6);
    stream << qint32(scripts.size());
    for (const auto &script : scripts)
        stream << script.first << QStringLiteral("1.0") << qCompress(script.second);
    return qCompress(raw);
}

bool ScriptPackageFile::write(const QString &path, const QList<QPair<QString, QByteArray>> &scripts)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = packageOf(scripts);
    return file.write(bytes) == bytes.size() && file.flush();
}
