/*
 * Stores the outcome of a step behind Qt properties, so that it can be filled in by name after
 * creation. The setters keep what they are given, without a check or a change signal.
 */
#pragma once

#include "transactions/model/transactionrequest.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>

// Reports how the current step ended, with its results, and asks for the steps that follow.
class NextTransactionStepRequest : public TransactionRequest
{
    Q_OBJECT
    Q_PROPERTY(int transactionId READ transactionId WRITE setTransactionId)
    Q_PROPERTY(int currentStepId READ currentStepId WRITE setCurrentStepId)
    Q_PROPERTY(QString currentStepFinalStatus READ currentStepFinalStatus WRITE setCurrentStepFinalStatus)
    Q_PROPERTY(QVariantList stepResults READ stepResults WRITE setStepResults)

public:
    Q_INVOKABLE explicit NextTransactionStepRequest(QObject *parent = nullptr);

    int transactionId() const { return m_transactionId; }
    int currentStepId() const { return m_currentStepId; }
    QString currentStepFinalStatus() const { return m_currentStepFinalStatus; }
    QVariantList stepResults() const { return m_stepResults; }
    void setTransactionId(int id) { m_transactionId = id; }
    void setCurrentStepId(int id) { m_currentStepId = id; }
    void setCurrentStepFinalStatus(const QString &status) { m_currentStepFinalStatus = status; }
    void setStepResults(const QVariantList &results) { m_stepResults = results; }

private:
    int m_transactionId = 0;
    // The local service numbers steps from 1, so the default 0 names none of them.
    int m_currentStepId = 0;
    // The local service treats exactly "Failed" as a failure and any other text as success.
    QString m_currentStepFinalStatus;
    // The local service takes the results from the step object and not from this list.
    QVariantList m_stepResults;
};

Q_DECLARE_METATYPE(NextTransactionStepRequest *)
Q_DECLARE_METATYPE(QList<NextTransactionStepRequest *>)
