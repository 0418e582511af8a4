#pragma once

#include "core/servicerequest.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionrequest.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>

// Asks the transaction service to run a transaction through a new controller, with or without a
// progress window. Scripts construct it; the URL-scheme service sends it too.
class StartTransactionControllerRequest : public ServiceRequest
{
    Q_OBJECT
    Q_PROPERTY(Transaction *transaction READ transaction WRITE setTransaction)
    Q_PROPERTY(bool willNeedObserver READ willNeedObserver WRITE setWillNeedObserver)

public:
    Q_INVOKABLE explicit StartTransactionControllerRequest(QObject *parent = nullptr);

    // Null once the transaction has gone: a script or the sender may delete it before the
    // request is handled.
    Transaction *transaction() const { return m_transaction.data(); }
    void setTransaction(Transaction *transaction) { m_transaction = transaction; }
    bool willNeedObserver() const { return m_willNeedObserver; }
    void setWillNeedObserver(bool willNeedObserver) { m_willNeedObserver = willNeedObserver; }

    // A new transaction, the request's child, with this id and creator becomes the request's
    // transaction; one set before stays with whatever owns it.
    Q_INVOKABLE void setNewTransaction(int transactionId, TransactionRequest::TmsType createdBy);

private:
    QPointer<Transaction> m_transaction;
    bool m_willNeedObserver = false;
};

Q_DECLARE_METATYPE(StartTransactionControllerRequest *)
Q_DECLARE_METATYPE(QList<StartTransactionControllerRequest *>)
