/*
 * Checks LoggerViewHighlighter on bare QTextDocument objects, without opening a viewer. Records
 * get a fixed time stamp, become the document's text, are highlighted by an explicit rehighlight()
 * and are read back as character ranges through TextFormats::describe(). The tests cover where a
 * level's range starts and ends, when a find text turns a range into a marked one, and what
 * adding, replacing and removing a search does.
 */
#include "core/logitem.h"
#include "tests/support/testmain.h"
#include "ui/loggerview.h"
#include "ui/loggerviewhighlighter.h"
#include "tests/ui/textformats.h"

#include <QTextDocument>

namespace {

// A fixed moment makes the head of a line known: "[03/05/24] [09:07:05:012] " puts the date at 0,
// the time stamp at 11 and the level tag at 26. Rows below rely on these positions.
const QDateTime When(QDate(2024, 3, 5), QTime(9, 7, 5, 12));

// The first display line of a record, as the log viewer shows it.
QString line(QtMsgType type, const QString &message)
{
    return LogItem(type, message, {}, When).toString().trimmed();
}

} // namespace

class TestLoggerViewHighlighter : public QObject
{
    Q_OBJECT

private slots:
    void formatRanges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("expected");
        const QString warn = line(QtWarningMsg, QStringLiteral("Device refused the block"));
        // Ranges include their last character, hence length() - 1.
        const int warnEnd = warn.length() - 1;
        QTest::newRow("a WARN line is red from the time stamp on, the date plain")
            << warn << QString() << QStringLiteral("0-10 plain, 11-%1 WARN").arg(warnEnd);
        QTest::newRow("a DEBUG line")
            << line(QtDebugMsg, QStringLiteral("hello")) << QString()
            << QStringLiteral("0-10 plain, 11-%1 DEBUG").arg(line(QtDebugMsg, "hello").length() - 1);
        QTest::newRow("a CRITICAL line")
            << line(QtCriticalMsg, QStringLiteral("x")) << QString()
            << QStringLiteral("0-10 plain, 11-%1 CRITICAL").arg(line(QtCriticalMsg, "x").length() - 1);
        // This level gets no range of its own, and a find text marks only inside such a range, so
        // even a hit leaves the line plain.
        QTest::newRow("an UNKNOWN line is neither coloured nor marked")
            << line(QtInfoMsg, QStringLiteral("needle")) << QStringLiteral("needle")
            << QStringLiteral("0-%1 plain").arg(line(QtInfoMsg, "needle").length() - 1);
        // The text has 25 characters, 0 to 24, and no level tag, so there is no range that could
        // be marked.
        QTest::newRow("a continuation line is neither coloured nor marked")
            << QStringLiteral("second line with a needle") << QStringLiteral("needle") << QStringLiteral("0-24 plain");
        // "03/05" stands at 1 to 5, before the range that begins at 11.
        QTest::newRow("a find text only in the date marks nothing")
            << warn << QStringLiteral("03/05") << QStringLiteral("0-10 plain, 11-%1 WARN").arg(warnEnd);
        QTest::newRow("a find text ending the line marks it to the last character")
            << warn << QStringLiteral("block") << QStringLiteral("0-10 plain, 11-%1 mark").arg(warnEnd);
        QTest::newRow("a find text in the time stamp marks the line")
            << warn << QStringLiteral("09:07") << QStringLiteral("0-10 plain, 11-%1 mark").arg(warnEnd);
        QTest::newRow("searching is case-sensitive")
            << warn << QStringLiteral("device") << QStringLiteral("0-10 plain, 11-%1 WARN").arg(warnEnd);

        // "[03/05/24] [09:07:05:012] [DEBUG]: relay said [FATAL] stop": the inner tag's range starts
        // at the nearest "[" before it, the one of [DEBUG] (26), and FATAL, visited later, wins there.
        const QString nested = line(QtDebugMsg, QStringLiteral("relay said [FATAL] stop"));
        // The line has 58 characters, so this is 57; the [FATAL] tag itself stands at 46.
        const int nestedEnd = nested.length() - 1;
        QTest::newRow("a tag inside the message gets a range of its own")
            << nested << QString() << QStringLiteral("0-10 plain, 11-25 DEBUG, 26-%1 FATAL").arg(nestedEnd);
        // The first range, 11 to 57, contains "09:07" and is marked. The second, 26 to 57, does
        // not, so it lays the FATAL format over its part of the mark.
        QTest::newRow("each range is marked on its own: the time stamp only lies in the first")
            << nested << QStringLiteral("09:07")
            << QStringLiteral("0-10 plain, 11-25 mark, 26-%1 FATAL").arg(nestedEnd);
        // "stop" stands at 54 to 57, inside both ranges, so the two end up with the same format
        // and read as one.
        QTest::newRow("a text in both ranges marks both")
            << nested << QStringLiteral("stop") << QStringLiteral("0-10 plain, 11-%1 mark").arg(nestedEnd);
        // The tag has no bracket before it, so its range takes in all 16 characters, 0 to 15.
        QTest::newRow("a tag at the start of the block formats from 0")
            << QStringLiteral("[CRITICAL]: bare") << QString() << QStringLiteral("0-15 CRITICAL");
    }

    void formatRanges()
    {
        QFETCH(QString, text);
        QFETCH(QString, search);
        QFETCH(QString, expected);
        QTextDocument document;
        auto *highlighter = new LoggerViewHighlighter(&document);
        // The document is the parent and deletes the highlighter, so the test must not.
        QCOMPARE(highlighter->parent(), &document);
        // An empty search column means that no find text is set.
        if (!search.isEmpty())
            highlighter->addSearch(search, LoggerView::markFormat());
        document.setPlainText(text);
        // Runs the highlighting at once, so the formats can be read without waiting for the event
        // loop.
        highlighter->rehighlight();
        QCOMPARE(TextFormats::describe(document.firstBlock()), expected);
    }

    // The text makes two blocks of different levels, both containing "block", so each has to get
    // its own level format back and not a common one.
    void removingTheSearchRestoresTheLevelColours()
    {
        QTextDocument document;
        auto *highlighter = new LoggerViewHighlighter(&document);
        const QString warn = line(QtWarningMsg, QStringLiteral("Device refused the block"));
        const QString debug = line(QtDebugMsg, QStringLiteral("the block arrived"));
        document.setPlainText(warn + QLatin1Char('\n') + debug);
        highlighter->addSearch(QStringLiteral("block"), LoggerView::markFormat());
        highlighter->rehighlight();
        QCOMPARE(TextFormats::describe(document.firstBlock()),
                 QStringLiteral("0-10 plain, 11-%1 mark").arg(warn.length() - 1));
        QCOMPARE(TextFormats::describe(document.lastBlock()),
                 QStringLiteral("0-10 plain, 11-%1 mark").arg(debug.length() - 1));

        highlighter->removeSearch(QStringLiteral("block"));
        // Removing a text that was never added has to leave everything else as it is.
        highlighter->removeSearch(QStringLiteral("never added"));
        highlighter->rehighlight();
        QCOMPARE(TextFormats::describe(document.firstBlock()),
                 QStringLiteral("0-10 plain, 11-%1 WARN").arg(warn.length() - 1));
        QCOMPARE(TextFormats::describe(document.lastBlock()),
                 QStringLiteral("0-10 plain, 11-%1 DEBUG").arg(debug.length() - 1));
    }

    void addingASearchAgainReplacesItsFormat()
    {
        QTextDocument document;
        auto *highlighter = new LoggerViewHighlighter(&document);
        const QString warn = line(QtWarningMsg, QStringLiteral("Device refused the block"));
        document.setPlainText(warn);
        // This format differs from the mark format, so the range would show it if it were still in
        // use after the second call.
        highlighter->addSearch(QStringLiteral("block"), LoggerViewHighlighter::levelFormat(QColor(1, 2, 3), 10));
        highlighter->addSearch(QStringLiteral("block"), LoggerView::markFormat());
        highlighter->rehighlight();
        QCOMPARE(TextFormats::describe(document.firstBlock()),
                 QStringLiteral("0-10 plain, 11-%1 mark").arg(warn.length() - 1));
        // One removal after two additions has to be enough, which holds only if the second
        // addition replaced the first.
        highlighter->removeSearch(QStringLiteral("block"));
        highlighter->rehighlight();
        QCOMPARE(TextFormats::describe(document.firstBlock()),
                 QStringLiteral("0-10 plain, 11-%1 WARN").arg(warn.length() - 1));
    }

    void lineBoundaries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("start");
        // The search for a bracket starts before the given position: from the tag at 26 it finds
        // the time stamp's at 11, not the tag's own.
        QTest::newRow("the level tag of a record starts at the time stamp")
            << line(QtWarningMsg, QStringLiteral("m")) << 26 << 11;
        QTest::newRow("a tag at 0") << QStringLiteral("[WARN]: m") << 0 << 0;
        // With no bracket further left, the range starts at the beginning of the text.
        QTest::newRow("no bracket before the tag") << QStringLiteral("x [WARN]") << 2 << 0;
    }

    void lineBoundaries()
    {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(int, start);
        QTextDocument document;
        // Declared after the document, the highlighter is destroyed first and leaves its parent in
        // time; in the other order the document would try to delete an object on the stack.
        LoggerViewHighlighter highlighter(&document);
        QCOMPARE(highlighter.findLineStart(text, position), start);
        // The end does not depend on the position: it is the last character of the text in each
        // row.
        QCOMPARE(highlighter.findLineEnd(text, position), text.length() - 1);
    }
};

FERROW_TEST_MAIN(TestLoggerViewHighlighter)
#include "tst_loggerviewhighlighter.moc"
