/*
 * Names the action that asks for the following step.
 */
#include "transactions/model/nexttransactionsteprequest.h"

NextTransactionStepRequest::NextTransactionStepRequest(QObject *parent) : TransactionRequest(parent)
{
    setAction(QStringLiteral("nextStep"));
}
