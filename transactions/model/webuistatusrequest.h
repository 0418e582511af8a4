/*
 * Carries a transaction id, 0 until one is set, to the handler that posts it to the web service as
 * "transactionID".
 */
#pragma once

#include "transactions/model/transactionrequest.h"

#include <QList>
#include <QMetaType>

// Asks what the web pages should show for a transaction.
class WebUIStatusRequest : public TransactionRequest
{
    Q_OBJECT
    Q_PROPERTY(int transactionId READ transactionId WRITE setTransactionId)

public:
    Q_INVOKABLE explicit WebUIStatusRequest(QObject *parent = nullptr);

    int transactionId() const { return m_transactionId; }
    void setTransactionId(int id) { m_transactionId = id; }

private:
    int m_transactionId = 0;
};

// Declared so that a QVariant can hold the pointer.
Q_DECLARE_METATYPE(WebUIStatusRequest *)
Q_DECLARE_METATYPE(QList<WebUIStatusRequest *>)
