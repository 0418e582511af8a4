/*
 * Names the first-step action and keeps the start-up parameters, which the local service does not
 * read.
 */
#include "transactions/model/firsttransactionsteprequest.h"

#include "transactions/model/keyvaluelist.h"

FirstTransactionStepRequest::FirstTransactionStepRequest(QObject *parent) : TransactionRequest(parent)
{
    setAction(QStringLiteral("firstStep"));
}

void FirstTransactionStepRequest::setStartParam(const QString &name, const QString &value)
{
    // A repeated name adds a second entry, and getStartParam keeps returning the first.
    m_startupParams.append(KeyValueList::entry(name, value));
}

QString FirstTransactionStepRequest::getStartParam(const QString &name) const
{
    return KeyValueList::textValue(m_startupParams, name);
}
