/*
 * Fills the @ESN@ and @DESCRIPTION@ placeholders of the script with the UTF-8 text given,
 * unescaped, and aborts the test program when the script cannot be opened.
 */
#include "tests/support/firstscanagent.h"

#include <QFile>

QByteArray FirstScanAgent::script(const QString &esn, const QString &description)
{
    QFile file(qEnvironmentVariable("FERROW_SOURCE_DIR") + QStringLiteral("/tools/handheldagent/firstscanagent.js"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the first-scan agent script %s", qPrintable(file.fileName()));
    return file.readAll().replace("@ESN@", esn.toUtf8()).replace("@DESCRIPTION@", description.toUtf8());
}
