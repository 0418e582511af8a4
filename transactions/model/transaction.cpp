/*
 * Each setter stores its value and emits its signal without comparing old and new, and most of
 * those signals, with the steps' own, are connected to markActivity, which stamps lastActivity
 * with the present time. Steps are kept as guarded pointers and read through steps(), which the
 * look-ups and setCurrentStep share, so a deleted step is not handed out. A step joins the list
 * before it can become current.
 */
#include "transactions/model/transaction.h"

#include "core/zombiewatcher.h"

#include <QtDebug>

#include <limits>

// lastActivity stays null until the first connected signal fires or setLastActivity is called. The
// stamp itself emits lastActivityChanged, which is not connected here, so it cannot trigger
// another one.
Transaction::Transaction(QObject *parent) : QObject(parent)
{
    ZombieWatcher::watchObject(this);
    // What the transaction does counts as activity; who made it and how it was started do not.
    connect(this, &Transaction::transactionIdChanged, this, &Transaction::markActivity);
    connect(this, &Transaction::startedLocallyChanged, this, &Transaction::markActivity);
    connect(this, &Transaction::transactionTypeChanged, this, &Transaction::markActivity);
    connect(this, &Transaction::currentStepChanged, this, &Transaction::markActivity);
    connect(this, &Transaction::stepsChanged, this, &Transaction::markActivity);
    connect(this, &Transaction::finishedChanged, this, &Transaction::markActivity);
}

QList<TransactionStep *> Transaction::steps() const
{
    QList<TransactionStep *> steps;
    for (const QPointer<TransactionStep> &step : m_steps) {
        if (step)
            steps.append(step.data());
    }
    return steps;
}

TransactionStep *Transaction::currentStep() const
{
    // Live steps are counted, so a list whose steps were all deleted warns too. When steps exist
    // but none was made current, or the current one was deleted, null comes back without a
    // warning, so callers must check.
    if (steps().isEmpty()) {
        qWarning() << "Transaction::currentStep: no currentStep exists, returning null pointer";
        return nullptr;
    }
    return m_currentStep.data();
}

void Transaction::setCreatedBy(TransactionRequest::TmsType createdBy)
{
    m_createdBy = createdBy;
    emit createdByChanged(createdBy);
}

void Transaction::setStartSource(const QString &source)
{
    m_startSource = source;
    emit startSourceChanged(source);
}

void Transaction::setTransactionID(int id)
{
    m_transactionId = id;
    emit transactionIdChanged(id);
}

void Transaction::setTransactionType(TransactionTypeEnum type)
{
    m_transactionType = type;
    emit transactionTypeChanged(type);
}

void Transaction::setCurrentStep(TransactionStep *step)
{
    if (!step) {
        qWarning() << "Transaction::setCurrentStep: ignoring a null step for transaction" << m_transactionId;
        return;
    }
    // Added first, so that receivers of currentStepChanged find the step in steps(). A new step
    // therefore stamps twice: through stepsChanged, then through currentStepChanged.
    if (!steps().contains(step))
        addStep(step);
    m_currentStep = step;
    emit currentStepChanged(step);
}

void Transaction::setStartedLocally(bool startedLocally)
{
    m_startedLocally = startedLocally;
    emit startedLocallyChanged(startedLocally);
}

void Transaction::setFinished(bool finished)
{
    m_finished = finished;
    emit finishedChanged(finished);
}

void Transaction::setLastActivity(const QDateTime &time)
{
    m_lastActivity = time.isNull() ? QDateTime::currentDateTime() : time;
    emit lastActivityChanged(m_lastActivity);
}

void Transaction::markActivity()
{
    setLastActivity(QDateTime());
}

TransactionStep *Transaction::getStepById(int id) const
{
    for (TransactionStep *step : steps()) {
        if (step->StepID() == id)
            return step;
    }
    qDebug() << "Transaction::getStepById: no step found with id:" << id << "returning null pointer";
    return nullptr;
}

TransactionStep *Transaction::getFirstStepAfterId(int id) const
{
    // The list need not be sorted by id: with ids 10, 30, 20 and id 10, the candidate goes from 30
    // to 20. The strict comparison keeps the earlier of two equal ids.
    TransactionStep *candidate = nullptr;
    int candidateId = std::numeric_limits<int>::max();
    for (TransactionStep *step : steps()) {
        if (step->StepID() > id && step->StepID() < candidateId) {
            candidate = step;
            candidateId = step->StepID();
        }
    }
    return candidate;
}

void Transaction::addStep(TransactionStep *step)
{
    if (!step) {
        qWarning() << "Transaction::addStep: ignoring a null step for transaction" << m_transactionId;
        return;
    }
    qDebug() << "Transaction:" << m_transactionId << "adding step:" << step->StepID();
    m_steps.append(step);
    // Adoption takes the step from an earlier parent and deletes it with this transaction.
    step->setParent(this);
    emit stepsChanged(steps());
    // What a step does counts as activity; its status and results are reports, not work, and
    // UniqueConnection keeps a step added twice from stamping twice.
    const auto unique = Qt::UniqueConnection;
    connect(step, &TransactionStep::stepIdChanged, this, &Transaction::markActivity, unique);
    connect(step, &TransactionStep::stepTypeChanged, this, &Transaction::markActivity, unique);
    connect(step, &TransactionStep::statusDisplayTypeChanged, this, &Transaction::markActivity, unique);
    connect(step, &TransactionStep::stepParametersChanged, this, &Transaction::markActivity, unique);
    connect(step, &TransactionStep::stepProgressChanged, this, &Transaction::markActivity, unique);
}
