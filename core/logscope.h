#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>

class LogBuffer;

// Lines logged on behalf of work that a log budget turned away or holds back. While a scope is
// open on a thread, the debug, info and warning lines that thread logs go where the innermost
// scope says: a quiet scope counts them, not kept; a holding scope keeps them in its LogBuffer
// until the work's end decides whether they are written (a page's transaction past its budget is
// written only when it fails). Critical and fatal lines are always written at once.
//
// A scope is bound to the thread and to the stretch of code it encloses. Work that the scope's
// part leaves to be finished later (the reply to a request it made) takes the scope along with
// carryOver(). A scope that runs a nested event loop extends to what that loop runs: none of the
// work run in one does so.
class LogScope
{
public:
    // A quiet scope when `quiet`, else none.
    explicit LogScope(bool quiet);
    // A holding scope into `buffer`, else none when it is null.
    explicit LogScope(std::shared_ptr<LogBuffer> buffer);
    ~LogScope();
    LogScope(const LogScope &) = delete;
    LogScope &operator=(const LogScope &) = delete;

    // Whether what this thread logs now is held back, counted or kept in a buffer.
    static bool isQuiet();
    // The buffer of the innermost scope when it holds; null when it counts or there is none.
    static LogBuffer *buffer();
    // Lines held back and not kept so far, on every thread.
    static qint64 heldBackLines();
    // Counts lines held back and not kept.
    static void countHeldBack(qint64 lines = 1);

    // When called in a scope, the slots that `connectSlots` connects to `signal` of `sender` run
    // in that scope each time it is emitted; otherwise just calls `connectSlots`. The scope opens
    // in a slot connected before theirs and closes in one connected after them, or when the
    // sender goes while they run.
    template<typename Sender, typename Signal>
    static void carryOver(Sender *sender, Signal signal, const std::function<void()> &connectSlots)
    {
        const std::shared_ptr<Carried> carried = current();
        if (!carried) {
            connectSlots();
            return;
        }
        QObject::connect(sender, signal, sender, [carried] { enter(carried.get()); });
        connectSlots();
        QObject::connect(sender, signal, sender, [carried] { leave(carried.get()); });
        QObject::connect(sender, &QObject::destroyed, [carried] { leave(carried.get()); });
    }

private:
    // One scope taken along: opens once however often its first slot runs, closes once.
    struct Carried
    {
        std::shared_ptr<LogBuffer> buffer; // null: a quiet scope
        bool open = false;
    };
    static std::shared_ptr<Carried> current();
    static void enter(Carried *carried);
    static void leave(Carried *carried);

    bool m_open = false;
};
