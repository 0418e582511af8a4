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
// count follows with the source's first line after the period, or at summarise().
//
// Only `maximumSources` sources are told apart in one period: a new one takes the place of the
// one seen least recently, whose count of lines held back joins that of the others let go (the
// count line says how many sources they were). Sources are named from outside (a page's origin)
// and can be made up on the spot, so places alone bound nothing: all sources together write at
// most as many lines in one period as `maximumSources` and one more would, and past that every
// source's lines are counted. Usable from any thread.
class LogBudget
{
public:
    static constexpr int DefaultMaximumSources = 16;

    // `owner` begins the budget's own lines, as the owner's own lines begin. A period of 0 or
    // less never ends. `unit` names what is counted in those lines, when it is not a line each
    // (a transaction with all its lines). All sources together write `linesPerPeriod` in one
    // period; 0 or less: as many as `maximumSources` and one more would.
    LogBudget(const QString &owner, int linesPerSource, int periodMs = 0, int maximumSources = DefaultMaximumSources,
              const QString &unit = QStringLiteral("lines"), int linesPerPeriod = 0);
    LogBudget(const LogBudget &) = delete;
    LogBudget &operator=(const LogBudget &) = delete;

    // Whether the source may write one more now; counts it either way. What is refused is
    // counted with the `lines` it holds, when it is more than a line (a transaction's).
    bool allows(const QString &source = QString(), qint64 lines = 0);
    // Counts one held back without asking for room: work held back whose end did not call for
    // its lines (a transaction that succeeded), with the lines it had.
    void holdBack(const QString &source, qint64 lines);
    // For work whose worth shows only at its end (a transaction logged as it runs, which counts
    // only when it fails): takes one of the source's place ahead, when there is room, until
    // settle() says whether it was used. Taken ones outlast the period they were taken in.
    bool reserve(const QString &source);
    void settle(const QString &source, bool used);
    // Writes one line per source whose lines were held back, with their count, and starts
    // every source afresh.
    void summarise();

    // A text from outside as a line quotes it: its first `chars` characters, and its length
    // when it was longer.
    static QString clipped(const QString &text, int chars);

    int linesPerSource() const { return m_linesPerSource; }
    int linesPerPeriod() const { return m_linesPerPeriod; }
    // Tests shorten the period.
    void setPeriodMs(int periodMs);

private:
    struct Place
    {
        int written = 0;
        qint64 heldBack = 0;
        qint64 heldLines = 0;
        quint64 lastSeen = 0;
        bool told = false;
    };

    // The source's place, taking the one of the source seen least recently when all are taken.
    Place &placeLocked(const QString &key);
    // Whether `key`'s place and the period both have room for one more, counting reservations.
    bool hasRoomLocked(const Place &place, const QString &key) const;
    // Starts every source afresh once the period is over; the lines to write then.
    QStringList rollLocked();
    // What the budget has to write, built under the lock and written after it: writing a line
    // may lead back here through a log writer.
    QStringList summariseLocked();
    QString countLine(qint64 units, qint64 lines, const QString &from) const;
    QString describe(const QString &source) const;
    void hold(Place &place, const QString &key, qint64 lines, QStringList *said);
    static void write(const QStringList &lines);

    const QString m_owner;
    const QString m_unit;
    const int m_linesPerSource;
    const int m_maximumSources;
    const int m_linesPerPeriod;
    QMutex m_mutex;
    int m_periodMs;
    QElapsedTimer m_periodStarted;
    QHash<QString, Place> m_places;
    quint64 m_seen = 0;
    // Written in this period by every source.
    int m_written = 0;
    bool m_toldPeriodFull = false;
    // Held back by the sources let go in this period.
    int m_letGoSources = 0;
    qint64 m_letGoHeldBack = 0;
    qint64 m_letGoLines = 0;
    // Taken ahead and not yet settled, by source and in all.
    QHash<QString, int> m_reserved;
    int m_reservedInAll = 0;
};
