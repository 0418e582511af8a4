#include "core/plaintextloggingwriter.h"

#include "core/logstore.h"
#include "platform/datafolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

namespace {
// The writer whose thread runs, for fatal records: Qt aborts right after the message handler,
// so such a record is written to the file in place or not at all.
QMutex s_activeWriterLock;
PlainTextLoggingWriter *s_activeWriter = nullptr;

QString isoNow()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

// Appends the bytes or, when the write ends short (a full disk, a file-size limit), cuts off
// what it did write: the file never ends inside a line. Logs nothing itself, as it also runs
// inside the handler of a fatal message.
bool appendOrNothing(QFile &out, const QByteArray &bytes, QString *reason)
{
    const qint64 before = out.size();
    const qint64 written = out.write(bytes);
    if (written == bytes.size())
        return true;
    // A write that stops part way reports no error of its own; the next one would.
    *reason = written < 0
        ? out.errorString()
        : QStringLiteral("only %1 of %2 bytes could be written (no room left)").arg(written).arg(bytes.size());
    if (written > 0)
        out.resize(before);
    return false;
}

// Each record whole or not at all. A batch goes out in one write; when it does not fit, record
// by record, so that as many whole records reach the file as there is room for.
bool appendWholeLines(QFile &out, const QStringList &lines, QString *reason)
{
    QByteArray batch;
    for (const QString &line : lines)
        batch += line.toLatin1();
    if (appendOrNothing(out, batch, reason))
        return true;
    if (lines.size() < 2)
        return false;
    for (const QString &line : lines) {
        if (!appendOrNothing(out, line.toLatin1(), reason))
            return false;
    }
    return true;
}
} // namespace

PlainTextLoggingWriter::PlainTextLoggingWriter(LoggingObserver *observer, QObject *parent)
    : QThread(parent), m_observer(observer)
{
    m_applicationStartTime = QDateTime::currentDateTime();

    m_observer->setParent(this);
    connect(m_observer, &LoggingObserver::logItemAdded, this, &PlainTextLoggingWriter::onLogAdded);
    connect(m_observer, &LoggingObserver::contextStarted, this, &PlainTextLoggingWriter::onContextStarted);
    connect(m_observer, &LoggingObserver::contextFinished, this, &PlainTextLoggingWriter::onContextFinished);

    const QDateTime now = QDateTime::currentDateTime();
    QStringList lines;
    lines << QStringLiteral("[") + now.toString(QStringLiteral("hh:mm:ss:zzz"))
            + QStringLiteral("] PlainTextLoggingWriter started with the following active contexts: '")
            + m_observer->activeContexts().join(QStringLiteral(", ")) + QStringLiteral("' on ")
            + now.toString(Qt::ISODate) + QStringLiteral("\r\n");
    const QList<LogItem> history = m_observer->logItems();
    for (const LogItem &item : history)
        lines << item.toString();
    {
        QMutexLocker locker(&m_lock);
        m_pending = lines;
    }

    connect(this, &PlainTextLoggingWriter::rollChecked, this, &PlainTextLoggingWriter::maybeClearOldLogs,
            Qt::QueuedConnection);
    LogStore::setFatalHook(&PlainTextLoggingWriter::writeFatalRecord);
}

PlainTextLoggingWriter::~PlainTextLoggingWriter()
{
    if (isRunning())
        stop();
    QMutexLocker locker(&s_activeWriterLock);
    if (s_activeWriter == this)
        s_activeWriter = nullptr;
}

QString PlainTextLoggingWriter::logFolder() const
{
    if (!m_logFolder.isEmpty())
        return m_logFolder;
    return DataFolder::sandboxFolder(QStringLiteral("Logging"));
}

QString PlainTextLoggingWriter::logFilePath() const
{
    return logFolder() + QStringLiteral("/Log.txt");
}

QString PlainTextLoggingWriter::rolledFileName(const QDateTime &modified)
{
    return QStringLiteral("Log_") + modified.toString(QStringLiteral("yyMMddhhmsszzz")) + QStringLiteral(".txt");
}

void PlainTextLoggingWriter::stop()
{
    {
        QMutexLocker locker(&m_lock);
        m_stopRequested = true;
        m_wake.wakeAll();
    }
    wait();
}

void PlainTextLoggingWriter::onLogAdded(const LogItem &item)
{
    addLine(item.toString());
}

void PlainTextLoggingWriter::onContextStarted(const QString &name)
{
    addLine(contextLine(name, "started"));
}

void PlainTextLoggingWriter::onContextFinished(const QString &name)
{
    addLine(contextLine(name, "ended"));
}

QString PlainTextLoggingWriter::contextLine(const QString &name, const char *what) const
{
    const QDateTime now = QDateTime::currentDateTime();
    return QStringLiteral("[") + now.date().toString(QStringLiteral("MM/dd/yy")) + QStringLiteral("] [")
        + now.toString(QStringLiteral("hh:mm:ss:zzz")) + QStringLiteral("] Logging Context: '") + name
        + QStringLiteral("'' ") + QLatin1String(what) + QStringLiteral(" at ") + now.toString(Qt::ISODate)
        + QStringLiteral("\r\n");
}

void PlainTextLoggingWriter::addLine(const QString &line)
{
    QMutexLocker locker(&m_lock);
    m_pending.append(line);
    if (m_pending.size() > PendingLinesBeforeWake)
        m_wake.wakeAll();
}

void PlainTextLoggingWriter::run()
{
    const QFileInfo file(logFilePath());
    m_activeFilePath = file.filePath();
    maybeRollLog(file);
    emit rollChecked();
    writeData(file,
              {QStringLiteral("\r\n\r\n[") + QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz"))
               + QStringLiteral("] PlainTextLoggingWriter: starting up. Application start: ")
               + m_applicationStartTime.toString(Qt::ISODate) + QStringLiteral("\r\n")});
    {
        QMutexLocker locker(&s_activeWriterLock);
        s_activeWriter = this;
    }

    for (;;) {
        QStringList lines;
        bool stopping;
        {
            QMutexLocker locker(&m_lock);
            if (m_pending.isEmpty() && !m_stopRequested)
                m_wake.wait(&m_lock, static_cast<unsigned long>(m_waitInterval));
            stopping = m_stopRequested;
            lines.swap(m_pending);
        }
        if (!lines.isEmpty()) {
            writeData(file, lines);
            // Rolled between batches, never inside one: a batch stays in one file.
            if (!stopping && QFileInfo(file.filePath()).size() > m_rollSize) {
                bool rolled;
                {
                    QMutexLocker fileLocker(&m_fileLock);
                    rolled = maybeRollLog(file);
                }
                if (rolled)
                    emit rollChecked();
            }
        }
        if (stopping)
            break;
    }

    {
        QMutexLocker locker(&s_activeWriterLock);
        if (s_activeWriter == this)
            s_activeWriter = nullptr;
    }
    writeData(file,
              {QStringLiteral("[") + isoNow() + QStringLiteral("] PlainTextLoggingWriter: shutting down\r\n\r\n")});
}

bool PlainTextLoggingWriter::writeData(const QFileInfo &file, const QStringList &lines)
{
    QMutexLocker locker(&m_fileLock);
    QFile out(file.filePath());
    // Unbuffered: a short write is seen at the write itself, where it can be cut off, and no
    // buffered rest follows it into the file at close.
    if (!out.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        reportWriteFailure(file.filePath(), out.errorString());
        return false;
    }
    QString reason;
    if (!appendWholeLines(out, lines, &reason)) {
        reportWriteFailure(file.filePath(), reason);
        return false;
    }
    out.close();
    if (m_writeFailing) {
        m_writeFailing = false;
        qWarning() << "PlainTextLoggingWriter: writing to" << file.filePath() << "again";
    }
    return true;
}

// The warning is itself a log record bound for the same file: one per failing write would feed
// the log a line every wait interval for as long as the file stays unwritable.
void PlainTextLoggingWriter::reportWriteFailure(const QString &path, const QString &reason)
{
    const bool remind =
        m_writeFailing && m_sinceWriteWarning.isValid() && m_sinceWriteWarning.elapsed() >= m_unwritableReminderMs;
    if (m_writeFailing && !remind)
        return;
    m_sinceWriteWarning.start();
    if (remind)
        qWarning() << "PlainTextLoggingWriter: still cannot write to" << path
                   << "- the log is being lost. Message:" << reason;
    else
        qWarning() << "PlainTextLoggingWriter: could not open file" << path
                   << "to write logging data to. Message:" << reason;
    m_writeFailing = true;
}

bool PlainTextLoggingWriter::maybeRollLog(const QFileInfo &file)
{
    QFileInfo info(file.filePath());
    if (!info.exists() || info.size() <= m_rollSize)
        return true;
    QString name =
        info.absolutePath() + QStringLiteral("/Log_") + info.lastModified().toString(QStringLiteral("yyMMddhhmsszzz"));
    QString candidate = name + QStringLiteral(".txt");
    while (QFileInfo::exists(candidate)) {
        name += QLatin1Char('0');
        candidate = name + QStringLiteral(".txt");
    }
    QFile log(info.absoluteFilePath());
    if (log.rename(candidate))
        return true;
    qWarning() << "PlainTextLoggingWriter: could not roll log file, will continue writing to the existing file."
               << "Error:" << log.errorString() << "From:" << info.absoluteFilePath() << "To:" << candidate;
    return false;
}

void PlainTextLoggingWriter::maybeClearOldLogs()
{
    if (!m_willAutoDeleteLogs)
        return;
    const QDir folder(logFolder());
    if (!folder.exists())
        return;
    // Newest first by modification time, so the oldest are at the end.
    const QFileInfoList rolled =
        folder.entryInfoList(QStringList() << QStringLiteral("Log_*"), QDir::Files, QDir::Time);
    for (int i = m_keepCount; i < rolled.size(); ++i) {
        if (!QFile::remove(rolled.at(i).absoluteFilePath()))
            qWarning() << "PlainTextLoggingWriter: could not remove old log file during clear:"
                       << rolled.at(i).fileName();
    }
}

void PlainTextLoggingWriter::writeFatalRecord(const LogItem &item)
{
    // Best effort with bounded waits: the process is about to abort, possibly on a thread that
    // holds one of these locks.
    if (!s_activeWriterLock.tryLock(500))
        return;
    PlainTextLoggingWriter *writer = s_activeWriter;
    if (!writer) {
        s_activeWriterLock.unlock();
        return;
    }
    QStringList lines;
    if (writer->m_lock.tryLock(500)) {
        lines.swap(writer->m_pending);
        writer->m_lock.unlock();
    }
    const QString line = item.toString();
    if (!lines.contains(line))
        lines << line;
    if (writer->m_fileLock.tryLock(1000)) {
        QFile out(writer->m_activeFilePath);
        if (out.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
            QString reason;
            appendWholeLines(out, lines, &reason);
            out.close();
        }
        writer->m_fileLock.unlock();
    }
    s_activeWriterLock.unlock();
}
