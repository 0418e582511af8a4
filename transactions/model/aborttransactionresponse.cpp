/*
 * Finishes without looking at the converted reply.
 */
#include "transactions/model/aborttransactionresponse.h"

AbortTransactionResponse::AbortTransactionResponse(ServiceRequest *request, QObject *parent)
    : TMSResponse(request, parent)
{
}

AbortTransactionResponse::AbortTransactionResponse(ServiceResponse *webAnswer, ServiceRequest *request, QObject *parent)
    : TMSResponse(webAnswer, request, parent)
{
}

void AbortTransactionResponse::finishWithVariantResult(const QVariant &)
{
    // The response must read as finished on return, since TMSResponse::httpFinished turns an
    // unfinished one into a conversion error.
    finish(-1);
}
