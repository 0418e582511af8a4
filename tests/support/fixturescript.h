#pragma once

#include <QByteArray>
#include <QString>

// A script the tests load lies as a .js file in the source tree, so that it reads, diffs and
// lints as the scripts of the package do. Reads the file at `path` below the source folder
// (FERROW_SOURCE_DIR, which CTest sets); a missing file stops the test program.
namespace FixtureScript {
QByteArray read(const QString &path);
// The file's full name, for an engine that loads it as it would a script of the package.
QString fileName(const QString &path);
}
