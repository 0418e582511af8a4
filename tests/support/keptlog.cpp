#include "tests/support/keptlog.h"

#include "core/logstore.h"
#include "core/plaintextloggingwriter.h"
#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QtDebug>

KeptLog::KeptLog(qint64 rollSize)
{
    LogStore::Start();
    m_writer = new PlainTextLoggingWriter(LogStore::Instance()->startObserver());
    m_writer->setLogFolder(m_dir.path());
    m_writer->setRollSize(rollSize);
    m_writer->setWaitInterval(20);
    m_writer->start();
}

KeptLog::~KeptLog()
{
    delete m_writer;
}

bool KeptLog::mark(const QString &line)
{
    qWarning().noquote() << line;
    // The line may be rolled aside as soon as it is written.
    return QTest::qWaitFor([&] { return keptText().contains(line.toUtf8()); }, 15000);
}

QByteArray KeptLog::keptText() const
{
    QByteArray text;
    // Oldest first, so the text reads in the order it was written.
    const QStringList files =
        QDir(m_dir.path()).entryList({QStringLiteral("Log*.txt")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QString &name : files)
        text += TestFiles::readFile(m_dir.filePath(name));
    return text;
}

QByteArray KeptLog::stopAndRead()
{
    if (m_writer->isRunning())
        m_writer->stop();
    // The writer asks for old files to be deleted after each roll, on this thread.
    QCoreApplication::processEvents();
    return keptText();
}
