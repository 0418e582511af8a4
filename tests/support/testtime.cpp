/*
 * Stretches test time limits by a factor taken from the environment.
 */
#include "tests/support/testtime.h"

#include <QtGlobal>

#include <cmath>
#include <cstdio>
#include <limits>

double TestTime::factor()
{
    // Computed at the first call, so later changes to the variable have no effect and the warning
    // appears once.
    static const double value = [] {
        const QByteArray text = qgetenv("FERROW_TEST_TIME_FACTOR").trimmed();
        if (text.isEmpty())
            return 1.0;
        bool ok = false;
        const double parsed = text.toDouble(&ok);
        if (!ok || !std::isfinite(parsed) || parsed <= 0) {
            std::fprintf(stderr, "FERROW_TEST_TIME_FACTOR=%s is no positive number; waits use 1\n", text.constData());
            return 1.0;
        }
        return parsed;
    }();
    return value;
}

int TestTime::ms(int milliseconds)
{
    const double stretched = std::ceil(milliseconds * factor());
    // Compared as double first, since casting an out-of-range double to int is undefined; 1000 ms
    // at factor 1.5 gives 1500.
    return stretched >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(stretched);
}
