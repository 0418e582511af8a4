#pragma once

// How the log viewer's lines look, as text a test can compare: the runs of characters that share
// a look, "0-10 plain, 11-52 WARN", where the looks are plain, the four level colours and the mark.

#include <QBrush>
#include <QColor>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextLayout>

namespace TextFormats {

// What a character looks like: plain, one of the level colours, or the mark.
inline QString kindOf(const QTextCharFormat &format)
{
    if (!format.hasProperty(QTextFormat::ForegroundBrush))
        return QStringLiteral("plain");
    const QBrush brush = format.foreground();
    const QColor colour = brush.color();
    if (brush.style() != Qt::SolidPattern || colour.alpha() != 255)
        return QStringLiteral("other");
    const int weight = format.fontWeight();
    struct Known
    {
        QColor colour;
        int weight;
        const char *name;
    };
    const Known known[] = {{QColor(0, 0, 0), 0, "DEBUG"},
                           {QColor(175, 25, 25), 75, "WARN"},
                           {QColor(200, 10, 10), 75, "CRITICAL"},
                           {QColor(250, 0, 0), 75, "FATAL"},
                           {QColor(51, 51, 204), 75, "mark"}};
    for (const Known &k : known) {
        if (colour.rgb() == k.colour.rgb() && weight == k.weight)
            return QString::fromLatin1(k.name);
    }
    return QStringLiteral("other");
}

// The block's look as runs, "0-10 plain, 11-52 WARN".
inline QString describe(const QTextBlock &block)
{
    const QVector<QTextLayout::FormatRange> ranges = block.layout()->formats();
    const int length = block.text().length();
    QStringList runs;
    QString runKind;
    int runStart = 0;
    for (int i = 0; i <= length; ++i) {
        QString kind;
        if (i < length) {
            kind = QStringLiteral("plain");
            for (const auto &range : ranges) {
                if (i >= range.start && i < range.start + range.length)
                    kind = kindOf(range.format);
            }
        }
        if (i == length || kind != runKind) {
            if (i > 0)
                runs << QStringLiteral("%1-%2 %3").arg(runStart).arg(i - 1).arg(runKind);
            runKind = kind;
            runStart = i;
        }
    }
    return runs.join(QStringLiteral(", "));
}

} // namespace TextFormats
