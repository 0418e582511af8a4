/*
 * Checks what a ConsoleLoggingWriter prints by pointing the process's standard output at a
 * temporary file and reading that file back. Records and context changes reach the writer through
 * an observer taken from the LogStore singleton, so initTestCase() starts the store first. The
 * first test begins with no observers at all, and both tests leave the observer count as they
 * found it.
 */
#include "core/consoleloggingwriter.h"
#include "core/logstore.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace {
// Points the process's standard output at a file while it lives.
class StdoutToFile
{
public:
    explicit StdoutToFile(const QString &path)
    {
        // Text still in the stdio buffer must leave for the old target now, or it would end up in
        // the file.
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        FILE *file = std::fopen(path.toLocal8Bit().constData(), "w");
        ::dup2(::fileno(file), STDOUT_FILENO);
        // Closing this handle leaves the redirection open, since dup2() made descriptor 1 a second
        // reference to the same file.
        std::fclose(file);
    }
    ~StdoutToFile()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

QString readAll(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}
}

class TestConsoleLoggingWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogStore::Start(); }

    void printsNewRecordsAndContextsAndTheHistoryOnlyWhenAsked()
    {
        QTemporaryFile out;
        QVERIFY(out.open());
        QCOMPARE(LogStore::Instance()->observerCount(), 0);
        // With nobody listening a record goes to the process's own output: the program's first
        // lines, which the history must not print a second time.
        qDebug() << "said on the terminal before anyone listened";
        LoggingObserver *listener = LogStore::Instance()->startObserver();
        qDebug() << "said before the writer existed";
        {
            // Declared before the writer, so it is destroyed after it and whatever the writer
            // prints while going away still lands in the file.
            StdoutToFile redirect(out.fileName());
            ConsoleLoggingWriter writer(LogStore::Instance()->startObserver());
            qWarning() << "said while it listens";
            LogStore::Instance()->startContext(QStringLiteral("Upload"));
            LogStore::Instance()->endContext(QStringLiteral("Upload"));
            QCOMPARE(readAll(out.fileName()).count(QStringLiteral("said before the writer existed")), 0);
            writer.outputAll();
        }
        delete listener;
        const QString text = readAll(out.fileName());
        QVERIFY(!text.contains(QStringLiteral("said on the terminal before anyone listened")));
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d/\\d\\d/\\d\\d\\] \\[\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\] "
                                                  "\\[WARN\\]: said while it listens\r\n"))
                    .match(text)
                    .hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("\r\n\\[\\d\\d/\\d\\d/\\d\\d\\]\\[\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\] "
                                                  "Logging context started: Upload\r\n"))
                    .match(text)
                    .hasMatch());
        QVERIFY(text.contains(QStringLiteral("] Logging context ended: Upload\r\n")));
        // outputAll() comes last and prints the whole history, oldest first.
        const int history = text.indexOf(QStringLiteral("said before the writer existed"));
        QVERIFY(history > text.indexOf(QStringLiteral("Logging context ended")));
        // The search starts at the history, so the live copy printed earlier cannot satisfy it; a
        // missing second copy gives -1 and fails.
        QVERIFY(text.indexOf(QStringLiteral("said while it listens"), history) > history);
    }

    // The writer owns the observer it is given: with n before, the count is n + 1 inside the block
    // and n after it.
    void itsObserverGoesWithIt()
    {
        const int before = LogStore::Instance()->observerCount();
        {
            ConsoleLoggingWriter writer(LogStore::Instance()->startObserver());
            QCOMPARE(LogStore::Instance()->observerCount(), before + 1);
        }
        QCOMPARE(LogStore::Instance()->observerCount(), before);
    }
};

FERROW_TEST_MAIN(TestConsoleLoggingWriter)
#include "tst_consoleloggingwriter.moc"
