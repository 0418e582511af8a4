#pragma once

// Every test process runs in a fresh temporary home: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, XDG_RUNTIME_DIR (0700) and TMPDIR all point inside it, set before the
// application object exists, so no test reads or writes a real user's settings and tests run
// in parallel without colliding.

#include <QApplication>
#include <QtTest>

#include "tests/support/testtime.h"

namespace TestHome {
// Creates the temporary home and sets the environment. Returns its path.
QString setUp();
// The path set up for this process.
QString path();
// Removes the home unless FERROW_KEEP_TEST_HOME is set.
void tearDown();
}

// `Prepare` runs first, before the home exists (a test that re-executes itself somewhere else
// does it there).
#define FERROW_TEST_MAIN_PREPARED(TestObject, Prepare)                                                                 \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        Prepare;                                                                                                       \
        TestHome::setUp();                                                                                             \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        int status;                                                                                                    \
        {                                                                                                              \
            TestObject tc;                                                                                             \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            status = QTest::qExec(&tc, argc, argv);                                                                    \
        }                                                                                                              \
        TestHome::tearDown();                                                                                          \
        return status;                                                                                                 \
    }

#define FERROW_TEST_MAIN(TestObject) FERROW_TEST_MAIN_PREPARED(TestObject, (void)0)
