// Starts a file writer on the folder given as its argument, queues a line that the writer has
// not written yet, and dies of a fatal message, as a program does when an invariant breaks.
#include "core/logstore.h"
#include "core/plaintextloggingwriter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QThread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() < 2)
        return 2;
    LogStore::Start();
    auto *writer = new PlainTextLoggingWriter(LogStore::Instance()->startObserver());
    writer->setLogFolder(app.arguments().at(1));
    writer->setWaitInterval(600000);
    writer->start();
    const QString log = app.arguments().at(1) + QStringLiteral("/Log.txt");
    for (int i = 0; i < 1000 && !QFile(log).size(); ++i)
        QThread::msleep(10);
    QThread::msleep(100);
    qDebug() << "pending before the fatal one";
    app.processEvents();
    qFatal("the helper gives up");
    return 0;
}
