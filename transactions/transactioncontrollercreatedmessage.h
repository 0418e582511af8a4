#pragma once

#include "core/message.h"
#include "transactions/transactioncontroller.h"

#include <QObject>
#include <QPointer>

// Announces a controller that the transaction service has just set up, before the controller is
// started: subscribers hear of it from the event loop ahead of the script's "start".
class TransactionControllerCreatedMessage : public Message
{
    Q_OBJECT
    Q_PROPERTY(TransactionController *newController READ newController)

public:
    TransactionControllerCreatedMessage(TransactionController *controller, QObject *parent = nullptr);

    // Null once the controller is gone.
    TransactionController *newController() const { return m_controller.data(); }

private:
    QPointer<TransactionController> m_controller;
};
