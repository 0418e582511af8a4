/*
 * Joins a relative path to FERROW_SOURCE_DIR with a slash and returns the file's bytes unchanged,
 * aborting through qFatal with the full name.
 */
#include "tests/support/fixturescript.h"

#include <QFile>

QString FixtureScript::fileName(const QString &path)
{
    return qEnvironmentVariable("FERROW_SOURCE_DIR") + QLatin1Char('/') + path;
}

QByteArray FixtureScript::read(const QString &path)
{
    QFile file(fileName(path));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the fixture script %s", qPrintable(file.fileName()));
    return file.readAll();
}
