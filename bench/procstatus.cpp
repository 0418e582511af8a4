/*
 * Rereads the kernel's status text on every call and extracts one line's number.
 */
#include "bench/procstatus.h"

#include <QByteArray>
#include <QFile>

qint64 procStatusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // With "VmRSS:" cut off, "  1234 kB" trims to "1234 kB", whose first word gives 1234.
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
