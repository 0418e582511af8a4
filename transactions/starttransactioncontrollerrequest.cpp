/*
 * Fixes the request's target and action at construction, and can make the transaction itself for a
 * caller that has only an id and a creator.
 */
#include "transactions/starttransactioncontrollerrequest.h"

#include "transactions/model/transaction.h"

StartTransactionControllerRequest::StartTransactionControllerRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("TransactionService"));
    setAction(QStringLiteral("startTransactionController"));
}

void StartTransactionControllerRequest::setNewTransaction(int transactionId, TransactionRequest::TmsType createdBy)
{
    // The parent is what owns the transaction; m_transaction merely tracks it.
    auto *transaction = new Transaction(this);
    transaction->setTransactionID(transactionId);
    transaction->setCreatedBy(createdBy);
    m_transaction = transaction;
}
