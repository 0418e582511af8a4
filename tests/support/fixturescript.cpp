#include "tests/support/fixturescript.h"

#include <QFile>

QByteArray FixtureScript::read(const QString &path)
{
    QFile file(qEnvironmentVariable("FERROW_SOURCE_DIR") + QLatin1Char('/') + path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the fixture script %s", qPrintable(file.fileName()));
    return file.readAll();
}
