#pragma once

#include "core/servicerequest.h"

#include <QMetaType>

// Asks the transaction service for the transactions it runs: those with one id, or every one
// for 0. The default, -1, matches nothing and is no error.
class GetTransactionRequest : public ServiceRequest
{
    Q_OBJECT
    Q_PROPERTY(int transactionId READ transactionId WRITE setTransactionId)

public:
    Q_INVOKABLE explicit GetTransactionRequest(QObject *parent = nullptr);

    int transactionId() const { return m_transactionId; }
    void setTransactionId(int transactionId) { m_transactionId = transactionId; }

private:
    int m_transactionId = -1;
};

Q_DECLARE_METATYPE(GetTransactionRequest *)
