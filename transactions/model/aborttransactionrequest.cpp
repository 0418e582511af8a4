/*
 * Names the abort action and keeps its parameters as an ordered key/value list.
 */
#include "transactions/model/aborttransactionrequest.h"

#include "transactions/model/keyvaluelist.h"

AbortTransactionRequest::AbortTransactionRequest(QObject *parent) : TransactionRequest(parent)
{
    setAction(QStringLiteral("abortTransaction"));
}

void AbortTransactionRequest::setAbortParam(const QString &name, const QString &value)
{
    // Appending replaces nothing: after two calls with one name, getAbortParam still returns the
    // first value.
    m_abortParams.append(KeyValueList::entry(name, value));
}

QString AbortTransactionRequest::getAbortParam(const QString &name) const
{
    return KeyValueList::textValue(m_abortParams, name);
}
