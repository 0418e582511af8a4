#pragma once

#include "transactions/model/nexttransactionstep.h"
#include "transactions/model/transactionstep.h"
#include "transactions/model/tmsresponse.h"

#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QVariantMap>

// The answer to "firstStep" and "nextStep": a NextTransactionStep, a child of this response,
// whose steps are its own children until a transaction takes them.
class TransactionStepResponse : public TMSResponse
{
    Q_OBJECT
    Q_PROPERTY(NextTransactionStep *result READ result)
    Q_PROPERTY(bool hasResult READ hasResult)

public:
    // Each listed step becomes an object, built on the GUI thread in one turn: a reply of ten
    // thousand empty steps is only 30 KB, yet holds the thread for a tenth of a second and more.
    // The service hands out a few steps at a time; past this many the reply is refused.
    static constexpr int MaximumStepsPerReply = 1000;

    explicit TransactionStepResponse(ServiceRequest *request, QObject *parent = nullptr);
    TransactionStepResponse(ServiceResponse *webAnswer, ServiceRequest *request, QObject *parent = nullptr);

    NextTransactionStep *result() const;
    bool hasResult() const;
    void setResult(NextTransactionStep *nextStep, int delay);

protected:
    void finishWithVariantResult(const QVariant &value) override;

private:
    TransactionStep *stepFromMap(const QVariantMap &map, NextTransactionStep *owner) const;
    // Sets StepType and StepStatus from their numbers, when the step's map has them.
    static void ensureStepEnums(TransactionStep *step, const QVariantMap &map);

    QPointer<NextTransactionStep> m_result;
};

Q_DECLARE_METATYPE(TransactionStepResponse *)
Q_DECLARE_METATYPE(QList<TransactionStepResponse *>)
