/*
 * Keeps a stack of open log scopes for each thread, whose top tells the log store whether to hold
 * a line back and in which buffer. Plain scopes push and pop in strict nesting. Carried ones are
 * pushed and removed around a signal's slots, and are found by their address because they may
 * close out of order.
 */
#include "core/logscope.h"

#include "core/logbuffer.h"

#include <atomic>
#include <vector>

namespace {
struct Open
{
    std::shared_ptr<LogBuffer> buffer; // null: quiet
    const void *carried;               // the carried scope that opened it, or null
};
// The scopes open on this thread, innermost last.
thread_local std::vector<Open> t_open;
std::atomic<qint64> s_heldBack{0};
} // namespace

LogScope::LogScope(bool quiet) : m_open(quiet)
{
    if (m_open)
        t_open.push_back(Open{nullptr, nullptr});
}

LogScope::LogScope(std::shared_ptr<LogBuffer> buffer) : m_open(buffer != nullptr)
{
    if (m_open)
        t_open.push_back(Open{std::move(buffer), nullptr});
}

LogScope::~LogScope()
{
    if (m_open && !t_open.empty())
        t_open.pop_back();
}

bool LogScope::isQuiet()
{
    return !t_open.empty();
}

LogBuffer *LogScope::buffer()
{
    return t_open.empty() ? nullptr : t_open.back().buffer.get();
}

qint64 LogScope::heldBackLines()
{
    return s_heldBack.load();
}

void LogScope::countHeldBack(qint64 lines)
{
    s_heldBack += lines;
}

std::shared_ptr<LogScope::Carried> LogScope::current()
{
    if (t_open.empty())
        return nullptr;
    auto carried = std::make_shared<Carried>();
    carried->buffer = t_open.back().buffer;
    return carried;
}

void LogScope::enter(Carried *carried)
{
    // A signal emitted again from within its own slots finds the scope open and adds no second
    // entry.
    if (carried->open)
        return;
    carried->open = true;
    t_open.push_back(Open{carried->buffer, carried});
}

void LogScope::leave(Carried *carried)
{
    // Both the last slot and the sender's destruction call this; whichever comes second does
    // nothing.
    if (!carried->open)
        return;
    carried->open = false;
    // Its own entry, wherever a slot between left the stack.
    for (auto it = t_open.end(); it != t_open.begin();) {
        --it;
        if (it->carried == carried) {
            t_open.erase(it);
            return;
        }
    }
}
