#pragma once

#include "transactions/model/tmsresponse.h"

// The answer to "abortTransaction": it carries no result, only whether the web call went
// through.
class AbortTransactionResponse : public TMSResponse
{
    Q_OBJECT

public:
    explicit AbortTransactionResponse(ServiceRequest *request, QObject *parent = nullptr);
    AbortTransactionResponse(ServiceResponse *webAnswer, ServiceRequest *request, QObject *parent = nullptr);

protected:
    // Whatever the web service answers, a reply that parsed means the abort arrived.
    void finishWithVariantResult(const QVariant &value) override;
};
