#pragma once

#include <QFile>
#include <QString>

#include <cstdio>

// A line of a benchmark's figures, on standard output at once: a run is followed as it goes, and
// what it printed stays when it is ended part way.
inline void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// The load average of the last minute, as a figure is measured beside it.
inline QString lastMinuteLoad()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0);
}
