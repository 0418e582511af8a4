#pragma once

#include "transactions/model/transaction.h"
#include "transactions/model/transactionrequest.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>

// Asks for a new transaction: the web service sets one up for a device, or the local service
// plans a file load ("FileName" start parameter).
class StartTransactionRequest : public TransactionRequest
{
    Q_OBJECT
    Q_PROPERTY(Transaction::TransactionTypeEnum transactionType READ transactionType WRITE setTransactionType)
    Q_PROPERTY(QString targettedEsn READ targettedEsn WRITE setTargettedEsn)
    Q_PROPERTY(QVariantList startParams READ startParams WRITE setStartParams)

public:
    Q_INVOKABLE explicit StartTransactionRequest(QObject *parent = nullptr);

    Transaction::TransactionTypeEnum transactionType() const { return m_transactionType; }
    QString targettedEsn() const { return m_targettedEsn; }
    QVariantList startParams() const { return m_startParams; }
    void setTransactionType(Transaction::TransactionTypeEnum type) { m_transactionType = type; }
    void setTargettedEsn(const QString &esn) { m_targettedEsn = esn; }
    void setStartParams(const QVariantList &params) { m_startParams = params; }

    // Appends {"Key": name, "Value": value}; an earlier entry of the name stays in front.
    Q_INVOKABLE void setStartParam(const QString &name, const QString &value);
    // The first entry's value as text; a null text when no entry has the name.
    Q_INVOKABLE QString getStartParam(const QString &name) const;

private:
    Transaction::TransactionTypeEnum m_transactionType = Transaction::None;
    QString m_targettedEsn;
    QVariantList m_startParams;
};

Q_DECLARE_METATYPE(StartTransactionRequest *)
Q_DECLARE_METATYPE(QList<StartTransactionRequest *>)
