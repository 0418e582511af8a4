#pragma once

#include "transactions/model/transaction.h"
#include "transactions/model/tmsresponse.h"

#include <QList>
#include <QMetaType>
#include <QPointer>

// The answer to "start": the new transaction, a child of this response until a caller takes it.
class TransactionResponse : public TMSResponse
{
    Q_OBJECT
    Q_PROPERTY(Transaction *result READ result)
    Q_PROPERTY(bool hasResult READ hasResult)

public:
    explicit TransactionResponse(ServiceRequest *request, QObject *parent = nullptr);
    TransactionResponse(ServiceResponse *webAnswer, ServiceRequest *request, QObject *parent = nullptr);

    Transaction *result() const;
    bool hasResult() const;
    // Stores the result and finishes: at once for a negative delay, else after it.
    void setResult(Transaction *transaction, int delay);

protected:
    void finishWithVariantResult(const QVariant &value) override;

private:
    QPointer<Transaction> m_result;
};

Q_DECLARE_METATYPE(TransactionResponse *)
Q_DECLARE_METATYPE(QList<TransactionResponse *>)
