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
} // namespace

bool TransactionOutcome::isFailedStop(const TransactionStep *step)
{
    if (!step || step->StepType() != TransactionStep::Stop)
        return false;
    const QVariantList parameters = step->StepParameters();
    return std::any_of(parameters.cbegin(), parameters.cend(),
                       [](const QVariant &parameter) { return isFailureCode(keyOf(parameter)); });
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
    // Ended before its Stop step: aborted, the service unreachable, a request refused.
    const bool endedOnItsCodes = isFailedStop(ended);
    outcome.failed = !outcome.hasStopStep || endedOnItsCodes;
    if (!outcome.failed)
        return outcome;
    auto collect = [&outcome](const QVariant &entry, bool (*wanted)(const QString &)) {
        if (!wanted(keyOf(entry)))
            return;
        const QString value = entry.toMap().value(QStringLiteral("Value")).toString();
        if (!outcome.codes.contains(value))
            outcome.codes.append(value);
    };
    for (TransactionStep *step : steps) {
        for (const QVariant &parameter : step->StepParameters())
            collect(parameter, isListedParameter);
        // A Stop step that says why the transaction failed is the answer; the codes of steps
        // that failed on the way are causes it already weighed (a failed load before the
        // service's Stop), not further failures.
        if (!endedOnItsCodes) {
            for (const QVariant &result : step->StepResults())
                collect(result, isStepErrorCode);
        }
    }
    return outcome;
}
