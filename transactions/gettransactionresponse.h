#pragma once

#include "core/serviceresponse.h"
#include "transactions/model/transaction.h"

#include <QList>
#include <QPointer>

// The answer to "getTransaction": the transactions asked for, in the service's order. They stay
// their controllers' children.
class GetTransactionResponse : public ServiceResponse
{
    Q_OBJECT
    Q_PROPERTY(QList<Transaction *> transactions READ transactions)

public:
    explicit GetTransactionResponse(ServiceRequest *request, QObject *parent = nullptr);

    // A transaction deleted since it was added drops out.
    QList<Transaction *> transactions() const;
    void addTransaction(Transaction *transaction);

private:
    QList<QPointer<Transaction>> m_transactions;
};
