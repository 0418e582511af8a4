/*
 * Sets the target service and the action name that route the request.
 */
#include "transactions/gettransactionrequest.h"

GetTransactionRequest::GetTransactionRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("TransactionService"));
    setAction(QStringLiteral("getTransaction"));
}
