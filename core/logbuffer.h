#pragma once

#include "core/logitem.h"

#include <QList>

// The lines of one piece of work held back until its end decides whether they are written: a
// page's transaction past its log budget is written only when it fails. Bounded in lines and in
// bytes: past either the oldest go, since the lines that tell why work failed are its last. Used
// on the thread that runs the work.
class LogBuffer
{
public:
    // A failing transaction writes some ten lines, a whole one some hundred; a firmware load
    // that retries may write thousands, of which the last few hundred tell what went wrong.
    static constexpr int DefaultMaximumLines = 400;
    static constexpr qint64 DefaultMaximumBytes = 128 * 1024;

    explicit LogBuffer(int maximumLines = DefaultMaximumLines, qint64 maximumBytes = DefaultMaximumBytes);
    LogBuffer(const LogBuffer &) = delete;
    LogBuffer &operator=(const LogBuffer &) = delete;

    // Holds the line; false once the buffer is closed, when the line is not kept.
    bool hold(const LogItem &item);
    // Hands over the lines held, oldest first, and holds none from then on.
    QList<LogItem> close();
    bool isClosed() const { return m_closed; }
    // Every line given before the buffer was closed, kept or not.
    qint64 lines() const { return m_lines; }
    // Of those, the oldest that the bounds let go.
    qint64 dropped() const { return m_dropped; }

private:
    const int m_maximumLines;
    const qint64 m_maximumBytes;
    // Consumed from the front by an index, so that letting the oldest go costs nothing per line.
    QList<LogItem> m_items;
    int m_first = 0;
    qint64 m_bytes = 0;
    qint64 m_lines = 0;
    qint64 m_dropped = 0;
    bool m_closed = false;
};
