/*
 * Holds the answer's steps through guarded pointers and emits changed after every setter call,
 * even when the value is the same.
 */
#include "transactions/model/nexttransactionstep.h"

#include "core/zombiewatcher.h"

NextTransactionStep::NextTransactionStep(QObject *parent) : QObject(parent)
{
    ZombieWatcher::watchObject(this);
}

QList<TransactionStep *> NextTransactionStep::NextSteps() const
{
    QList<TransactionStep *> steps;
    for (const QPointer<TransactionStep> &step : m_nextSteps) {
        // Null entries are skipped here, so the list can be shorter than the one that was set.
        if (step)
            steps.append(step.data());
    }
    return steps;
}

void NextTransactionStep::setFinishedStep(TransactionStep *step)
{
    m_finishedStep = step;
    emit changed(QStringLiteral("setFinishedStep"));
}

void NextTransactionStep::setNextSteps(const QList<TransactionStep *> &steps)
{
    // The new list replaces the old one instead of adding to it.
    m_nextSteps.clear();
    for (TransactionStep *step : steps)
        m_nextSteps.append(step);
    emit changed(QStringLiteral("setNextSteps"));
}

void NextTransactionStep::setNextStepCount(int count)
{
    m_nextStepCount = count;
    emit changed(QStringLiteral("setNextStepCount"));
}
