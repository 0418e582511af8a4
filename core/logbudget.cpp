/*
 * Rations log lines per source and per period, and counts what it refuses. A call that asks for
 * room or reports work takes the mutex, first closes a period that has run out, then finds the
 * source's place under its clipped name and changes the counts. Lines the budget itself has to say
 * are gathered meanwhile and written once the mutex is free. Reservations are kept apart from the
 * places, so that they survive both the end of a period and the loss of a place.
 */
#include "core/logbudget.h"

#include <QMutexLocker>
#include <QtDebug>

#include <algorithm>

namespace {
// A source's name comes from outside (a page's origin): a line quotes at most this much of it.
const int SourceChars = 200;
} // namespace

// The period's default is computed from two other members, which works because the class declares
// them before it: 20 lines and 16 sources give 20 * 17 = 340. At least one source is kept, since
// placeLocked() needs an entry to evict when the table is full.
LogBudget::LogBudget(const QString &owner, int linesPerSource, int periodMs, int maximumSources, const QString &unit,
                     int linesPerPeriod)
    : m_owner(owner), m_unit(unit), m_linesPerSource(qMax(0, linesPerSource)),
      m_maximumSources(qMax(1, maximumSources)),
      m_linesPerPeriod(linesPerPeriod > 0 ? linesPerPeriod : m_linesPerSource * (m_maximumSources + 1)),
      m_periodMs(periodMs)
{
    m_periodStarted.start();
}

// The running period keeps its start, so a shorter length may end it at the next call.
void LogBudget::setPeriodMs(int periodMs)
{
    QMutexLocker locker(&m_mutex);
    m_periodMs = periodMs;
}

// A text of 250 characters cut at 200 ends in "... (250 characters)". As keys, two long names with
// the same beginning and the same length therefore share one place.
QString LogBudget::clipped(const QString &text, int chars)
{
    if (text.size() <= chars)
        return text;
    return text.left(chars) + QStringLiteral("... (%1 characters)").arg(text.size());
}

QString LogBudget::describe(const QString &source) const
{
    return source.isEmpty() ? QStringLiteral("an unnamed source") : source;
}

// Call this with m_mutex released: it is not recursive, and a log writer that came back here would
// deadlock.
void LogBudget::write(const QStringList &lines)
{
    for (const QString &line : lines)
        qWarning().noquote() << line;
}

// No timer ends a period; the first call after it does. It must run before placeLocked(), because
// it empties m_places and would leave the reference dangling.
QStringList LogBudget::rollLocked()
{
    if (m_periodMs > 0 && m_periodStarted.elapsed() >= m_periodMs)
        return summariseLocked();
    return {};
}

// The reference holds only until m_places next changes. A source that was let go comes back with
// nothing written, but m_written still includes its earlier lines.
LogBudget::Place &LogBudget::placeLocked(const QString &key)
{
    auto found = m_places.find(key);
    if (found == m_places.end()) {
        if (m_places.size() >= m_maximumSources) {
            auto oldest = std::min_element(m_places.begin(), m_places.end(),
                                           [](const Place &a, const Place &b) { return a.lastSeen < b.lastSeen; });
            // A source with nothing held back leaves no trace in the summary.
            if (oldest->heldBack > 0) {
                ++m_letGoSources;
                m_letGoHeldBack += oldest->heldBack;
                m_letGoLines += oldest->heldLines;
            }
            m_places.erase(oldest);
        }
        found = m_places.insert(key, Place());
    }
    found->lastSeen = ++m_seen;
    return *found;
}

// Called once room was refused. The seconds left are rounded up: 1 ms gives 1 s, and 59001 ms
// gives 60 s.
void LogBudget::hold(Place &place, const QString &key, qint64 lines, QStringList *said)
{
    ++place.heldBack;
    place.heldLines += lines;
    if (m_periodMs <= 0)
        return;
    // With a period the count may come long after: say at once that lines are held back.
    const qint64 secondsLeft = (m_periodMs - m_periodStarted.elapsed() + 999) / 1000;
    // Tells which limit refused the line. A source at its own limit is announced once per place;
    // otherwise the period is full, which is announced once for all sources.
    if (place.written + m_reserved.value(key) >= m_linesPerSource) {
        if (place.told)
            return;
        place.told = true;
        // In one pass: a source's name may hold what reads as a placeholder.
        *said << QStringLiteral("%1: %2 from %3 past %4 are counted, not logged, for up to %5 s")
                     .arg(m_owner, m_unit, describe(key), QString::number(m_linesPerSource),
                          QString::number(secondsLeft));
    } else if (!m_toldPeriodFull) {
        m_toldPeriodFull = true;
        *said << QStringLiteral("%1: %2 from every source past %3 are counted, not logged, for up to %4 s")
                     .arg(m_owner, m_unit, QString::number(m_linesPerPeriod), QString::number(secondsLeft));
    }
}

// A reservation takes room as a written line does: with 3 lines per source, 1 written and 2
// reserved leave none.
bool LogBudget::hasRoomLocked(const Place &place, const QString &key) const
{
    return place.written + m_reserved.value(key) < m_linesPerSource && m_written + m_reservedInAll < m_linesPerPeriod;
}

bool LogBudget::allows(const QString &source, qint64 lines)
{
    QStringList said;
    bool allowed;
    {
        QMutexLocker locker(&m_mutex);
        said = rollLocked();
        const QString key = clipped(source, SourceChars);
        Place &place = placeLocked(key);
        allowed = hasRoomLocked(place, key);
        if (allowed) {
            ++place.written;
            ++m_written;
        } else {
            hold(place, key, qMax<qint64>(lines, 0), &said);
        }
    }
    write(said);
    return allowed;
}

void LogBudget::holdBack(const QString &source, qint64 lines)
{
    QStringList said;
    {
        QMutexLocker locker(&m_mutex);
        said = rollLocked();
        const QString key = clipped(source, SourceChars);
        Place &place = placeLocked(key);
        // Leaves the written count alone and announces nothing; the count shows up in the next
        // summary.
        ++place.heldBack;
        place.heldLines += qMax<qint64>(lines, 0);
    }
    write(said);
}

// A refusal is not counted as held back here. Each success needs one settle() with the same
// source, or its room stays taken.
bool LogBudget::reserve(const QString &source)
{
    QStringList said;
    bool reserved;
    {
        QMutexLocker locker(&m_mutex);
        said = rollLocked();
        const QString key = clipped(source, SourceChars);
        const Place &place = placeLocked(key);
        reserved = hasRoomLocked(place, key);
        if (reserved) {
            ++m_reserved[key];
            ++m_reservedInAll;
        }
    }
    write(said);
    return reserved;
}

void LogBudget::settle(const QString &source, bool used)
{
    QStringList said;
    {
        QMutexLocker locker(&m_mutex);
        said = rollLocked();
        const QString key = clipped(source, SourceChars);
        // An unknown reservation settles nothing, but what the roll said is still written.
        const auto found = m_reserved.find(key);
        if (found != m_reserved.end()) {
            if (--found.value() <= 0)
                m_reserved.erase(found);
            --m_reservedInAll;
            if (used) {
                // The line counts in the period running now, even when it was reserved in an
                // earlier one.
                ++placeLocked(key).written;
                ++m_written;
            }
        }
    }
    write(said);
}

void LogBudget::summarise()
{
    QStringList lines;
    {
        QMutexLocker locker(&m_mutex);
        lines = summariseLocked();
    }
    write(lines);
}

// With the unit "transactions", 2 units and 14 lines read "2 more transactions (14 lines)"; with 0
// lines the bracket is left out.
QString LogBudget::countLine(qint64 units, qint64 lines, const QString &from) const
{
    const QString counted = lines > 0 ? QStringLiteral("%1 (%2 lines)").arg(m_unit, QString::number(lines)) : m_unit;
    return QStringLiteral("%1: %2 more %3 from %4 were not logged").arg(m_owner, QString::number(units), counted, from);
}

QStringList LogBudget::summariseLocked()
{
    QStringList sources = m_places.keys();
    // A QHash has no fixed order; sorting keeps the summary's order stable.
    std::sort(sources.begin(), sources.end());
    QStringList lines;
    for (const QString &source : qAsConst(sources)) {
        const Place &place = m_places[source];
        if (place.heldBack > 0)
            lines << countLine(place.heldBack, place.heldLines, describe(source));
    }
    if (m_letGoSources > 0)
        lines << countLine(m_letGoHeldBack, m_letGoLines,
                           m_letGoSources == 1
                               ? QStringLiteral("1 more source, seen before the last %1").arg(m_maximumSources)
                               : QStringLiteral("%1 more sources, seen before the last %2")
                                     .arg(QString::number(m_letGoSources), QString::number(m_maximumSources)));
    // Reservations are not reset here, as their work is still running and will be settled later.
    m_places.clear();
    m_written = 0;
    m_toldPeriodFull = false;
    m_letGoSources = 0;
    m_letGoHeldBack = 0;
    m_letGoLines = 0;
    m_periodStarted.start();
    return lines;
}
