#pragma once

#include "transactions/model/transactionstep.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>

// A management service's answer to "which step comes next": the step just finished (when the
// service names it), the steps to run next and how many the service says there are. It lists
// steps without owning them; a step deleted by its owner drops out of the lists.
class NextTransactionStep : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TransactionStep *FinishedStep READ FinishedStep WRITE setFinishedStep)
    Q_PROPERTY(QList<TransactionStep *> NextSteps READ NextSteps WRITE setNextSteps)
    Q_PROPERTY(int NextStepCount READ NextStepCount WRITE setNextStepCount)

public:
    Q_INVOKABLE explicit NextTransactionStep(QObject *parent = nullptr);

    TransactionStep *FinishedStep() const { return m_finishedStep.data(); }
    QList<TransactionStep *> NextSteps() const;
    // The count the service gave, which need not match the length of NextSteps.
    int NextStepCount() const { return m_nextStepCount; }

    void setFinishedStep(TransactionStep *step);
    void setNextSteps(const QList<TransactionStep *> &steps);
    void setNextStepCount(int count);

signals:
    // The name of the setter that made the change.
    void changed(const QString &setter);

private:
    QPointer<TransactionStep> m_finishedStep;
    QList<QPointer<TransactionStep>> m_nextSteps;
    int m_nextStepCount = 0;
};

Q_DECLARE_METATYPE(NextTransactionStep *)
Q_DECLARE_METATYPE(QList<NextTransactionStep *>)
