/*
 * Copies the log to standard output while the program runs. Signals from the observer bring new
 * records and context changes, each written as it arrives, while outputAll() catches up on the
 * records stored earlier. All output goes through write().
 */
#include "core/consoleloggingwriter.h"

#include "core/logstore.h"

#include <QDateTime>
#include <QTextStream>

#include <cstdio>

ConsoleLoggingWriter::ConsoleLoggingWriter(LoggingObserver *observer, QObject *parent)
    : QObject(parent), m_observer(observer)
{
    // The writer takes ownership: the observer is deleted with it, so callers must not delete it
    // or share it with another owner.
    m_observer->setParent(this);
    connect(m_observer, &LoggingObserver::logItemAdded, this, &ConsoleLoggingWriter::logAdded);
    connect(m_observer, &LoggingObserver::contextStarted, this, &ConsoleLoggingWriter::logContextStarted);
    connect(m_observer, &LoggingObserver::contextFinished, this, &ConsoleLoggingWriter::logContextEnded);
}

void ConsoleLoggingWriter::outputAll()
{
    QString text;
    const QList<LogItem> items = m_observer->logItems();
    for (const LogItem &item : items) {
        // Printed on stderr already, when nothing listened yet (the program's first lines).
        if (!item.wasShownOnTerminal())
            text += item.toString();
    }
    // The records were joined without separators, so each text has to bring its own line end.
    write(text);
}

void ConsoleLoggingWriter::logAdded(const LogItem &item)
{
    write(item.toString());
}

void ConsoleLoggingWriter::logContextStarted(const QString &name)
{
    write(contextLine(QStringLiteral(" Logging context started: "), name));
}

void ConsoleLoggingWriter::logContextEnded(const QString &name)
{
    write(contextLine(QStringLiteral(" Logging context ended: "), name));
}

QString ConsoleLoggingWriter::contextLine(const QString &what, const QString &name)
{
    // The clock is read once, so date and time belong to the same moment even around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    return QStringLiteral("[") + now.date().toString(QStringLiteral("MM/dd/yy")) + QStringLiteral("][")
        + now.toString(QStringLiteral("hh:mm:ss:zzz")) + QStringLiteral("]") + what + name + QStringLiteral("\r\n");
}

void ConsoleLoggingWriter::write(const QString &text)
{
    // A stream per write, flushed when it goes, so lines reach a pipe as they happen.
    QTextStream out(stdout);
    out << text;
    out.flush();
}
