#pragma once

// How long the suite waits for something that is bound to happen. A limit on such a wait is there
// only so that a fault ends the test rather than hanging it; on a loaded machine (builds running
// beside the suite) the awaited event comes later, so every limit is stretched by one factor,
// FERROW_TEST_TIME_FACTOR (a positive number, 1 when unset; scripts/test.sh sets it from the
// machine's load). Waits that make sure something does not happen stay as they are: stretching
// them would only cost time.

#include <QtTest>

namespace TestTime {
// The factor, read once.
double factor();
// A limit of the given milliseconds on a quiet machine, stretched by the factor.
int ms(int milliseconds);
} // namespace TestTime

// QtTest's QTRY_* macros wait as before, their limit (5 s unless given) stretched by the factor.
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                                                                       \
    const int qt_test_step = (timeout) < 350 ? (timeout) / 7 + 1 : 50;                                                 \
    const int qt_test_timeoutValue = TestTime::ms(timeout);                                                            \
    {                                                                                                                  \
        QTRY_LOOP_IMPL((expr), qt_test_timeoutValue, qt_test_step);                                                    \
    }                                                                                                                  \
    QTRY_TIMEOUT_DEBUG_IMPL((expr), qt_test_timeoutValue, qt_test_step)
