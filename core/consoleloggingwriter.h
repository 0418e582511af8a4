#pragma once

#include "core/logitem.h"

#include <QObject>

class LoggingObserver;

// Prints every record that arrives to standard output, one line each, and a line for each
// logging context that starts or ends.
class ConsoleLoggingWriter : public QObject
{
    Q_OBJECT
public:
    ConsoleLoggingWriter(LoggingObserver *observer, QObject *parent = nullptr);

    // Prints every record the store holds so far, oldest first.
    void outputAll();

private slots:
    void logAdded(const LogItem &item);
    void logContextStarted(const QString &name);
    void logContextEnded(const QString &name);

private:
    static void write(const QString &text);
    static QString contextLine(const QString &what, const QString &name);

    LoggingObserver *m_observer;
};
