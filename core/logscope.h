#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>

// Lines logged on behalf of work that a log budget turned away. While a quiet scope is open on a
// thread, the debug, info and warning lines that thread logs are counted, not kept; critical and
// fatal lines always are. A page that starts thousands of transactions has the first few logged
// in full, which is what it takes to tell why one fails, and the rest counted, so that it cannot
// roll the history before it out of the kept log files.
//
// A scope is bound to the thread and to the stretch of code it encloses. Work that the quiet part
// leaves to be finished later (the reply to a request it made) takes the scope along with
// carryOver(). A quiet scope that runs a nested event loop makes what that loop runs quiet too:
// none of the work run in one does so.
class LogScope
{
public:
    explicit LogScope(bool quiet);
    ~LogScope();
    LogScope(const LogScope &) = delete;
    LogScope &operator=(const LogScope &) = delete;

    // Whether what this thread logs now is held back.
    static bool isQuiet();
    // Lines held back so far, on every thread.
    static qint64 heldBackLines();
    // Counts one line held back.
    static void countHeldBack();

    // When called in a quiet scope, the slots that `connectSlots` connects to `signal` of `sender`
    // run quiet each time it is emitted; otherwise just calls `connectSlots`. The scope opens in
    // a slot connected before theirs and closes in one connected after them, or when the sender
    // goes while they run.
    template<typename Sender, typename Signal>
    static void carryOver(Sender *sender, Signal signal, const std::function<void()> &connectSlots)
    {
        if (!isQuiet()) {
            connectSlots();
            return;
        }
        const auto open = std::make_shared<bool>(false);
        QObject::connect(sender, signal, sender, [open] { enter(open.get()); });
        connectSlots();
        QObject::connect(sender, signal, sender, [open] { leave(open.get()); });
        QObject::connect(sender, &QObject::destroyed, [open] { leave(open.get()); });
    }

private:
    // A carried scope: opens once however often its first slot runs, closes once.
    static void enter(bool *open);
    static void leave(bool *open);

    const bool m_quiet;
};
