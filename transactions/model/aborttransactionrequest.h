#pragma once

#include "transactions/model/transactionrequest.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>

// Tells the service that a transaction ends early, who ended it and why.
class AbortTransactionRequest : public TransactionRequest
{
    Q_OBJECT
    Q_PROPERTY(int transactionId READ transactionId WRITE setTransactionId)
    Q_PROPERTY(QString source READ source WRITE setSource)
    Q_PROPERTY(QString reason READ reason WRITE setReason)
    Q_PROPERTY(QVariantList abortParams READ abortParams WRITE setAbortParams)

public:
    Q_INVOKABLE explicit AbortTransactionRequest(QObject *parent = nullptr);

    int transactionId() const { return m_transactionId; }
    QString source() const { return m_source; }
    QString reason() const { return m_reason; }
    QVariantList abortParams() const { return m_abortParams; }
    void setTransactionId(int id) { m_transactionId = id; }
    void setSource(const QString &source) { m_source = source; }
    void setReason(const QString &reason) { m_reason = reason; }
    void setAbortParams(const QVariantList &params) { m_abortParams = params; }

    // Appends {"Key": name, "Value": value} to the abort parameters.
    Q_INVOKABLE void setAbortParam(const QString &name, const QString &value);
    // The first abort parameter's value as text; a null text when none has the name.
    Q_INVOKABLE QString getAbortParam(const QString &name) const;

private:
    int m_transactionId = 0;
    QString m_source;
    QString m_reason;
    QVariantList m_abortParams;
};

Q_DECLARE_METATYPE(AbortTransactionRequest *)
Q_DECLARE_METATYPE(QList<AbortTransactionRequest *>)
