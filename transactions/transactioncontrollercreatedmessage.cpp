/*
 * Passes "TransactionService" to the base message and tracks the controller through a QPointer,
 * without owning it or prolonging its life.
 */
#include "transactions/transactioncontrollercreatedmessage.h"

#include "transactions/transactioncontroller.h"

TransactionControllerCreatedMessage::TransactionControllerCreatedMessage(TransactionController *controller,
                                                                         QObject *parent)
    : Message(QStringLiteral("TransactionService"), parent), m_controller(controller)
{
}
