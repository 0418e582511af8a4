/*
 * Keeps the request's type and its service target in step by routing each change of type,
 * including the constructor's, through setType.
 */
#include "transactions/model/transactionrequest.h"

TransactionRequest::TransactionRequest(QObject *parent) : ServiceRequest(parent)
{
    // Needed although m_type already starts as Remote: the member's default sets no service
    // target.
    setType(Remote);
}

QString TransactionRequest::localServiceName()
{
    return QStringLiteral("LocalTransactionManagementService");
}

QString TransactionRequest::remoteServiceName()
{
    return QStringLiteral("RemoteTransactionManagementService");
}

void TransactionRequest::setType(TmsType type)
{
    m_type = type;
    if (type == Local)
        setServiceTarget(localServiceName());
    else if (type == Remote)
        setServiceTarget(remoteServiceName());
}

void TransactionRequest::setLocal()
{
    setType(Local);
}

void TransactionRequest::setRemote()
{
    setType(Remote);
}
