/*
 * Names the start action and keeps its parameters, of which the local service reads "FileName".
 */
#include "transactions/model/starttransactionrequest.h"

#include "transactions/model/keyvaluelist.h"

StartTransactionRequest::StartTransactionRequest(QObject *parent) : TransactionRequest(parent)
{
    setAction(QStringLiteral("start"));
}

void StartTransactionRequest::setStartParam(const QString &name, const QString &value)
{
    // Setting "FileName" twice leaves the first value in effect, because getStartParam returns the
    // first match.
    m_startParams.append(KeyValueList::entry(name, value));
}

QString StartTransactionRequest::getStartParam(const QString &name) const
{
    return KeyValueList::textValue(m_startParams, name);
}
