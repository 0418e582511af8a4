#pragma once

#include <QList>
#include <QPair>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

// Colours the log viewer's lines by their level and marks the lines that hold a search text.
// Each block of the document is one display line; the first line of a record reads
// "[date] [time] [LEVEL]: message". From the "[" of the time stamp to the end of the line the
// level's colour applies; a line holding a search text after that point takes the search's
// format over the same range. Lines without a level tag (the rest of a multi-line message) stay
// plain.
class LoggerViewHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    // Installs itself on the document, as the document's child.
    explicit LoggerViewHighlighter(QTextDocument *document);
    ~LoggerViewHighlighter() override;

    // Neither re-highlights: the caller calls rehighlight() afterwards.
    void addSearch(const QString &text, const QTextCharFormat &format);
    void removeSearch(const QString &text);

    // The start of the line range of the level tag at the position: the nearest "[" before it,
    // or 0.
    int findLineStart(const QString &text, int position) const;
    // The last character of that range: the block holds one line, so always its end.
    int findLineEnd(const QString &text, int position) const;

    static QTextCharFormat levelFormat(const QColor &colour, int weight);

protected:
    void highlightBlock(const QString &text) override;

private:
    void maybeMarkSearches(const QString &text, int start, int end);

    // Both kept in a fixed order, so a line with several tags or several search texts always
    // looks the same: the levels from DEBUG to FATAL (the later wins where ranges overlap), the
    // searches in the order added.
    QList<QPair<QString, QTextCharFormat>> m_levelRules;
    QList<QPair<QString, QTextCharFormat>> m_searches;
};
