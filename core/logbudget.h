#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

// Bounds what one source may write to the log. The kept log is a few files of 512000 bytes: a
// reply of a hundred thousand step parameters, or a page asking for thousands of unknown paths,
// written a line each, would roll the history before them out of it within a second. Each
// source may write `linesPerSource` lines; past that its lines are counted, not written, and
// the budget writes one line with the count in their place.
//
// Without a period the budget lasts as long as its owner (one reply), which writes the count
// with summarise() when it is done. With a period (a long-running server), every source starts
// afresh when the period is over; the first line a source is refused says so at once, and the
// count follows with the source's first line after the period, or at summarise(). Only so many
// sources are told apart in one period: the rest share one budget, so that sources made up on
// the spot cannot multiply it. Usable from any thread.
class LogBudget
{
public:
    static constexpr int DefaultMaximumSources = 16;

    // `owner` begins the budget's own lines, as the owner's own lines begin. A period of 0 or
    // less never ends. `unit` names what is counted in those lines, when it is not a line each
    // (a transaction with all its lines).
    LogBudget(const QString &owner, int linesPerSource, int periodMs = 0, int maximumSources = DefaultMaximumSources,
              const QString &unit = QStringLiteral("lines"));
    LogBudget(const LogBudget &) = delete;
    LogBudget &operator=(const LogBudget &) = delete;

    // Whether the source may write a line now; counts the line either way.
    bool allows(const QString &source = QString());
    // Writes one line per source whose lines were held back, with their count, and starts
    // every source afresh.
    void summarise();

    // A text from outside as a line quotes it: its first `chars` characters, and its length
    // when it was longer.
    static QString clipped(const QString &text, int chars);

    int linesPerSource() const { return m_linesPerSource; }
    // Tests shorten the period.
    void setPeriodMs(int periodMs);

private:
    // What the budget has to write, built under the lock and written after it: writing a line
    // may lead back here through a log writer.
    QStringList summariseLocked();
    QString describe(const QString &source) const;

    const QString m_owner;
    const QString m_unit;
    const int m_linesPerSource;
    const int m_maximumSources;
    QMutex m_mutex;
    int m_periodMs;
    QElapsedTimer m_periodStarted;
    // Lines of each source in this period, written and held back.
    QHash<QString, int> m_lines;
};
