#pragma once

#include "transactions/model/transactionrequest.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>

// Asks for the first step of a transaction.
class FirstTransactionStepRequest : public TransactionRequest
{
    Q_OBJECT
    Q_PROPERTY(int transactionId READ transactionId WRITE setTransactionId)
    Q_PROPERTY(QVariantList startupParams READ startupParams WRITE setStartupParams)

public:
    Q_INVOKABLE explicit FirstTransactionStepRequest(QObject *parent = nullptr);

    int transactionId() const { return m_transactionId; }
    QVariantList startupParams() const { return m_startupParams; }
    void setTransactionId(int id) { m_transactionId = id; }
    void setStartupParams(const QVariantList &params) { m_startupParams = params; }

    // Appends {"Key": name, "Value": value} to the start-up parameters.
    Q_INVOKABLE void setStartParam(const QString &name, const QString &value);
    // The first start-up parameter's value as text; a null text when none has the name.
    Q_INVOKABLE QString getStartParam(const QString &name) const;

private:
    int m_transactionId = 0;
    QVariantList m_startupParams;
};

Q_DECLARE_METATYPE(FirstTransactionStepRequest *)
Q_DECLARE_METATYPE(QList<FirstTransactionStepRequest *>)
