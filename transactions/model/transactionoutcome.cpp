#include "transactions/model/transactionoutcome.h"

#include "transactions/model/transaction.h"
#include "transactions/model/transactionstep.h"

#include <QVariantMap>

#include <algorithm>

namespace {
QString keyOf(const QVariant &entry)
{
    return entry.toMap().value(QStringLiteral("Key")).toString();
}

bool isFailureCode(const QString &key)
{
    return key.toLower().startsWith(QLatin1String("failurecode"));
}

bool isListedParameter(const QString &key)
{
    return key.contains(QLatin1String("Failure")) || key.contains(QLatin1String("Warning"));
}

bool isStepErrorCode(const QString &key)
{
    return key.startsWith(QLatin1String("errorCode"));
}

bool anyKey(const QVariantList &entries, bool (*wanted)(const QString &))
{
    return std::any_of(entries.cbegin(), entries.cend(),
                       [wanted](const QVariant &entry) { return wanted(keyOf(entry)); });
}
} // namespace

bool TransactionOutcome::isFailedStop(const TransactionStep *step)
{
    return step && step->StepType() == TransactionStep::Stop && anyKey(step->StepParameters(), isFailureCode);
}

bool TransactionOutcome::isFailedStep(const TransactionStep *step)
{
    return step
        && (step->StepStatus() == TransactionStep::Failed || anyKey(step->StepResults(), isStepErrorCode)
            || isFailedStop(step));
}

TransactionOutcome TransactionOutcome::of(const Transaction *transaction)
{
    TransactionOutcome outcome;
    if (!transaction)
        return outcome;
    const QList<TransactionStep *> steps = transaction->steps();
    // A local plan keeps its planned Stop step when a later step fails and appends a second one
    // with the codes: the step the transaction ended on is the one to judge, never the first Stop.
    TransactionStep *ended = steps.isEmpty() ? nullptr : transaction->currentStep();
    if (!ended) {
        for (TransactionStep *step : steps) {
            if (step->StepType() == TransactionStep::Stop)
                ended = step;
        }
    }
    outcome.hasStopStep = ended && ended->StepType() == TransactionStep::Stop;
    // Ended before its Stop step (aborted, the service unreachable, a request refused), or a
    // step failed on the way, whatever the service then ended it with.
    outcome.failed = !outcome.hasStopStep || isFailedStop(ended)
        || std::any_of(steps.cbegin(), steps.cend(), &TransactionOutcome::isFailedStep);
    if (!outcome.failed)
        return outcome;
    auto collect = [&outcome](const QVariantList &entries, bool (*wanted)(const QString &)) {
        for (const QVariant &entry : entries) {
            if (!wanted(keyOf(entry)))
                continue;
            const QString value = entry.toMap().value(QStringLiteral("Value")).toString();
            if (!outcome.codes.contains(value))
                outcome.codes.append(value);
        }
    };
    for (TransactionStep *step : steps) {
        collect(step->StepParameters(), isListedParameter);
        collect(step->StepResults(), isStepErrorCode);
    }
    return outcome;
}
