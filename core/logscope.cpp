#include "core/logscope.h"

#include <atomic>

namespace {
// How many quiet scopes are open on this thread.
thread_local int t_quietDepth = 0;
std::atomic<qint64> s_heldBack{0};
} // namespace

LogScope::LogScope(bool quiet) : m_quiet(quiet)
{
    if (m_quiet)
        ++t_quietDepth;
}

LogScope::~LogScope()
{
    if (m_quiet)
        --t_quietDepth;
}

bool LogScope::isQuiet()
{
    return t_quietDepth > 0;
}

qint64 LogScope::heldBackLines()
{
    return s_heldBack.load();
}

void LogScope::countHeldBack()
{
    ++s_heldBack;
}

void LogScope::enter(bool *open)
{
    if (*open)
        return;
    *open = true;
    ++t_quietDepth;
}

void LogScope::leave(bool *open)
{
    if (!*open)
        return;
    *open = false;
    --t_quietDepth;
}
