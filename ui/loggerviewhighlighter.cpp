/*
 * QSyntaxHighlighter calls highlightBlock() for a block whenever it needs formatting. That method
 * takes the level rules in order, finds every occurrence of each tag, works out the range around
 * it and colours it, then lets the searches repaint the same range. Searches are tested only
 * within such a range, so a line without a tag is never marked.
 */
#include "ui/loggerviewhighlighter.h"

LoggerViewHighlighter::LoggerViewHighlighter(QTextDocument *document) : QSyntaxHighlighter(document)
{
    // DEBUG carries weight 0 rather than QFont::Normal; fonts without a thin face draw it normal.
    m_levelRules << qMakePair(QStringLiteral("DEBUG"), levelFormat(QColor(0, 0, 0), 0))
                 << qMakePair(QStringLiteral("WARN"), levelFormat(QColor(175, 25, 25), QFont::Bold))
                 << qMakePair(QStringLiteral("CRITICAL"), levelFormat(QColor(200, 10, 10), QFont::Bold))
                 << qMakePair(QStringLiteral("FATAL"), levelFormat(QColor(250, 0, 0), QFont::Bold));
}

LoggerViewHighlighter::~LoggerViewHighlighter() = default;

QTextCharFormat LoggerViewHighlighter::levelFormat(const QColor &colour, int weight)
{
    QTextCharFormat format;
    QColor opaque = colour;
    // A translucent colour is made solid: alpha 100 becomes 255.
    opaque.setAlpha(255);
    format.setForeground(QBrush(opaque, Qt::SolidPattern));
    format.setFontWeight(weight);
    return format;
}

void LoggerViewHighlighter::addSearch(const QString &text, const QTextCharFormat &format)
{
    for (auto &search : m_searches) {
        if (search.first == text) {
            // A known text gets the new format but keeps its place in the order. Each text
            // therefore occurs once, and removeSearch() can stop at its first match.
            search.second = format;
            return;
        }
    }
    m_searches.append(qMakePair(text, format));
}

void LoggerViewHighlighter::removeSearch(const QString &text)
{
    for (int i = 0; i < m_searches.size(); ++i) {
        if (m_searches.at(i).first == text) {
            m_searches.removeAt(i);
            return;
        }
    }
}

int LoggerViewHighlighter::findLineStart(const QString &text, int position) const
{
    // At position 0 the search below would start from -1, which lastIndexOf() takes as the last
    // character.
    if (position <= 0)
        return 0;
    // In "[d] [t] [WARN]: x" the tag is at 8; searching back from 7 finds the "[" at 4.
    const int bracket = text.lastIndexOf(QLatin1Char('['), position - 1);
    return bracket < 0 ? 0 : bracket;
}

int LoggerViewHighlighter::findLineEnd(const QString &text, int position) const
{
    Q_UNUSED(position);
    return text.length() - 1;
}

void LoggerViewHighlighter::highlightBlock(const QString &text)
{
    for (const auto &rule : qAsConst(m_levelRules)) {
        const QString tag = QLatin1Char('[') + rule.first + QLatin1Char(']');
        for (int at = text.indexOf(tag); at >= 0; at = text.indexOf(tag, at + 1)) {
            const int start = findLineStart(text, at);
            const int end = findLineEnd(text, at);
            // Both ends are inclusive, hence the + 1: in that example 4 to 16 makes 13 characters.
            setFormat(start, end - start + 1, rule.second);
            // setFormat() replaces the earlier format rather than merging with it, so the marks
            // must come after the level colour.
            maybeMarkSearches(text, start, end);
        }
    }
}

void LoggerViewHighlighter::maybeMarkSearches(const QString &text, int start, int end)
{
    const QString range = text.mid(start, end - start + 1);
    for (const auto &search : qAsConst(m_searches)) {
        if (!search.first.isEmpty() && range.contains(search.first, Qt::CaseSensitive))
            setFormat(start, end - start + 1, search.second);
    }
}
