#pragma once

#include "core/logitem.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

class LoggingObserver;

// Writes the log to "Log.txt" in the log folder from a thread of its own, in batches: a line
// reaches the file when six or more wait or when the writer's wait (2 s by default) ends. At
// its start, and whenever the file grows past 512000 bytes while it runs (a tray program runs
// for weeks), it rolls the file aside as "Log_<modification time>.txt" and, while asked to,
// deletes the oldest rolled files so that five remain. A record reaches the file whole or not
// at all: a write that a full disk ends part way is cut off again. A log file that cannot be
// written is reported once, then reminded of at most once an hour while it stays so.
//
// The object lives on the thread that made it (the GUI thread) and receives the records
// there; only run() works on the writer thread. Stopping writes what is still pending, then
// the shutting-down line, so a run's last lines are always in the file.
class PlainTextLoggingWriter : public QThread
{
    Q_OBJECT
    Q_PROPERTY(QString mode READ mode WRITE setMode)
public:
    static constexpr qint64 DefaultRollSize = 512000;
    static constexpr int DefaultKeepCount = 5;
    static constexpr int DefaultWaitInterval = 2000;
    // A batch goes out at once when more than this many lines wait.
    static constexpr int PendingLinesBeforeWake = 5;
    static constexpr int DefaultUnwritableReminderMs = 60 * 60 * 1000;

    PlainTextLoggingWriter(LoggingObserver *observer, QObject *parent = nullptr);
    // A writer destroyed while its thread runs stops it first, so no thread outlives it.
    ~PlainTextLoggingWriter() override;

    // Ends the thread after it has written the pending lines and the shutting-down line; blocks
    // until it has ended.
    void stop();

    QString mode() const { return m_mode; }
    void setMode(const QString &mode) { m_mode = mode; }

    // These are set before start(). The log folder defaults to the "Logging" sandbox of the
    // program's data folder.
    void setLogFolder(const QString &folder) { m_logFolder = folder; }
    QString logFolder() const;
    QString logFilePath() const;
    void setApplicationStartTime(const QDateTime &time) { m_applicationStartTime = time; }
    QDateTime applicationStartTime() const { return m_applicationStartTime; }
    void setWillAutoDeleteLogs(bool on) { m_willAutoDeleteLogs = on; }
    bool willAutoDeleteLogs() const { return m_willAutoDeleteLogs; }
    void setWaitInterval(int milliseconds) { m_waitInterval = milliseconds; }
    int waitInterval() const { return m_waitInterval; }
    void setUnwritableReminderInterval(int milliseconds) { m_unwritableReminderMs = milliseconds; }
    void setRollSize(qint64 bytes) { m_rollSize = bytes; }
    qint64 rollSize() const { return m_rollSize; }
    int keepCount() const { return m_keepCount; }

    // The name a log file modified at the given time is rolled to, without the folder and
    // before any "0" is added to make it unique.
    static QString rolledFileName(const QDateTime &modified);

signals:
    // Emitted from the writer thread once the roll check at its start is done, and after each
    // roll while it runs.
    void rollChecked();

protected:
    void run() override;

private slots:
    void onLogAdded(const LogItem &item);
    void onContextStarted(const QString &name);
    void onContextFinished(const QString &name);
    void maybeClearOldLogs();

private:
    void addLine(const QString &line);
    // Appends the records, each one whole or not at all.
    bool writeData(const QFileInfo &file, const QStringList &lines);
    bool maybeRollLog(const QFileInfo &file);
    void reportWriteFailure(const QString &path, const QString &reason);
    QString contextLine(const QString &name, const char *what) const;
    static void writeFatalRecord(const LogItem &item);

    LoggingObserver *m_observer;
    QString m_mode = QStringLiteral("Never");
    QString m_logFolder;
    QDateTime m_applicationStartTime;
    bool m_willAutoDeleteLogs = true;
    int m_waitInterval = DefaultWaitInterval;
    qint64 m_rollSize = DefaultRollSize;
    int m_unwritableReminderMs = DefaultUnwritableReminderMs;
    // Writer thread only: whether the last write failed, and since the last warning about it.
    bool m_writeFailing = false;
    QElapsedTimer m_sinceWriteWarning;
    const int m_keepCount = DefaultKeepCount;

    // Guards the pending lines and the stop flag; the wait condition is waited on under it, so
    // a wake-up sent between the writer's check and its wait is never lost.
    QMutex m_lock;
    QWaitCondition m_wake;
    QStringList m_pending;
    bool m_stopRequested = false;
    // Serialises file writes between the writer thread and a fatal record written in place.
    QMutex m_fileLock;
    // The file the running thread writes to, fixed before the thread makes itself the target
    // of fatal records.
    QString m_activeFilePath;
};
