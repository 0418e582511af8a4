#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace ScriptPackageFile {

// The bytes of a script package as the program reads it: qCompress of a big-endian Qt 4.6 data
// stream with the entry count, then per script its file name, version "1.0" and compressed body.
QByteArray packageOf(const QList<QPair<QString, QByteArray>> &scripts);

// Writes such a package to `path`; false when the file cannot be written.
bool write(const QString &path, const QList<QPair<QString, QByteArray>> &scripts);

} // namespace ScriptPackageFile
