#pragma once

#include "transactions/model/transactionstep.h"
#include "transactions/transactionmanagementservice.h"

#include <QHash>
#include <QStringList>

class RequestSignalScope;
class Transaction;

// Plans and hands out the steps of local file loads (".kp2" documents) itself, answering the
// same requests as the remote service so that a transaction script drives both alike. A load
// starts with one copy step; the device's ESN, the file type and the file name that the script
// reports for it decide the check, load, wait and stop steps that follow.
class LocalTransactionManagementService : public TransactionManagementService
{
    Q_OBJECT

public:
    explicit LocalTransactionManagementService(QObject *parent = nullptr);

    // The local transactions that still exist, by id.
    Transaction *transaction(int id) const { return m_transactions.value(id); }

protected:
    StatusResult handleStart() override;
    StatusResult handleStop() override;

private slots:
    void handleStart(RequestSignalScope *scope);
    void handleFirstStep(RequestSignalScope *scope);
    void handleNextStep(RequestSignalScope *scope);
    void handleSetStepStatus(RequestSignalScope *scope);
    void handleGetWebUIStatus(RequestSignalScope *scope);
    void onTransactionDestroyed();

private:
    TransactionStep *createStep(TransactionStep::StepTypeEnum type, TransactionStep::StepStatusType status);
    TransactionStep *addCopyStep(Transaction *transaction, const QString &fileName);
    TransactionStep *addQuickCheckStep(Transaction *transaction, const QString &esn);
    TransactionStep *addLoadStep(Transaction *transaction, TransactionStep::StepTypeEnum type, const QString &esn,
                                 const QString &fileName);
    TransactionStep *addWaitStep(Transaction *transaction, TransactionStep::StepTypeEnum type, const QString &esn,
                                 int timeoutSeconds);
    TransactionStep *addStopStep(Transaction *transaction, const QStringList &codes);
    Transaction *LoadFileTransaction(const QString &fileName);
    // Plans the rest of a file load from what the finished copy step reported.
    void processCopyFileStep(Transaction *transaction, TransactionStep *copyStep);

    QHash<int, Transaction *> m_transactions;
    // Dying transactions are found by object, not asked for their id.
    QHash<QObject *, int> m_idsByObject;
    int m_lastTransactionId = 0;
    // One counter for all local transactions, so step ids never repeat within a run.
    int m_lastStepId = 0;
};
