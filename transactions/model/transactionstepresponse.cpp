#include "transactions/model/transactionstepresponse.h"

#include "core/jsonhelper.h"
#include "transactions/model/keyvaluelist.h"
#include "transactions/model/nexttransactionstep.h"
#include "transactions/model/transactionstep.h"

#include <QtDebug>

namespace {

void logEntries(const QVariantList &entries, const char *label)
{
    for (int i = 0; i < entries.size(); ++i)
        qDebug() << label << KeyValueList::keyAt(entries, i) << KeyValueList::valueAt(entries, i).toString();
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
    auto *nextStep = new NextTransactionStep(this);
    const QVariantMap map = value.toMap();

    const QString finishedMember = QStringLiteral("FinishedStep");
    if (map.contains(finishedMember)) {
        const QVariantMap finishedMap = map.value(finishedMember).toMap();
        TransactionStep *finished = stepFromMap(finishedMap, nextStep);
        ensureStepEnums(finished, finishedMap);
        nextStep->setFinishedStep(finished);
    }

    QList<TransactionStep *> steps;
    int listedSteps = 0;
    const QString nextStepsMember = QStringLiteral("NextSteps");
    if (!map.contains(nextStepsMember)) {
        qWarning() << "TransactionStepResponse: no next steps were included";
    } else {
        // The controllers run the first listed step and ask again after it: the others would
        // be objects (one per entry of a list as long as the reply allows) that nothing reads.
        const QVariantList stepMaps = map.value(nextStepsMember).toList();
        listedSteps = stepMaps.size();
        if (!stepMaps.isEmpty()) {
            const QVariantMap stepMap = stepMaps.first().toMap();
            TransactionStep *step = stepFromMap(stepMap, nextStep);
            logEntries(step->StepParameters(), "TransactionStepResponse: found param:");
            logEntries(step->StepResults(), "TransactionStepResponse: found result:");
            ensureStepEnums(step, stepMap);
            steps.append(step);
        }
        if (listedSteps > 1)
            qDebug() << "TransactionStepResponse: running the first of" << listedSteps << "listed steps";
    }
    nextStep->setNextSteps(steps);

    const QString countMember = QStringLiteral("NextStepCount");
    if (!map.contains(countMember)) {
        qWarning() << "TransactionStepResponse: no NextStepCount was included, will attempt to get the count from the "
                      "step list";
        nextStep->setNextStepCount(listedSteps);
    } else {
        nextStep->setNextStepCount(map.value(countMember).toInt());
    }
    setResult(nextStep, -1);
}
