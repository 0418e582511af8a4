#include "transactions/model/transactionstepresponse.h"

#include "core/errorprovider.h"
#include "core/jsonhelper.h"
#include "core/logbudget.h"
#include "transactions/model/keyvaluelist.h"
#include "transactions/model/nexttransactionstep.h"
#include "transactions/model/transactionstep.h"

#include <QtDebug>

namespace {

// The parameters and results of a reply's steps are logged for diagnosis; a reply of a hundred
// thousand of them would roll the kept log over everything before it.
const int LoggedEntriesPerReply = 40;
// A key or value is quoted in its line up to this many characters.
const int LoggedValueChars = 200;

void logEntries(const QVariantList &entries, const char *label, LogBudget *budget)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (!budget->allows(QStringLiteral("the reply")))
            continue;
        qDebug() << label << LogBudget::clipped(KeyValueList::keyAt(entries, i), LoggedValueChars)
                 << LogBudget::clipped(KeyValueList::valueAt(entries, i).toString(), LoggedValueChars);
    }
}

} // namespace

TransactionStepResponse::TransactionStepResponse(ServiceRequest *request, QObject *parent)
    : TMSResponse(request, parent)
{
}

TransactionStepResponse::TransactionStepResponse(ServiceResponse *webAnswer, ServiceRequest *request, QObject *parent)
    : TMSResponse(webAnswer, request, parent)
{
}

NextTransactionStep *TransactionStepResponse::result() const
{
    return m_result.data();
}

bool TransactionStepResponse::hasResult() const
{
    return isFinished() && m_result;
}

void TransactionStepResponse::setResult(NextTransactionStep *nextStep, int delay)
{
    m_result = nextStep;
    finish(delay);
}

void TransactionStepResponse::ensureStepEnums(TransactionStep *step, const QVariantMap &map)
{
    // Numbers only: a name ("Stop") is not a step type the web service sends, and reads as 0.
    const QString typeMember = QStringLiteral("StepType");
    const QString statusMember = QStringLiteral("StepStatus");
    if (map.contains(typeMember))
        step->setStepType(static_cast<TransactionStep::StepTypeEnum>(map.value(typeMember).toInt()));
    if (map.contains(statusMember))
        step->setStepStatus(static_cast<TransactionStep::StepStatusType>(map.value(statusMember).toInt()));
}

TransactionStep *TransactionStepResponse::stepFromMap(const QVariantMap &map, NextTransactionStep *owner) const
{
    auto *step = new TransactionStep(owner);
    JsonHelper::qvariant2qobject(map, step);
    return step;
}

void TransactionStepResponse::finishWithVariantResult(const QVariant &value)
{
    const QVariantMap map = value.toMap();
    const QString nextStepsMember = QStringLiteral("NextSteps");
    const QVariantList stepMaps = map.value(nextStepsMember).toList();
    if (stepMaps.size() > MaximumStepsPerReply) {
        // Refused before any step is built; the offset named is the place in the list of the
        // first step past the bound.
        qWarning() << "TransactionStepResponse: refusing a reply of" << stepMaps.size() << "steps";
        finishWithError(
            ErrorProvider::Helper().Warning(QStringLiteral("CSV_011"), QStringLiteral("TransactionStepResponse"),
                                            {QStringLiteral("steps"), MaximumStepsPerReply, MaximumStepsPerReply}),
            -1);
        return;
    }

    auto *nextStep = new NextTransactionStep(this);

    const QString finishedMember = QStringLiteral("FinishedStep");
    if (map.contains(finishedMember)) {
        const QVariantMap finishedMap = map.value(finishedMember).toMap();
        TransactionStep *finished = stepFromMap(finishedMap, nextStep);
        ensureStepEnums(finished, finishedMap);
        nextStep->setFinishedStep(finished);
    }

    QList<TransactionStep *> steps;
    if (!map.contains(nextStepsMember)) {
        qWarning() << "TransactionStepResponse: no next steps were included";
    } else {
        // Every listed step is built: a package may run them in turn.
        LogBudget logBudget(QStringLiteral("TransactionStepResponse"), LoggedEntriesPerReply);
        steps.reserve(stepMaps.size());
        for (const QVariant &element : stepMaps) {
            const QVariantMap stepMap = element.toMap();
            TransactionStep *step = stepFromMap(stepMap, nextStep);
            logEntries(step->StepParameters(), "TransactionStepResponse: found param:", &logBudget);
            logEntries(step->StepResults(), "TransactionStepResponse: found result:", &logBudget);
            ensureStepEnums(step, stepMap);
            steps.append(step);
        }
        logBudget.summarise();
    }
    nextStep->setNextSteps(steps);

    const QString countMember = QStringLiteral("NextStepCount");
    if (!map.contains(countMember)) {
        qWarning() << "TransactionStepResponse: no NextStepCount was included, will attempt to get the count from the "
                      "step list";
        nextStep->setNextStepCount(steps.size());
    } else {
        nextStep->setNextStepCount(map.value(countMember).toInt());
    }
    setResult(nextStep, -1);
}
