/*
 * Connects a worker's error and finish signals to a plain record that a test can poll.
 */
#include "tests/support/devices/transferoutcome.h"

#include "devices/transfers/devicetransferworker.h"

void watchTransfer(DeviceTransferWorker *worker, TransferOutcome *outcome, QObject *context,
                   const std::function<void(bool success)> &onFinished)
{
    // The outcome is held as a bare pointer, so it must outlive the connections made here.
    QObject::connect(worker, &DeviceTransferWorker::errorOccurred, context,
                     [outcome](StatusResult result) { outcome->code = result.errorCode(); });
    QObject::connect(worker, &DeviceTransferWorker::finished, context, [outcome, onFinished](bool success) {
        ++outcome->finishes;
        outcome->success = success;
        if (onFinished)
            onFinished(success);
    });
}
