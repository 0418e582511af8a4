/*
 * Stores a progress report behind Qt properties, to be filled in by name after creation. The local
 * service answers such a report without reading any of these values.
 */
#pragma once

#include "transactions/model/transactionrequest.h"

#include <QList>
#include <QMetaType>
#include <QString>

// Reports a step's status text and progress while it runs.
class ReportStepStatusRequest : public TransactionRequest
{
    Q_OBJECT
    Q_PROPERTY(int transactionId READ transactionId WRITE setTransactionId)
    Q_PROPERTY(int stepId READ stepId WRITE setStepId)
    Q_PROPERTY(QString currentStatus READ currentStatus WRITE setCurrentStatus)
    Q_PROPERTY(int progressPercentage READ progressPercentage WRITE setProgressPercentage)

public:
    Q_INVOKABLE explicit ReportStepStatusRequest(QObject *parent = nullptr);

    int transactionId() const { return m_transactionId; }
    int stepId() const { return m_stepId; }
    QString currentStatus() const { return m_currentStatus; }
    int progressPercentage() const { return m_progressPercentage; }
    void setTransactionId(int id) { m_transactionId = id; }
    void setStepId(int id) { m_stepId = id; }
    void setCurrentStatus(const QString &status) { m_currentStatus = status; }
    // Stored as given: nothing here limits the value to 0 to 100.
    void setProgressPercentage(int percentage) { m_progressPercentage = percentage; }

private:
    int m_transactionId = 0;
    int m_stepId = 0;
    // Free text as far as this class is concerned; it is not tied to the step status enumeration.
    QString m_currentStatus;
    int m_progressPercentage = 0;
};

// Lets the pointer travel inside a QVariant.
Q_DECLARE_METATYPE(ReportStepStatusRequest *)
Q_DECLARE_METATYPE(QList<ReportStepStatusRequest *>)
