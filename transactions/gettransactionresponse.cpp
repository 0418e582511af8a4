/*
 * Collects transactions for the caller through guarded pointers, so the response never keeps a
 * deleted one alive or hands it out.
 */
#include "transactions/gettransactionresponse.h"

#include "transactions/model/transaction.h"

GetTransactionResponse::GetTransactionResponse(ServiceRequest *request, QObject *parent)
    : ServiceResponse(request, parent)
{
}

QList<Transaction *> GetTransactionResponse::transactions() const
{
    // Built anew on each call; the entries of deleted transactions stay in m_transactions as null
    // pointers.
    QList<Transaction *> held;
    for (const QPointer<Transaction> &transaction : m_transactions) {
        if (transaction)
            held.append(transaction.data());
    }
    return held;
}

void GetTransactionResponse::addTransaction(Transaction *transaction)
{
    m_transactions.append(transaction);
}
