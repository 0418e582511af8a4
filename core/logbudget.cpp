#include "core/logbudget.h"

#include <QMutexLocker>
#include <QtDebug>

#include <algorithm>

namespace {
// The budget that the sources past the maximum share.
const char OtherSources[] = "other sources";
// A source's name comes from outside (a page's origin): a line quotes at most this much of it.
const int SourceChars = 200;
} // namespace

LogBudget::LogBudget(const QString &owner, int linesPerSource, int periodMs, int maximumSources, const QString &unit)
    : m_owner(owner), m_unit(unit), m_linesPerSource(qMax(0, linesPerSource)),
      m_maximumSources(qMax(1, maximumSources)), m_periodMs(periodMs)
{
    m_periodStarted.start();
}

void LogBudget::setPeriodMs(int periodMs)
{
    QMutexLocker locker(&m_mutex);
    m_periodMs = periodMs;
}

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

bool LogBudget::allows(const QString &source)
{
    QStringList lines;
    bool allowed;
    {
        QMutexLocker locker(&m_mutex);
        if (m_periodMs > 0 && m_periodStarted.elapsed() >= m_periodMs)
            lines = summariseLocked();
        QString key = clipped(source, SourceChars);
        if (!m_lines.contains(key) && m_lines.size() >= m_maximumSources)
            key = QLatin1String(OtherSources);
        const int count = ++m_lines[key];
        allowed = count <= m_linesPerSource;
        // With a period the count may come long after: say at once that lines are held back.
        if (count == m_linesPerSource + 1 && m_periodMs > 0)
            lines << QStringLiteral("%1: %2 from %3 past %4 are counted, not logged, for up to %5 s")
                         .arg(m_owner, m_unit, describe(key))
                         .arg(m_linesPerSource)
                         .arg((m_periodMs - m_periodStarted.elapsed() + 999) / 1000);
    }
    for (const QString &line : qAsConst(lines))
        qWarning().noquote() << line;
    return allowed;
}

void LogBudget::summarise()
{
    QStringList lines;
    {
        QMutexLocker locker(&m_mutex);
        lines = summariseLocked();
    }
    for (const QString &line : qAsConst(lines))
        qWarning().noquote() << line;
}

QStringList LogBudget::summariseLocked()
{
    QStringList sources = m_lines.keys();
    std::sort(sources.begin(), sources.end());
    QStringList lines;
    for (const QString &source : qAsConst(sources)) {
        const int heldBack = m_lines.value(source) - m_linesPerSource;
        if (heldBack > 0)
            lines << QStringLiteral("%1: %2 more %3 from %4 were not logged")
                         .arg(m_owner)
                         .arg(heldBack)
                         .arg(m_unit, describe(source));
    }
    m_lines.clear();
    m_periodStarted.start();
    return lines;
}
