#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace TestFiles {

// The whole file, or an empty array when it cannot be read (a missing file reads as empty).
QByteArray readFile(const QString &path);

// A file of `size` bytes whose modification time is `modified`; fails the running test when the
// file cannot be made or dated.
void makeFile(const QString &path, qint64 size, const QDateTime &modified);

} // namespace TestFiles
