/*
 * Reads files and creates dated ones for tests.
 */
#include "tests/support/testfiles.h"

#include <QFile>
#include <QTest>

namespace TestFiles {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void makeFile(const QString &path, qint64 size, const QDateTime &modified)
{
    QFile file(path);
    // QVERIFY returns from makeFile alone, so the caller goes on running after a failure.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.resize(size));
    file.close();
    // setFileTime() needs an open file; ReadWrite without Truncate keeps the size just set.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
}

} // namespace TestFiles
