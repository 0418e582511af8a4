/*
 * Creates a unique directory, points the home, XDG and TMPDIR variables into it and remembers its
 * path. setUp() has to run first: until then path() is empty and tearDown() does nothing.
 */
#include "tests/support/testmain.h"

#include <QDir>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString s_home;
}

QString TestHome::setUp()
{
    // Read before the loop below redirects TMPDIR into the new home.
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ferrow-test-XXXXXX";
    // mkdtemp() fills in the trailing X characters in place, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    const std::string home(buffer.data());
    const char *dirs[][2] = {
        {"XDG_CONFIG_HOME", "/config"},  {"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/cache"},
        {"XDG_RUNTIME_DIR", "/runtime"}, {"TMPDIR", "/tmp"},
    };
    setenv("HOME", home.c_str(), 1);
    for (auto &dir : dirs) {
        const std::string path = home + dir[1];
        mkdir(path.c_str(), 0700);
        setenv(dir[0], path.c_str(), 1);
    }
    s_home = QString::fromStdString(home);
    return s_home;
}

QString TestHome::path()
{
    return s_home;
}

void TestHome::tearDown()
{
    if (s_home.isEmpty() || qEnvironmentVariableIsSet("FERROW_KEEP_TEST_HOME"))
        return;
    QDir(s_home).removeRecursively();
}
