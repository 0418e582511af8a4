// Writes a log that runs into a file-size limit, as a log does on a disk that fills up: starts a
// file writer on the folder given as its first argument, limits the size of any file this process
// writes to the bytes given as its second, logs records of many lengths well past that limit
// (numbered "record NNNN", each with NNNN % 97 "x" and " end"), and stops the writer.
#include "core/logstore.h"
#include "core/plaintextloggingwriter.h"

#include <QCoreApplication>
#include <QDebug>

#include <csignal>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() < 3)
        return 2;
    // Past the limit a write fails (EFBIG) instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = app.arguments().at(2).toULong();
    const rlimit fileSize{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 3;
    LogStore::Start();
    auto *writer = new PlainTextLoggingWriter(LogStore::Instance()->startObserver());
    writer->setLogFolder(app.arguments().at(1));
    writer->setWaitInterval(5);
    writer->start();
    for (int i = 0; i < 400; ++i)
        qDebug().noquote() << QStringLiteral("record %1 %2 end")
                                  .arg(i, 4, 10, QLatin1Char('0'))
                                  .arg(QString(i % 97, QLatin1Char('x')));
    writer->stop();
    delete writer;
    LogStore::Finish();
    return 0;
}
