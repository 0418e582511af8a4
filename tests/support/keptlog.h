#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class PlainTextLoggingWriter;

// The program's own log writer, rolling into a temporary folder, with files small enough that a
// flood of lines in a test rolls the kept history away as the real sizes do in the field.
class KeptLog
{
public:
    static constexpr qint64 DefaultRollSize = 10000;

    explicit KeptLog(qint64 rollSize = DefaultRollSize);
    ~KeptLog();
    KeptLog(const KeptLog &) = delete;
    KeptLog &operator=(const KeptLog &) = delete;

    // Logs the line and waits until it is in the log file; false when it never arrived.
    bool mark(const QString &line);
    // Stops the writer, lets it delete the rolled files past the ones it keeps, and returns the
    // text of every file left, oldest first: what a user still has. The writer starts with the
    // records the log store already holds, so what a test wrote follows its first mark.
    QByteArray stopAndRead();

private:
    QByteArray keptText() const;

    QTemporaryDir m_dir;
    PlainTextLoggingWriter *m_writer = nullptr;
};
