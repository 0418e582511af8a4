#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTest>

#include <functional>

class DeviceTransferWorker;
class QObject;

// How one run of a transfer worker ended: how often it finished, whether the last finish was a
// success, and the code of the last error it reported.
struct TransferOutcome
{
    int finishes = 0;
    bool success = false;
    QString code;
};

// Records the worker's errors and finishes into outcome while context lives. onFinished runs
// inside the same finish, for what the worker still reports only while finishing.
void watchTransfer(DeviceTransferWorker *worker, TransferOutcome *outcome, QObject *context,
                   const std::function<void(bool success)> &onFinished = {});

// Runs the event loop until the worker has finished and deleted itself (after that no second
// finish can come), or until limitMs has passed. True when both happened in time.
template<typename Worker>
bool waitUntilFinishedAndDeleted(const TransferOutcome &outcome, const QPointer<Worker> &worker, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!(outcome.finishes > 0 && worker.isNull()) && clock.elapsed() < limitMs)
        QTest::qWait(10);
    return outcome.finishes > 0 && worker.isNull();
}
