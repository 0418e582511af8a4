#pragma once

#include "core/serviceresponse.h"
#include "transactions/transactioncontroller.h"

#include <QPointer>

// The answer to "startTransactionController": the controller now running the transaction.
class StartTransactionControllerResponse : public ServiceResponse
{
    Q_OBJECT
    Q_PROPERTY(TransactionController *controller READ controller)

public:
    explicit StartTransactionControllerResponse(ServiceRequest *request, QObject *parent = nullptr);

    // Null until set, and once the controller is gone.
    TransactionController *controller() const { return m_controller.data(); }
    void setController(TransactionController *controller) { m_controller = controller; }

private:
    QPointer<TransactionController> m_controller;
};
