#pragma once

#include <QString>

#include <cstdio>

// A line of a benchmark's figures, on standard output at once: a run is followed as it goes, and
// what it printed stays when it is ended part way.
inline void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}
